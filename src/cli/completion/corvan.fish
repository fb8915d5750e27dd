# fish completion for @NAME@
#
# Load it into the current shell with
#     @NAME@ completion fish | source
# or save it as ~/.config/fish/completions/@NAME@.fish

# Asks the program once per command line; the conditions below read the answer.
function __@FN@_ask
    set -l line (commandline -cp)
    if set -q __@FN@_line; and test "$__@FN@_line" = "$line"
        return 0
    end
    set -g __@FN@_line $line
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -g __@FN@_directive 1
    set -g __@FN@_lines ($words[1] @REQUEST@ $words[2..-1] "$current" 2>/dev/null)
    or return 0
    set -g __@FN@_directive 0
    if string match -qr '^:[0-9]+$' -- $__@FN@_lines[-1]
        set -g __@FN@_directive (string sub -s 2 -- $__@FN@_lines[-1])
        set -e __@FN@_lines[-1]
    end
    set -g __@FN@_lines (string match -v -- '' $__@FN@_lines)
end

function __@FN@_has --argument-names bit
    __@FN@_ask
    test (math "bitand($__@FN@_directive, $bit)") -ne 0
end

function __@FN@_candidates
    __@FN@_has 1; and return
    __@FN@_has 8; and return
    __@FN@_has 16; and return
    set -l out $__@FN@_lines
    # fish puts a blank after a lone candidate; a second one that only adds a dot prevents it.
    if __@FN@_has 2; and test (count $out) -eq 1
        set -a out (string replace -r '\t.*' '' -- $out[1]).
    end
    printf '%s\n' $out
end

# Files and folders the answer asks for: those with the named extensions, or folders only.
function __@FN@_paths
    __@FN@_has 1; and return
    set -l current (commandline -ct)
    set -l names (string replace -r '\t.*' '' -- $__@FN@_lines)
    if __@FN@_has 16
        set -l base .
        test (count $names) -gt 0; and set base $names[1]
        for d in $base/$current*/
            string replace -- "$base/" '' $d
        end
        return
    end
    if __@FN@_has 8
        for f in $current*
            if test -d $f
                echo $f/
                continue
            end
            for ext in $names
                if string match -q -- "*.$ext" $f
                    echo $f
                    break
                end
            end
        end
    end
end

function __@FN@_files_wanted
    __@FN@_ask
    not __@FN@_has 1; and not __@FN@_has 4; and not __@FN@_has 8; and not __@FN@_has 16
    and test (count $__@FN@_lines) -eq 0
end

complete -c @QNAME@ -e
complete -c @QNAME@ -f -n 'not __@FN@_has 32' -a '(__@FN@_candidates)'
complete -c @QNAME@ -f -k -n '__@FN@_has 32' -a '(__@FN@_candidates)'
complete -c @QNAME@ -f -a '(__@FN@_paths)'
complete -c @QNAME@ -F -n '__@FN@_files_wanted'
