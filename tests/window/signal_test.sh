#!/usr/bin/env bash
# A window run on a virtual X display, ended by a signal while it shows the
# title screen: SIGHUP (the terminal went away), SIGTERM and SIGINT each end
# it the orderly way, with the signature line, exit code 0, no application
# file, and the report line on standard error.
#
# usage: signal_test.sh VRKAPP WORKDIR
# Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool here).
set -u

vrkapp=${1:?vrkapp}
work=${2:?work directory}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
rm -rf "$work"
mkdir -p "$work/run" || fail "cannot make $work"
work=$(cd "$work" && pwd)
vrkapp=$(cd "$(dirname "$vrkapp")" && pwd)/$(basename "$vrkapp")

. "$(dirname "$0")/../virtual_display.sh"
xvfb_pid=
app_pid=
trap '[ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; stop_display' EXIT
start_display || fail "no virtual display (see $work/xvfb.log)"

signature=$(printf '  -Quillmark    [19]vRK[96]')
for signal in HUP TERM INT; do
    rm -f "$work/run/vRK-new.app"
    (cd "$work/run" && SDL_AUDIODRIVER=dummy exec "$vrkapp" >"$work/out.txt" 2>"$work/err.txt") &
    app_pid=$!
    # The signal goes once the window is on the display.
    for ((i = 0; i < 300; i++)); do
        xdotool search --pid "$app_pid" >/dev/null 2>&1 && break
        kill -0 "$app_pid" 2>/dev/null || fail "SIG$signal: vrkapp ended before its window showed: $(cat "$work/err.txt")"
        sleep 0.1
    done
    sleep 0.5
    kill -"$signal" "$app_pid"
    wait "$app_pid"
    status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status, not 0: $(cat "$work/err.txt")"
    [ "$(cat "$work/out.txt")" = "$signature" ] || fail "SIG$signal: standard output: $(cat "$work/out.txt")"
    [ ! -e "$work/run/vRK-new.app" ] || fail "SIG$signal: an application file was written"
    last=$(tail -n1 "$work/err.txt")
    [ "$last" = "vrkapp: vRK-new.app not written: the run was broken off" ] ||
        fail "SIG$signal: the report line is: $last"
done
echo "PASS"
