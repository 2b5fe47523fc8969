#!/usr/bin/env bash
# A window run on a virtual X display without a window manager: it says
# once that it runs silent when there is no audio device, shows its frames
# (VRK_PRESENT_LOG), Alt+Enter lays the window over the whole display and
# a second one puts it back, and SIGTERM ends the run with status 0.
#
# usage: window_test.sh VRKAPP WORKDIR
# Exit codes: 0 pass, 1 fail, 77 skipped (no Xvfb or xdotool here).
set -u
app=${1:?vrkapp}
work=${2:?work directory}
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [ -f "$work/stderr" ] && sed 's/^/  stderr: /' "$work/stderr"; exit 1; }
for tool in Xvfb xdotool; do command -v $tool >/dev/null || skip "$tool is not installed"; done
[ -x "$app" ] || fail "no $app"
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")  # the run starts in WORKDIR

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
work=$(cd "$work" && pwd)
. "$(dirname "$0")/../virtual_display.sh"
xvfb_pid=
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; stop_display' EXIT
start_display || fail "no virtual display (see $work/xvfb.log)"
screen=$(xdotool getdisplaygeometry | tr ' ' x)

(unset WAYLAND_DISPLAY SDL_VIDEODRIVER; cd "$work" && SDL_AUDIODRIVER=no-such-driver VRK_PRESENT_LOG="$work/presents" exec "$app" \
   >"$work/stdout" 2>"$work/stderr") &
pid=$!
window=$(timeout 20 xdotool search --sync --pid "$pid" 2>/dev/null | head -n1)
[ -n "$window" ] || fail "no window"
size() { xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }'; }
[ "$(size)" = 960x720 ] || fail "window is $(size), not 960x720"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 0.5
xdotool key alt+Return; sleep 0.5
[ "$(size)" = "$screen" ] || fail "full screen is $(size), not the display's $screen"
xdotool key alt+Return; sleep 0.5
[ "$(size)" = 960x720 ] || fail "after full screen the window is $(size), not 960x720"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
[ "$(grep -c 'running silently' "$work/stderr")" = 1 ] || fail "no single line about running silent"
grep -qx 'vrkapp: no audio device; running silently' "$work/stderr" || fail "the silent line reads otherwise"
[ -s "$work/presents" ] || fail "no frame presented"
echo PASS
