#!/usr/bin/env bash
# run.sh builds in the project folder and runs the program in the caller's
# directory, and what the build says goes to standard error: standard
# output holds only what the program prints. A copy of run.sh in a scratch
# project, with stand-ins for the dependency check and for cmake (which
# talk on standard output, and whose build makes a vrkapp that reports
# where it runs and what it got), is started from another directory.
#
# usage: run_sh_test.sh RUN.SH WORKDIR
set -u
script=${1:?run.sh}
work=${2:?work directory}
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/project/scripts" "$work/bin" "$work/caller dir/sub" || fail "cannot make $work"
work=$(cd "$work" && pwd)
cp "$script" "$work/project/run.sh" || fail "cannot copy $script"
printf '#!/bin/sh\necho "deps $1 in $PWD" >>"%s/log"\necho "checking packages"\n' "$work" >"$work/project/scripts/deps.sh"
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$* in \$PWD" >>"$work/log"
echo "cmake says: \$*"
if [ "\$1" = --build ]; then
  mkdir -p "\$2"
  cat >"\$2/vrkapp" <<'APP'
#!/bin/sh
printf 'ran in %s with' "\$PWD"
for a in "\$@"; do printf ' [%s]' "\$a"; done
printf '\n'
APP
  chmod +x "\$2/vrkapp"
fi
STUB
chmod +x "$work/project/run.sh" "$work/project/scripts/deps.sh" "$work/bin/cmake"

got=$(cd "$work/caller dir" && PATH="$work/bin:$PATH" ../project/run.sh sub/keys "two words" 2>"$work/stderr") ||
  fail "run.sh failed: $got"
want="ran in $work/caller dir with [sub/keys] [two words]"
[ "$got" = "$want" ] || fail "standard output holds '$got', want only '$want'"
grep -q '^checking packages$' "$work/stderr" || fail "the dependency check's output is not on standard error"
grep -q '^cmake says: --build build ' "$work/stderr" || fail "the build's output is not on standard error"
while read -r line; do
  case $line in
    *" in $work/project") ;;
    *) fail "not run in the project folder: $line" ;;
  esac
done <"$work/log"
grep -q '^deps run ' "$work/log" || fail "the dependency check did not run"
grep -q '^cmake --build build ' "$work/log" || fail "no build in build/: $(cat "$work/log")"
echo "PASS"
