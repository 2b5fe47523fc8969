#!/usr/bin/env bash
# Window runs on a virtual X display whose outputs are under strain:
# - standard input, output and error closed, no audio device: a whole
#   application typed into the window ends with exit code 0 and the same
#   application file as a headless run of the same keys, and nothing else
#   is left in the directory;
# - the X server killed while the title shows: the run ends the orderly
#   way, with the signature line, exit code 0 and the report line.
#
# usage: outputs_test.sh VRKAPP WORKDIR
# Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool here).
set -u

vrkapp=${1:?vrkapp}
work=${2:?work directory}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in Xvfb xdotool cmp; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
rm -rf "$work"
mkdir -p "$work/closed" "$work/headless" "$work/lost" || fail "cannot make $work"
work=$(cd "$work" && pwd)
vrkapp=$(cd "$(dirname "$vrkapp")" && pwd)/$(basename "$vrkapp")

. "$(dirname "$0")/../virtual_display.sh"
xvfb_pid=
app_pid=
trap '[ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; stop_display' EXIT
start_display || fail "no virtual display (see $work/xvfb.log)"

# The window of process $1, once it is on the display.
window_of() {
    local window i
    for ((i = 0; i < 300; i++)); do
        window=$(xdotool search --pid "$1" 2>/dev/null | head -n1)
        [ -n "$window" ] && { echo "$window"; return 0; }
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Waits up to $2 seconds for process $1 to end; its exit status.
wait_for() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && { kill -KILL "$1"; wait "$1"; return 255; }
    wait "$1"
}

# Title key, Enter on the menu (Supplier), 18 common fields, the glide,
# 9 fields of the position: all left empty.
printf 'x\r' >"$work/headless/keys"
for ((i = 0; i < 27; i++)); do printf '\r' >>"$work/headless/keys"; done
(cd "$work/headless" && "$vrkapp" --headless --keys keys >/dev/null 2>&1) ||
    fail "the headless run failed"

(cd "$work/closed" && SDL_AUDIODRIVER=no-such-driver exec "$vrkapp" <&- >&- 2>&-) &
app_pid=$!
window=$(window_of "$app_pid") || fail "no window with standard output and error closed"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 0.5
xdotool key --window "$window" x
sleep 0.5
for ((i = 0; i < 19; i++)); do xdotool key --window "$window" Return; sleep 0.1; done
sleep 4.5  # the glide
for ((i = 0; i < 9; i++)); do xdotool key --window "$window" Return; sleep 0.1; done
wait_for "$app_pid" 20
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "closed standard descriptors: exit status $status, not 0"
[ "$(ls -A "$work/closed")" = vRK-new.app ] || fail "closed standard descriptors: the directory holds $(ls -A "$work/closed")"
cmp -s "$work/closed/vRK-new.app" "$work/headless/vRK-new.app" ||
    fail "closed standard descriptors: the application file differs from the headless run's"

(cd "$work/lost" && SDL_AUDIODRIVER=dummy exec "$vrkapp" >"$work/out.txt" 2>"$work/err.txt") &
app_pid=$!
window_of "$app_pid" >/dev/null || fail "no window: $(cat "$work/err.txt")"
sleep 0.5
kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=
wait_for "$app_pid" 20
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the X server killed: exit status $status, not 0: $(cat "$work/err.txt")"
[ "$(cat "$work/out.txt")" = "$(printf '  -Quillmark    [19]vRK[96]')" ] ||
    fail "the X server killed: standard output: $(cat "$work/out.txt")"
[ "$(cat "$work/err.txt")" = "vrkapp: vRK-new.app not written: the run was broken off" ] ||
    fail "the X server killed: standard error: $(cat "$work/err.txt")"
echo "PASS"
