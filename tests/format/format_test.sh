#!/usr/bin/env bash
# The house style: every C++ source git tracks is as clang-format leaves it
# (.clang-format at the top of the tree). Lists each file that is not, with
# the first lines of what formatting would change.
#
# usage: format_test.sh SOURCE_DIR CLANG_FORMAT
# Exit codes: 0 pass, 1 fail, 77 skipped (no clang-format of the version the
# tree is kept with, or no git to list the sources).
set -u
src=${1:?source directory}
format=${2:-}
skip() { echo "SKIP: $*"; exit 77; }
[ -n "$format" ] && command -v "$format" >/dev/null ||
    skip "clang-format is not installed (scripts/deps.sh test installs it)"
# Each major version breaks some lines its own way: the tree is kept with
# Debian 12's.
major=$("$format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
[ "$major" = 14 ] || skip "clang-format $major found; the tree is kept with clang-format 14"
command -v git >/dev/null && git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    skip "no git checkout to list the sources of"

cd "$src" || exit 1
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "FAIL: no C++ sources found in $src"; exit 1; }
bad=0
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! "$format" --style=file "$f" | cmp -s - "$f"; then
        bad=$((bad + 1))
        echo "not formatted: $f"
        "$format" --style=file "$f" | diff -u "$f" - | sed -n '3,12p'
    fi
done
if [ "$bad" -gt 0 ]; then
    echo "FAIL: $bad of ${#files[@]} files differ from clang-format's; run: clang-format -i FILE"
    exit 1
fi
echo "all ${#files[@]} C++ sources as clang-format leaves them"
