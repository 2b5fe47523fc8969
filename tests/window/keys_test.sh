#!/usr/bin/env bash
# Keys into a window run on a virtual X display, against the headless run
# of the same keys: the application file must be the same byte for byte.
#   typed: a whole application typed with xdotool at ten keys a second,
#          without waiting for the program (the glide of the form included);
#   paste: a paste of 300 characters into the first field (Ctrl+Shift+V, the
#          clipboard), then one with the middle button (the selection) and
#          one with Shift+Insert, and the rest typed.
#
# usage: keys_test.sh typed|paste VRKAPP WORKDIR
# Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or xclip here).
set -u

mode=${1:?typed or paste}
app=${2:?vrkapp}
work=${3:?work directory}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [ -f "$work/stderr" ] && sed 's/^/  stderr: /' "$work/stderr"; exit 1; }
for tool in Xvfb xdotool xclip; do command -v $tool >/dev/null 2>&1 || skip "$tool is not installed"; done
[ -x "$app" ] || fail "no $app"
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")

rm -rf "$work" && mkdir -p "$work/window" "$work/headless" || fail "cannot make $work"
work=$(cd "$work" && pwd)
. "$(dirname "$0")/../virtual_display.sh"
xvfb_pid=
pid=
clip=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; [ -n "$clip" ] && kill "$clip" 2>/dev/null; stop_display' EXIT

# The keys as DOS delivers them, for the headless run, beside the same keys
# as xdotool gives them.
dos=$work/headless/keys
: >"$dos"
typed=()   # xdotool text to type, in order, with "key:NAME" for named keys
add_text() { printf '%s' "$1" >>"$dos"; typed+=("$1"); }
add_key() { printf "$2" >>"$dos"; typed+=("key:$1"); }
enter() { add_key Return '\r'; }

# The clipboard's text for the paste, as the headless run receives it:
# twelve lines for the common fields 1-12 (LF ends a line, é is 82h, a Tab
# is a Tab, the Age field gets one character too many), 300 characters.
paste_text=$work/paste.txt
paste_dos=$work/paste.dos
make_paste() {
    local limits=(31 31 31 17 4 3 31 31 31 31 31 31) field i length line
    : >"$paste_text"
    : >"$paste_dos"
    for ((field = 0; field < 12; field++)); do
        length=$((limits[field] - 1))
        ((field == 0)) && length=$((length - 5))
        ((field == 5)) && length=$((length + 1))
        line=
        for ((i = 0; ${#line} < length; i++)); do
            line+=$(printf "\\x$(printf %x $((65 + (field * 7 + i) % 26 + (i % 3 == 0 ? 32 : 0))))")
        done
        if ((field == 1)); then line="${line:0:3}"$'\t'"${line:4}"; fi
        printf '%s' "$line" >>"$paste_text"
        printf '%s' "$line" >>"$paste_dos"
        if ((field == 0)); then printf '\xc3\xa9' >>"$paste_text"; printf '\x82' >>"$paste_dos"; fi
        printf '\n' >>"$paste_text"
        printf '\r' >>"$paste_dos"
    done
    local count
    count=$(LC_ALL=C.UTF-8 wc -m <"$paste_text")
    [ "$count" = 300 ] || fail "the paste is $count characters, not 300"
}

case $mode in
    typed)
        add_text x; add_key Down '\0\x50'; enter
        for ((i = 1; i <= 18; i++)); do add_text "a$i"; enter; done
        for ((i = 1; i <= 7; i++)); do add_text "coder answer $i"; enter; done
        ;;
    paste)
        make_paste
        add_text x; add_key Down '\0\x50'; enter
        cat "$paste_dos" >>"$dos"; typed+=("paste:clipboard:$paste_text")
        printf 'm13\nm14\n' >"$work/middle.txt"; printf 'm13\rm14\r' >>"$dos"; typed+=("paste:primary:$work/middle.txt")
        printf 'i15\r\ni16\r\n' >"$work/insert.txt"; printf 'i15\ri16\r' >>"$dos"; typed+=("paste:insert:$work/insert.txt")
        add_text "a17"; enter; add_text "a18"; enter
        for ((i = 1; i <= 7; i++)); do add_text "$i"; enter; done
        ;;
    *) fail "no such case: $mode" ;;
esac

(cd "$work/headless" && "$app" --headless --keys keys >stdout 2>stderr) || fail "the headless run failed"
[ -s "$work/headless/vRK-new.app" ] || fail "the headless run wrote no file"

start_display || fail "no virtual display (see $work/xvfb.log)"
(unset WAYLAND_DISPLAY SDL_VIDEODRIVER; cd "$work/window" && SDL_AUDIODRIVER=dummy exec "$app" \
   >"$work/stdout" 2>"$work/stderr") &
pid=$!
window=$(timeout 20 xdotool search --sync --pid "$pid" 2>/dev/null | head -n1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

# Serves text as the selection for one request, and waits until it owns it.
serve() {
    local selection=$1 file=$2 j
    xclip -selection "$selection" -loops 1 -quiet -i "$file" >"$work/xclip.log" 2>&1 &
    clip=$!
    for ((j = 0; j < 100; j++)); do
        grep -q Waiting "$work/xclip.log" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "xclip does not serve the $selection"
}
# Waits until the window has taken the selection.
taken() {
    local j
    for ((j = 0; j < 200; j++)); do
        kill -0 "$clip" 2>/dev/null || { wait "$clip"; clip=; return 0; }
        sleep 0.05
    done
    fail "the window did not take the paste"
}

for item in "${typed[@]}"; do
    case $item in
        key:*) xdotool key --delay 100 "${item#key:}"; sleep 0.1 ;;
        paste:clipboard:*) serve clipboard "${item#paste:clipboard:}"; xdotool key ctrl+shift+v; taken ;;
        paste:insert:*) serve clipboard "${item#paste:insert:}"; xdotool key shift+Insert; taken ;;
        paste:primary:*)
            serve primary "${item#paste:primary:}"
            xdotool mousemove --window "$window" 200 200 click 2
            taken ;;
        *) xdotool type --delay 100 "$item"; sleep 0.1 ;;
    esac
done

# The last Enter ends the form: the file, the fade, the end of the run.
for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the run did not end"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status"
cmp -s "$work/window/vRK-new.app" "$work/headless/vRK-new.app" ||
    fail "the window's vRK-new.app ($(stat -c %s "$work/window/vRK-new.app" 2>/dev/null) bytes) differs from the headless run's ($(stat -c %s "$work/headless/vRK-new.app") bytes)"
echo "PASS: $mode, $(stat -c %s "$work/window/vRK-new.app") bytes as headless"
