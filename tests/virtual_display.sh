# A virtual X display of our own for the tests that open windows; sourced
# by their scripts, which set $work (a directory for the display's files)
# before they call start_display. On success DISPLAY names the display and
# $xvfb_pid is its server; stop_display ends it.

# A virtual display of our own. Xvfb picks a free display number itself
# (-displayfd) and names it once it serves it, so tests running side by
# side never meet on one number. It keeps running as it is when its last
# client goes (-noreset): a server resetting between two runs refuses the
# next window for a moment.
start_display() {
    local n j
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for ((j = 0; j < 300; j++)); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        n=$(tr -dc 0-9 <"$work/display")
        if [ -n "$n" ]; then
            export DISPLAY=":$n"
            xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        fi
        sleep 0.1
    done
    stop_display
    return 1
}

stop_display() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}
