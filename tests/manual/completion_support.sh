# Drives a bash completion as bash does, in a plain bash (without the
# bash-completion package). Sourced by the tests of the completions.

# What the completion in FILE offers for the command line COMMAND WORD...
# (its last word the one completed), through the function that `complete
# -p COMMAND` names: one reply per line, empty ones left out, unsorted.
completion_offers() {
    bash --norc --noprofile -c '
        . "$1" || exit 1
        function=$(complete -p "$2" 2>/dev/null | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        [ -n "$function" ] || { echo "no completion function for $2" >&2; exit 1; }
        shift
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}"' _ "$@" | sed '/^$/d'
}
