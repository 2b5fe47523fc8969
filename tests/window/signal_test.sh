#!/usr/bin/env bash
# A window run on a virtual X display, ended by a signal while it shows the
# title screen: each stop signal (SIGHUP as the terminal going away,
# SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
# SIGXCPU) ends it the orderly way, with the signature line, exit code 0, no
# application file, and the report line on standard error; so does one that
# comes the moment the handlers are there, while the run starts. A SIGHUP
# ignored when the run starts (nohup) stays ignored.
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

# Whether process $1 is vrkapp and has a handler for signal number $2
# (shell builtins only, so that the look is quick).
catches() {
    local key value
    [ /proc/"$1"/exe -ef "$vrkapp" ] || return 1
    while read -r key value; do
        [ "$key" = SigCgt: ] && (((16#$value >> ($2 - 1)) & 1)) && return 0
    done <"/proc/$1/status"
    return 1
}

signature=$(printf '  -Quillmark    [19]vRK[96]')
# SIGNAL WHEN: WHEN is "title", "start" (the moment the handler is there) or
# "nohup": started with SIGHUP ignored, as nohup leaves it, the run keeps it
# ignored, so a hangup at the title leaves it running; then SIGNAL.
run() {
    local signal=$1 when=$2 status number i ignored=
    number=$(kill -l "$signal")
    [ "$when" = nohup ] && ignored=HUP
    rm -f "$work/run/vRK-new.app"
    (cd "$work/run" && { [ -z "$ignored" ] || trap '' "$ignored"; } &&
        SDL_AUDIODRIVER=dummy exec "$vrkapp" >"$work/out.txt" 2>"$work/err.txt") &
    app_pid=$!
    if [ "$when" = start ]; then
        for ((i = 0; i < 100000; i++)); do
            catches "$app_pid" "$number" && break
            kill -0 "$app_pid" 2>/dev/null || fail "SIG$signal: vrkapp ended before it caught signals"
        done
    else
        # The signal goes once the window is on the display.
        for ((i = 0; i < 300; i++)); do
            xdotool search --pid "$app_pid" >/dev/null 2>&1 && break
            kill -0 "$app_pid" 2>/dev/null || fail "SIG$signal: vrkapp ended before its window showed: $(cat "$work/err.txt")"
            sleep 0.1
        done
        sleep 0.5
    fi
    if [ "$when" = nohup ]; then
        kill -HUP "$app_pid"
        sleep 0.5
        kill -0 "$app_pid" 2>/dev/null || fail "SIG$signal at the $when: the ignored SIGHUP ended the run"
    fi
    kill -"$signal" "$app_pid"
    wait "$app_pid"
    status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "SIG$signal at the $when: exit status $status, not 0: $(cat "$work/err.txt")"
    [ "$(cat "$work/out.txt")" = "$signature" ] || fail "SIG$signal at the $when: standard output: $(cat "$work/out.txt")"
    [ ! -e "$work/run/vRK-new.app" ] || fail "SIG$signal at the $when: an application file was written"
    last=$(tail -n1 "$work/err.txt")
    [ "$last" = "vrkapp: vRK-new.app not written: the run was broken off" ] ||
        fail "SIG$signal at the $when: the report line is: $last"
}

for signal in HUP TERM INT QUIT USR1 USR2 ALRM VTALRM PROF XCPU; do
    run "$signal" title
done
for signal in TERM QUIT USR1; do
    run "$signal" start
done
run TERM nohup
echo "PASS"
