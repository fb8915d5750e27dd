# bash completion for @NAME@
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
