#compdef @NAME@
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
