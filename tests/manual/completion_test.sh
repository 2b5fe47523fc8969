#!/usr/bin/env bash
# The bash completions of vrkapp and radplay: sourced into a plain bash
# (without the bash-completion package), each registers its function for
# its command, and driven through COMP_WORDS and COMP_CWORD as bash drives
# it, it offers what each place on the command line takes: files and
# directories after the options that name them, module files (*.rad) as
# radplay's FILE, the values of options that have a few, and the options a
# run can still take.
#
# usage: completion_test.sh COMPLETION_DIR
# Exit codes: 0 pass, 1 fail.
set -u
. "$(dirname "$0")/completion_support.sh"
dir=$(cd "${1:?completion directory}" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A directory to complete in: modules (one in capitals, one with a blank,
# one that looks like an option), other files and a directory.
cd "$work" && mkdir shots && touch song.rad Other.RAD "my tune.rad" ./-x.rad notes.txt keys

for command in vrkapp radplay; do
    got=$(bash --norc --noprofile -c '. "$1" && complete -p "$2"' _ "$dir/$command" "$command" 2>&1)
    [ "$got" = "complete -F _$command $command" ] || fail "sourcing $command's completion gives: $got"
done

# What the completion offers for a command line (its last word the one
# completed), one per line, sorted.
offers() { completion_offers "$dir/$1" "$@" | LC_ALL=C sort; }

# Each case: the command line, '|', what is offered ('' for nothing).
all='-x.rad|Other.RAD|keys|my tune.rad|notes.txt|shots|song.rad'
modules='-x.rad|Other.RAD|my tune.rad|shots|song.rad'
cases=(
    "vrkapp --headless --keys ''|$all"
    "vrkapp --headless --fm-log n|notes.txt"
    "vrkapp --headless --wav my|my tune.rad"
    "vrkapp --headless --screens ''|shots"
    "vrkapp --headless --frames s|shots"
    "vrkapp --key-delay ''|"
    "vrkapp --h|--headless|--help"
    "vrkapp --headless --keys keys --r|--rate|--report"
    "vrkapp --headless --report --r|--rate"
    "vrkapp --headless --k|--key-delay|--keys"
    "vrkapp --terminal ''|"
    "radplay ''|$modules"
    "radplay --info s|shots|song.rad"
    "radplay my|my tune.rad"
    "radplay -- -|-x.rad"
    "radplay --wav ''|$all"
    "radplay -o n|notes.txt"
    "radplay --stems ''|shots"
    "radplay --write-embedded ''|$all"
    "radplay --format o|ogg|opus"
    "radplay --mute 1|1"
    "radplay --solo ''|1|2|3|4|5|6|7|8|9"
    "radplay --trace l|lines"
    "radplay --trace ''|lines|$modules"
    "radplay --loops ''|"
    "radplay --st|--start|--stems"
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    want=$(printf '%s' "${case#*|}" | tr '|' '\n' | sed '/^$/d' | LC_ALL=C sort)
    eval "words=($line)"
    got=$(offers "${words[@]}")
    [ "$got" = "$want" ] || fail "$line: offers [$(echo $got)], not [$(echo $want)]"
done

[ "$failures" = 0 ] || exit 1
echo "PASS (${#cases[@]} command lines)"
