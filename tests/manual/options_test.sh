#!/usr/bin/env bash
# A tool's --help and its manual page name the same options: the option
# list of --help (its lines "  --option ARG, -o ARG  what it does") and the
# tags of the page's OPTIONS section, each option with its argument's name,
# are one set; each side's usage (the help's usage lines, the page's
# SYNOPSIS) names only options of that set, and so does any other mention of
# an option in the help, or in the page outside its EXAMPLES (which may show
# other programs' options). The page renders without a warning (man -l at 80
# columns and groff -ww) and its title line names the project's version.
# Given the tool's bash completion, what it offers for a lone "-" is the
# help's options too.
#
# usage: options_test.sh PROGRAM MANUAL_PAGE VERSION [BASH_COMPLETION]
# Exit codes: 0 pass, 1 fail, 77 skipped (man or groff is not installed).
set -u
. "$(dirname "$0")/completion_support.sh"
program=${1:?program}
page=${2:?manual page}
version=${3:?version}
completion=${4:-}
[ -z "$completion" ] || completion=$(cd "$(dirname "$completion")" && pwd)/$(basename "$completion")
name=$(basename "$program")
for tool in man groff; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps.sh test installs man-db)"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

help=$("$program" --help) || fail "$name --help failed"
[ -n "$help" ] || { echo "FAIL: $name --help says nothing"; exit 1; }

# "--wav OUT, -o OUT" as the lines "--wav OUT" and "-o OUT"; an argument's
# name in capitals.
entries() {
    sed 's/, /\n/g' | awk 'NF { line = $1; for (i = 2; i <= NF; ++i) line = line " " toupper($i); print line }'
}
# Every option named in text: a dash or two, a letter, then letters, digits
# and dashes, not inside a word.
mentions() {
    grep -oE '(^|[^-[:alnum:]])--?[[:alpha:]][-[:alnum:]]*' | sed 's/^[^-]*//' | sort -u
}

# The help: the option list is its lines indented by two that begin with a
# dash, each entry ending where two blanks begin its text; the usage is
# everything before the first empty line.
printf '%s\n' "$help" | sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/   *.*//' | entries | sort -u >"$work/help"
printf '%s\n' "$help" | sed '/^$/q' | mentions >"$work/help-usage"
printf '%s\n' "$help" | mentions >"$work/help-mentions"

# The page as text without fonts and with plain dashes; a macro's quoted
# arguments as words.
plain() { sed -e '/^\.\\"/d' -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(en/-/g' -e 's/\\c$//' ; }
# The page's option list: the line after each .TP in OPTIONS, as its text
# (the fonts of .B, .BI, .BR ... joined as they show).
awk '
    /^\.SH/ { options = ($0 ~ /^\.SH "?OPTIONS"?$/); next }
    !options { next }
    /^\.TP/ { tag = 1; next }
    tag {
        tag = 0
        line = $0
        if (line ~ /^\.[BIR]+ /) {
            macro = substr(line, 2, index(line, " ") - 2)
            rest = substr(line, index(line, " ") + 1)
            text = ""; n = 0
            while (rest != "") {
                sub(/^ +/, "", rest)
                if (rest == "") break
                if (substr(rest, 1, 1) == "\"") {
                    end = index(substr(rest, 2), "\"")
                    word = substr(rest, 2, end - 1); rest = substr(rest, end + 2)
                } else {
                    end = index(rest, " ")
                    if (end == 0) { word = rest; rest = "" } else { word = substr(rest, 1, end - 1); rest = substr(rest, end) }
                }
                # .B and .I keep blanks between words; the alternating ones join.
                text = text ((n++ && length(macro) == 1) ? " " : "") word
            }
            line = text
        }
        print line
    }' "$page" | plain | entries | sort -u >"$work/page"
awk '/^\.SH/ { s = ($0 ~ /^\.SH "?SYNOPSIS"?$/) } s' "$page" | plain | mentions >"$work/page-usage"
awk '/^\.SH/ { s = ($0 !~ /^\.SH "?EXAMPLES"?$/) } s' "$page" | plain | mentions >"$work/page-mentions"

[ -s "$work/help" ] || fail "found no option list in $name --help"
[ -s "$work/page" ] || fail "found no OPTIONS in $page"
only_help=$(comm -23 "$work/help" "$work/page")
only_page=$(comm -13 "$work/help" "$work/page")
[ -z "$only_help" ] || fail "$name --help lists what $page does not:"$'\n'"$only_help"
[ -z "$only_page" ] || fail "$page lists what $name --help does not:"$'\n'"$only_page"
sed 's/ .*//' "$work/help" | sort -u >"$work/help-names"
sed 's/ .*//' "$work/page" | sort -u >"$work/page-names"
unlisted() { comm -23 "$1" "$2" | tr '\n' ' '; }
[ -z "$(unlisted "$work/help-usage" "$work/help-names")" ] ||
    fail "the usage of $name --help names options it does not list: $(unlisted "$work/help-usage" "$work/help-names")"
[ -z "$(unlisted "$work/help-mentions" "$work/help-names")" ] ||
    fail "$name --help mentions options it does not list: $(unlisted "$work/help-mentions" "$work/help-names")"
[ -z "$(unlisted "$work/page-usage" "$work/page-names")" ] ||
    fail "the SYNOPSIS of $page names options its OPTIONS do not: $(unlisted "$work/page-usage" "$work/page-names")"
[ -z "$(unlisted "$work/page-mentions" "$work/page-names")" ] ||
    fail "$page mentions options its OPTIONS do not list: $(unlisted "$work/page-mentions" "$work/page-names")"

# The completion: the function `complete -p` names, driven as bash drives it
# for "NAME WORD...", in an empty directory.
offers() {
    mkdir -p "$work/empty" && (cd "$work/empty" && completion_offers "$completion" "$name" "$@") | sort -u
}
if [ -n "$completion" ]; then
    # A lone dash: every option of the help.
    offers - >"$work/offered" || fail "cannot drive the completion $completion"
    [ -z "$(unlisted "$work/help-names" "$work/offered")" ] ||
        fail "$completion does not offer: $(unlisted "$work/help-names" "$work/offered")"
    [ -z "$(unlisted "$work/offered" "$work/help-names")" ] ||
        fail "$completion offers what $name --help does not list: $(unlisted "$work/offered" "$work/help-names")"
    # After an option that always takes a value, that value, not an option.
    for option in $(sed -n 's/^\([^ ]*\) .*/\1/p' "$work/help" | sort -u); do
        grep -qx -- "$option" "$work/help" && continue  # also without a value
        taken=$(offers "$option" - | grep -xF -f "$work/help-names" | tr '\n' ' ')
        [ -z "$taken" ] || fail "$completion offers options as the value of $option: $taken"
    done
fi

# The page renders without a warning, and its title names this version.
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l $page warns: $warnings"
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww $page warns: $warnings"
title=$(grep -m1 '^\.TH ' "$page")
[[ $title == *"\"vrkapp $version\""* ]] || fail "the title line of $page names no \"vrkapp $version\": $title"

echo "options of $name (--help and $page):" $(cat "$work/help")
[ "$failures" = 0 ] || exit 1
echo PASS
