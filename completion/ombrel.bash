# bash completion for ombrel: its options, and the values of those that take one.
# Needs nothing but bash itself; bash-completion loads it on demand.

# The option words, in the order `ombrel --help` lists them.
_ombrel_options=(--mount --label --drive --cd -c --columns --answers --dialog-keys
    --trace --modules --text-encoding --list-modules -h --help --version)

# Sets COMPREPLY to the words of $2... that begin with $1.
_ombrel_reply_matching() {
    local cur=$1
    shift
    mapfile -t COMPREPLY < <(compgen -W "$*" -- "$cur")
}

# Completes the last item of a comma-separated list ($1) from the words $2...
_ombrel_reply_list() {
    local list=$1 done_items=
    shift
    [[ $list == *,* ]] && done_items=${list%,*},
    _ombrel_reply_matching "${list##*,}" "$@"
    local i
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=$done_items${COMPREPLY[i]}; done
}

# Completes the directories that begin with $1, each with a slash behind it.
_ombrel_reply_directories() {
    local dir
    COMPREPLY=()
    while IFS= read -r dir; do COMPREPLY+=("$dir/"); done < <(compgen -d -- "$1")
}

# X=DIR and X=LABEL: the drive letter and "=" first; for --mount then the directory.
_ombrel_reply_assignment() {
    local value=$1 option=$2
    if [[ $value != ?=* ]]; then
        _ombrel_reply_matching "$value" {A..Z}= {a..z}=
        return
    fi
    COMPREPLY=()
    if [[ $option == --mount ]]; then
        _ombrel_reply_directories "${value:2}"
        local i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${value:0:2}${COMPREPLY[i]}; done
    fi
}

# Sets COMPREPLY to the whole words that complete $2, the value of option $1.
_ombrel_reply_value() {
    local option=$1 value=$2
    case $option in
        --mount | --label) _ombrel_reply_assignment "$value" "$option" ;;
        --drive) _ombrel_reply_matching "$value" {A..Z} {a..z} ;;
        --columns) _ombrel_reply_matching "$value" {1..7} ;;
        --answers) _ombrel_reply_list "$value" yes no ;;
        --dialog-keys) _ombrel_reply_list "$value" enter space tab escape close ;;
        --text-encoding) _ombrel_reply_matching "$value" auto windows-1252 ;;
        --modules) _ombrel_reply_directories "$value" ;;
        --trace)
            mapfile -t COMPREPLY < <(compgen -f -- "$value")
            [[ -z $value ]] && COMPREPLY+=(-)
            local i
            for i in "${!COMPREPLY[@]}"; do
                [[ -d ${COMPREPLY[i]} ]] && COMPREPLY[i]+=/
            done
            ;;
        *) COMPREPLY=() ;;  # -c LINE and --cd PATH: a command line and a DOS path
    esac
}

_ombrel() {
    # bash splits words at "=" and ":" too (COMP_WORDBREAKS); the values here hold
    # both, so the words are taken from the line itself, split at blanks only.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -ra words <<<"$line"
    [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
    local cur=${words[${#words[@]} - 1]} prev=
    ((${#words[@]} > 1)) && prev=${words[${#words[@]} - 2]}

    case $prev in
        --mount | --label | --drive | --cd | -c | --columns | --answers | --dialog-keys | \
            --trace | --modules | --text-encoding)
            _ombrel_reply_value "$prev" "$cur"
            ;;
        *)
            if [[ $cur == --*=* ]]; then
                _ombrel_reply_value "${cur%%=*}" "${cur#*=}"
                local i
                for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${cur%%=*}=${COMPREPLY[i]}; done
            else
                _ombrel_reply_matching "$cur" "${_ombrel_options[@]}"
            fi
            ;;
    esac

    # A value that goes on (a directory, "X=", a list) takes no blank behind it.
    local reply
    for reply in "${COMPREPLY[@]}"; do
        if [[ $reply == */ || $reply == *= ]]; then
            compopt -o nospace 2>/dev/null
            break
        fi
    done
    # Readline replaces only the text behind the last "=" or ":" of the word (when
    # COMP_WORDBREAKS holds them, as it does by default): hand back that part.
    local tail=$cur
    [[ $COMP_WORDBREAKS == *=* ]] && tail=${tail##*=}
    [[ $COMP_WORDBREAKS == *:* ]] && tail=${tail##*:}
    local before=${cur:0:${#cur}-${#tail}}
    if [[ -n $before ]]; then
        local i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$before"}; done
    fi
}

complete -F _ombrel ombrel
