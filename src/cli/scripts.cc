// The completion scripts and the help texts that tell how to load them. Each script asks the
// program itself what may follow the words typed so far (the request command answers one candidate
// per line, then ":" and the directive bits) and hands the answer to its shell. The texts hold
// @NAME@ (program name), @QNAME@ (the name quoted for the shell), @FN@ (the name as part of a
// function name) and @REQUEST@ (the request command).
#include <string>
#include <string_view>

#include "cli/command.h"

namespace corvan::cli {
namespace {

constexpr std::string_view kBashHelp = R"(Generate the autocompletion script for bash.

The script needs bash 4.4 or later; it works with or without the bash-completion
package.

To load completions in the current shell:

	source <(@NAME@ completion bash)

To load them in every new shell, save the script where bash-completion looks for it:

	@NAME@ completion bash > ~/.local/share/bash-completion/completions/@NAME@

or add the first command to ~/.bashrc. The change shows in new shells.
)";

constexpr std::string_view kZshHelp = R"(Generate the autocompletion script for zsh.

The completion system must be on; if it is not, add this line to ~/.zshrc:

	autoload -U compinit && compinit

To load completions in the current shell:

	source <(@NAME@ completion zsh)

To load them in every new shell, save the script as _@NAME@ in a directory of $fpath:

	@NAME@ completion zsh > "${fpath[1]}/_@NAME@"

The change shows in new shells.
)";

constexpr std::string_view kFishHelp = R"(Generate the autocompletion script for fish.

To load completions in the current shell:

	@NAME@ completion fish | source

To load them in every new shell, save the script in fish's completions folder:

	@NAME@ completion fish > ~/.config/fish/completions/@NAME@.fish

The change shows in new shells.
)";

constexpr std::string_view kPowerShellHelp = R"(Generate the autocompletion script for PowerShell.

To load completions in the current session:

	@NAME@ completion powershell | Out-String | Invoke-Expression

To load them in every new session, add that line to your PowerShell profile
(the file named by $PROFILE).
)";

constexpr std::string_view kBash = R"script(# bash completion for @NAME@
#
# Load it into the current shell with
#     source <(@NAME@ completion bash)
# or save it where bash-completion looks for completions.

# Sets REPLY to the word as the program will receive it: quotes and backslashes taken away.
# Nothing is expanded.
__@FN@_unquote() {
    local word=$1 quote= ch
    local -i i
    REPLY=
    for ((i = 0; i < ${#word}; i++)); do
        ch=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $ch == "'" ]]; then
                quote=
            else
                REPLY+=$ch
            fi
        elif [[ $ch == '\' && ( -z $quote || ${word:i+1:1} == [\"\\\$\`] ) ]]; then
            i+=1
            REPLY+=${word:i:1}
        elif [[ $ch == '"' ]]; then
            if [[ -n $quote ]]; then
                quote=
            else
                quote='"'
            fi
        elif [[ $ch == "'" && -z $quote ]]; then
            quote="'"
        else
            REPLY+=$ch
        fi
    done
}

__@FN@_complete() {
    COMPREPLY=()
    # bash cuts words at the characters of COMP_WORDBREAKS ("=", ":"); pieces that touch on the
    # line are one word to the program.
    local line=${COMP_LINE:0:COMP_POINT} at=0 i piece gap
    local -a words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        gap=0
        while [[ ${line:at:1} == [[:space:]] ]]; do
            at=$((at + 1))
            gap=1
        done
        if ((i == COMP_CWORD)); then
            piece=${line:at}
        fi
        at=$((at + ${#piece}))
        if ((i == 0 || gap)); then
            words+=("$piece")
        else
            words[-1]+=$piece
        fi
    done
    local cur=${words[-1]}
    # bash replaces only the last piece; this much of the word stays in front of it.
    local keep=$((${#cur} - ${#piece}))

    local prog=${words[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog:2}
    # The words before this one are whole: the program gets them as the command would.
    local REPLY
    local -a request=()
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        __@FN@_unquote "${words[i]}"
        request+=("$REPLY")
    done
    local out
    out=$("$prog" @REQUEST@ "${request[@]}" "$cur" 2>/dev/null) || return 0

    local -a lines=()
    mapfile -t lines <<<"$out"
    local directive=0
    if [[ ${lines[-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[-1]'
    fi
    ((directive & 1)) && return 0

    local entry
    local -a names=() descs=()
    for entry in "${lines[@]}"; do
        [[ -n $entry ]] || continue
        names+=("${entry%%$'\t'*}")
        if [[ $entry == *$'\t'* ]]; then
            descs+=("${entry#*$'\t'}")
        else
            descs+=("")
        fi
    done

    if ((directive & 8)); then
        # The candidates are file name extensions; folders stay open to walk into.
        local f ext
        while IFS= read -r f; do
            if [[ -d $f ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for ext in "${names[@]}"; do
                if [[ $f == *."$ext" ]]; then
                    COMPREPLY+=("$f")
                    break
                fi
            done
        done < <(compgen -f -- "$piece")
        compopt -o filenames 2>/dev/null
        return 0
    fi
    if ((directive & 16)); then
        # Folders only; a candidate names the folder to look in.
        if ((${#names[@]} > 0)); then
            mapfile -t COMPREPLY < <(cd -- "${names[0]}" 2>/dev/null && compgen -d -- "$piece")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$piece")
        fi
        compopt -o filenames 2>/dev/null
        return 0
    fi

    local -a matches=() notes=()
    for i in "${!names[@]}"; do
        if [[ ${names[i]} == "$cur"* ]]; then
            matches+=("${names[i]:keep}")
            notes+=("${descs[i]}")
        fi
    done
    if ((${#matches[@]} == 0)); then
        if ! ((directive & 4)); then
            mapfile -t COMPREPLY < <(compgen -f -- "$piece")
            compopt -o filenames 2>/dev/null
        fi
        return 0
    fi
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    ((directive & 32)) && compopt -o nosort 2>/dev/null
    if ((${#matches[@]} == 1)); then
        COMPREPLY=("${matches[0]}")
        return 0
    fi
    # Several: each shown with its description. They differ right after the shortest name, so
    # bash can still insert their common beginning.
    local width=0 m
    for m in "${matches[@]}"; do
        ((${#m} > width)) && width=${#m}
    done
    for i in "${!matches[@]}"; do
        if [[ -n ${notes[i]} ]]; then
            printf -v entry '%-*s  (%s)' "$width" "${matches[i]}" "${notes[i]}"
            if [[ ${COLUMNS:-0} -gt 10 ]] && ((${#entry} >= COLUMNS)); then
                entry="${entry:0:COLUMNS-5}...)"
            fi
        else
            entry=${matches[i]}
        fi
        COMPREPLY+=("$entry")
    done
    return 0
}

complete -F __@FN@_complete @QNAME@
)script";

constexpr std::string_view kZsh = R"script(#compdef @NAME@
# zsh completion for @NAME@
#
# Load it into the current shell (once compinit has run) with
#     source <(@NAME@ completion zsh)
# or save it as _@NAME@ in a directory of $fpath.

_@FN@() {
    local -a request lines cands globs opts
    local out entry name desc directive=0
    # The words as the program sees them, the one being completed cut at the cursor.
    request=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    out=$("${(Q)words[1]}" @REQUEST@ "${request[@]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi
    (( directive & 1 )) && return 1

    if (( !(directive & 24) )); then
        for entry in "${lines[@]}"; do
            [[ -n $entry ]] || continue
            name=${entry%%$'\t'*}
            desc=
            [[ $entry == *$'\t'* ]] && desc=${entry#*$'\t'}
            # _describe reads name:description, so a colon in the name is escaped.
            name=${name//:/\\:}
            cands+=("$name${desc:+:$desc}")
        done
        if (( ${#cands} )); then
            (( directive & 2 )) && opts+=(-S '')
            if (( directive & 32 )); then
                _describe -V -t @FN@-choices 'choices' cands "${opts[@]}"
            else
                _describe -t @FN@-choices 'choices' cands "${opts[@]}"
            fi
            return
        fi
        (( directive & 4 )) && return 1
    fi

    # File names. In --flag=value only the value is one.
    [[ $PREFIX == -*=* ]] && compset -P 1 '*='
    if (( directive & 8 )); then
        for entry in "${lines[@]}"; do
            [[ -n $entry ]] && globs+=("${entry%%$'\t'*}")
        done
        _files -g "*.(${(j:|:)globs})"
    elif (( directive & 16 )) && [[ -n ${lines[1]} ]]; then
        _files -W "${lines[1]%%$'\t'*}" -/
    elif (( directive & 16 )); then
        _files -/
    else
        _files
    fi
}

# From $fpath the file's body is the completion function itself; sourced, it registers one.
if [[ ${funcstack[1]} == '_@NAME@' ]]; then
    _@FN@ "$@"
else
    compdef _@FN@ @QNAME@
fi
)script";

constexpr std::string_view kFish = R"script(# fish completion for @NAME@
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
)script";

constexpr std::string_view kPowerShell = R"script(# powershell completion for @NAME@
#
# Load it into the current session with
#     @NAME@ completion powershell | Out-String | Invoke-Expression
# or add that line to your profile ($PROFILE).

Register-ArgumentCompleter -Native -CommandName @QNAME@ -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one under the cursor, quoting removed where PowerShell knows the value.
    $elements = $CommandAst.CommandElements
    $program = $elements[0].Extent.Text
    $before = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        if ($elements[$i].Extent.EndOffset -ge $CursorPosition) { break }
        if ($elements[$i] -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $before += $elements[$i].Value
        } else {
            $before += $elements[$i].Extent.Text
        }
    }
    $current = $WordToComplete
    # Before 7.3 an empty argument does not reach a native program unless written as "".
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }

    $out = @(& $program @REQUEST@ @before $current 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) { $out = $out[0..($out.Count - 2)] } else { $out = @() }
    }
    if ($directive -band 1) { return }
    $names = @($out | Where-Object { $_ -ne '' } | ForEach-Object { ($_ -split "`t", 2)[0] })

    if ($directive -band 24) {
        # Files with the named extensions (folders too, to walk into), or folders only.
        $base = '.'
        if (($directive -band 16) -and $names.Count -gt 0) { $base = $names[0] }
        Get-ChildItem -Path (Join-Path $base "$WordToComplete*") -ErrorAction SilentlyContinue |
            Where-Object {
                $_.PSIsContainer -or (-not ($directive -band 16) -and $names -contains $_.Extension.TrimStart('.'))
            } |
            ForEach-Object {
                $path = Resolve-Path -LiteralPath $_.FullName -Relative
                [System.Management.Automation.CompletionResult]::new($path, $_.Name, 'ProviderItem', $path)
            }
        return
    }

    $results = @(foreach ($entry in $out) {
        if ($entry -eq '') { continue }
        $name, $desc = $entry -split "`t", 2
        if (-not $name.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { continue }
        if (-not $desc) { $desc = $name }
        $text = $name
        if ($text -match '[\s''"`$|&;(){}@,<>#]') { $text = "'" + ($text -replace "'", "''") + "'" }
        if (-not ($directive -band 2)) { $text = "$text " }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $desc)
    })
    if (-not ($directive -band 32)) { $results = @($results | Sort-Object ListItemText) }
    if ($results.Count -eq 0) {
        # Returning nothing lets PowerShell offer files; the word itself keeps them away.
        if (($directive -band 4) -and $WordToComplete -ne '') {
            [System.Management.Automation.CompletionResult]::new($WordToComplete, $WordToComplete, 'ParameterValue', $WordToComplete)
        }
        return
    }
    $results
}
)script";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A word in single quotes for a POSIX-like shell.
std::string posixQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// In fish's single quotes only the quote and the backslash are escaped.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

std::string powerShellQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

struct ShellTexts {
  std::string_view shell;
  std::string_view help;
  std::string_view script;
  std::string (*quote)(std::string_view);
};

constexpr ShellTexts kTexts[] = {
    {"bash", kBashHelp, kBash, posixQuote},
    {"zsh", kZshHelp, kZsh, posixQuote},
    {"fish", kFishHelp, kFish, fishQuote},
    {"powershell", kPowerShellHelp, kPowerShell, powerShellQuote},
};

const ShellTexts* textsFor(std::string_view shell) {
  for (const auto& t : kTexts) {
    if (t.shell == shell) return &t;
  }
  return nullptr;
}

}  // namespace

std::string ShellLongDesc(std::string_view shell, std::string_view program) {
  const ShellTexts* t = textsFor(shell);
  if (t == nullptr) return "";
  std::string out(t->help);
  replaceAll(out, "@NAME@", program);
  return out;
}

std::string ShellScript(std::string_view shell, std::string_view program,
                        std::string_view request) {
  const ShellTexts* t = textsFor(shell);
  if (t == nullptr) return "";
  std::string out(t->script);
  replaceAll(out, "@NAME@", program);
  replaceAll(out, "@QNAME@", t->quote(program));
  replaceAll(out, "@FN@", ShellIdentifier(program));
  replaceAll(out, "@REQUEST@", request);
  return out;
}

}  // namespace corvan::cli
