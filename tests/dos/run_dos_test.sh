#!/usr/bin/env bash
# End-to-end check of the DOS program: runs VRKAPP.COM in the DOS emulator
# (dosbox) on a virtual X display, types one application for one position
# on the emulated keyboard, and compares the vRK-new.app it writes, byte for
# byte, with the one the host build writes for the same keys.
#
# usage: run_dos_test.sh POSITION VRKAPP.COM HOST-VRKAPP WORKDIR
#
# The keys go in as X key events (xdotool) to the emulator's window, so
# they take the real keyboard path: the emulated keyboard controller, the
# BIOS type-ahead buffer and the DOS keyboard services. The same keys, as
# DOS delivers them (one byte per ordinary key, 00h and the scan code for an
# extended key), make the key file of the host run.
#
# The BIOS buffer holds 15 keys and the program reads none while the form
# glides up, so the keys of the position's fields wait until the picture
# has stopped moving. Everywhere else the program waits in a DOS keyboard
# service and takes each key as it comes.
#
# Exit codes: 0 same file, 1 a difference or a failed run, 77 skipped
# (no emulator, virtual display or key tool here, or no VRKAPP.COM built).
#
# Environment: VRK_DOS_SHOTS=DIR saves screenshots of the emulator's window
# (title screen, menu, form, scrolled form, fade) as PNG files into DIR.
# VRK_DOS_KEY_DELAY_MS sets the pause between two keys (default 20).
set -u

position=${1:?position 1-6}
com=${2:?VRKAPP.COM}
host=${3:?host vrkapp}
work=${4:?work directory}
shots=${VRK_DOS_SHOTS:-}
key_delay=${VRK_DOS_KEY_DELAY_MS:-20}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in dosbox Xvfb xdotool import md5sum cmp; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -f "$com" ] || skip "$com was not built"
[ -x "$host" ] || fail "no host build at $host"

rm -rf "$work"
mkdir -p "$work/c" "$work/host" "$work/home" || fail "cannot make $work"
work=$(cd "$work" && pwd)
cp "$com" "$work/c/VRKAPP.COM" || fail "cannot copy $com"
if [ -n "$shots" ]; then
    mkdir -p "$shots" && shots=$(cd "$shots" && pwd)
fi

# ---- The keys ---------------------------------------------------------------

# Each key goes into the key file (the bytes DOS delivers) and into the
# list of X key names of its segment. Segments: title, menu, common
# fields, position fields.
keyfile="$work/keys.bin"
: >"$keyfile"
declare -a seg_title=() seg_menu=() seg_common=() seg_position=()
segment=title

add_name() {
    case $segment in
        title) seg_title+=("$1") ;;
        menu) seg_menu+=("$1") ;;
        common) seg_common+=("$1") ;;
        position) seg_position+=("$1") ;;
    esac
}

# An ordinary key: one byte.
char_key() {
    local c=$1 name
    case $c in
        [A-Za-z0-9]) name=$c ;;
        ' ') name=space ;; '!') name=exclam ;; '"') name=quotedbl ;;
        '#') name=numbersign ;; '$') name=dollar ;; '%') name=percent ;;
        '&') name=ampersand ;; "'") name=apostrophe ;; '(') name=parenleft ;;
        ')') name=parenright ;; '*') name=asterisk ;; '+') name=plus ;;
        ',') name=comma ;; '-') name=minus ;; '.') name=period ;;
        '/') name=slash ;; ':') name=colon ;; ';') name=semicolon ;;
        '<') name=less ;; '=') name=equal ;; '>') name=greater ;;
        '?') name=question ;; '@') name=at ;; '[') name=bracketleft ;;
        '\') name=backslash ;; ']') name=bracketright ;; '^') name=asciicircum ;;
        '_') name=underscore ;; '`') name=grave ;; '{') name=braceleft ;;
        '|') name=bar ;; '}') name=braceright ;; '~') name=asciitilde ;;
        *) fail "no key for character '$c'" ;;
    esac
    printf '%s' "$c" >>"$keyfile"
    add_name "$name"
}

text_keys() {
    local s=$1 i
    for ((i = 0; i < ${#s}; i++)); do
        char_key "${s:i:1}"
    done
}

enter_key() { printf '\r' >>"$keyfile"; add_name Return; }
backspace_key() { printf '\b' >>"$keyfile"; add_name BackSpace; }
down_key() { printf '\000\120' >>"$keyfile"; add_name Down; }  # 00h 50h
up_key() { printf '\000\110' >>"$keyfile"; add_name Up; }      # 00h 48h
f1_key() { printf '\000\073' >>"$keyfile"; add_name F1; }      # 00h 3Bh

# Printable characters, from a place in the run on: every field takes a
# different stretch, so the runs together type all of printable ASCII.
printable() {
    local start=$1 count=$2 i s=""
    for ((i = 0; i < count; i++)); do
        s+=$(printf "\\$(printf '%03o' $((32 + (start + i) % 95)))")
    done
    printf '%s' "$s"
}

# A pause in the keys of a segment, after a Backspace on an empty line,
# which some line inputs answer with a beep. A beep holds the machine for a
# while (on a real BIOS about half a second), and the keys that come
# meanwhile must not overflow the 15-key buffer.
pause_keys() { add_name @pause; }

# One field of the given limit (the closing CR counted), answered in one of
# five ways chosen by the field's number: filled to its box, filled and its
# last character typed again after a Backspace, a short answer, empty, and
# corrected with Backspace (one more than there are characters).
#
# No field gets more than limit - 1 characters: the emulator's line input
# takes one character more than DOS does and then refuses even the Enter,
# so a box typed beyond its end would leave the two runs apart.
field() {
    local number=$1 limit=$2 seed=$3 longest=$(($2 - 1)) short typed
    case $(((number + position) % 5)) in
        0) text_keys "$(printable "$seed" "$longest")" ;;
        1) text_keys "$(printable "$seed" "$longest")"
           backspace_key
           text_keys "$(printable $((seed + 60)) 1)" ;;
        2) short=$((longest < 7 ? longest : 7))
           text_keys "$(printable "$seed" "$short")" ;;
        3) ;;
        4) typed=$((longest < 2 ? longest : 2))
           text_keys "$(printable "$seed" "$typed")"
           for ((i = 0; i <= typed; i++)); do
               backspace_key
           done
           pause_keys
           text_keys "$(printable $((seed + 40)) $((longest < 5 ? longest : 5)))" ;;
    esac
    enter_key
}

# The title screen takes any key; an extended key there leaves its scan
# code to the menu, so Down on the title screen already moves the bar.
segment=title
case $position in
    2) down_key ;;
    *) char_key x ;;
esac

# The menu: the bar starts on position 1; Down and "P" move it down, Up and
# "H" move it up (wrapping), anything else redraws it unchanged.
segment=menu
case $position in
    1) char_key p; char_key 1 ;;
    2) ;;
    3) down_key; char_key P ;;
    4) up_key; up_key; up_key; char_key h; f1_key ;;
    5) char_key P; down_key; down_key; down_key ;;
    6) down_key; up_key; up_key ;;
esac
enter_key

# The 18 common fields.
segment=common
common_limits=(31 31 31 17 4 3 31 31 31 31 31 31 21 21 21 21 21 21)
for ((k = 0; k < 18; k++)); do
    field $((k + 1)) "${common_limits[k]}" $((position * 37 + k * 11))
done

# The position's own fields.
segment=position
case $position in
    1) limits=(26 26 26 73 73 73 73 73 73); size=1362 ;;
    2) limits=(3 2 62 73 73 73 73); size=1198 ;;
    3) limits=(2 2 2 3 73 73 73 73); size=1263 ;;
    4) limits=(2 16 3 73 73 73 73); size=1190 ;;
    5) limits=(21 16 21 4 8 9 6 16 16 73 73 73 73); size=1677 ;;
    6) limits=(21 2 2 2 6 6 11 6 73 73 73 73); size=1623 ;;
    *) fail "position must be 1 to 6" ;;
esac
for ((k = 0; k < ${#limits[@]}; k++)); do
    field $((k + 19)) "${limits[k]}" $((position * 53 + k * 17 + 5))
done

# ---- The host run -------------------------------------------------------------

(cd "$work/host" && timeout 300 "$host" --headless --keys "$keyfile") \
    >"$work/host.log" 2>&1 || fail "host run failed: $(cat "$work/host.log")"
[ -f "$work/host/vRK-new.app" ] || fail "the host run wrote no vRK-new.app"

# ---- The DOS run --------------------------------------------------------------

cat >"$work/dosbox.conf" <<EOF
[sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
usescancodes=true

[dosbox]
machine=svga_s3
memsize=16

[render]
frameskip=0
aspect=false
scaler=none

[cpu]
core=auto
cputype=auto
cycles=max

[mixer]
nosound=false
rate=22050

[sblaster]
sbtype=none
oplmode=opl2

[speaker]
pcspeaker=false

[dos]
keyboardlayout=none

[autoexec]
mount c "$work/c"
c:
VRKAPP.COM
exit
EOF

xvfb_pid=
dosbox_pid=
cleanup() {
    [ -n "$dosbox_pid" ] && kill "$dosbox_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

# start_display and stop_display: a virtual X display of our own.
. "$(dirname "$0")/../virtual_display.sh"

# The emulator on that display; returns when its window is there.
start_dosbox() {
    HOME="$work/home" SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" \
        >"$work/dosbox.log" 2>&1 &
    dosbox_pid=$!
    window=
    for ((i = 0; i < 200; i++)); do
        window=$(xdotool search --class dosbox 2>/dev/null | head -n1)
        [ -n "$window" ] && return 0
        kill -0 "$dosbox_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$dosbox_pid" 2>/dev/null
    wait "$dosbox_pid" 2>/dev/null
    dosbox_pid=
    return 1
}

# A display that stops answering between the check and the emulator's
# start (seen when many servers start and stop at once) is tried anew.
window=
for attempt in 1 2 3; do
    start_display || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    start_dosbox && break
    stop_display
done
[ -n "$window" ] || fail "dosbox did not open its window: $(cat "$work/dosbox.log")"
xdotool windowfocus "$window" 2>/dev/null
xdotool mousemove --window "$window" 4 4 2>/dev/null

# A fingerprint of the top of the picture (screen rows 0-11, where no
# cursor stands at the places we wait).
picture() {
    timeout 10 import -window "$window" -crop 640x192+0+0 +repage -depth 8 rgb:- 2>/dev/null |
        md5sum
}

shot() {
    [ -n "$shots" ] && timeout 10 import -window "$window" "$shots/position$position-$1.png" 2>/dev/null
}

# Waits until the picture has been still for a second (4 looks in a row)
# and differs from the reference (a fingerprint, or none).
black=$(head -c $((640 * 192 * 3)) /dev/zero | md5sum)
wait_still() {
    local reference=${1:-} last="" now same=0 i
    for ((i = 0; i < 120; i++)); do
        kill -0 "$dosbox_pid" 2>/dev/null || fail "dosbox ended early"
        now=$(picture)
        if [ "$now" = "$last" ] && [ "$now" != "$reference" ]; then
            same=$((same + 1))
            [ $same -ge 4 ] && return 0
        else
            same=0
        fi
        last=$now
        sleep 0.25
    done
    shot unsettled
    fail "the picture did not settle"
}

# Types the keys of a segment, with a second's pause at each @pause.
send() {
    local batch=() name
    for name in "$@"; do
        if [ "$name" = @pause ]; then
            [ ${#batch[@]} -gt 0 ] && xdotool key --delay "$key_delay" "${batch[@]}"
            batch=()
            sleep 1
        else
            batch+=("$name")
        fi
    done
    [ ${#batch[@]} -gt 0 ] && xdotool key --delay "$key_delay" "${batch[@]}"
    return 0
}

# The title screen: the window's first still picture after the program
# started (the emulator's start-up text scrolls by without a pause).
wait_still "$black"
echo "the title screen is up"
shot title
send "${seg_title[@]}"
sleep 0.5
shot menu
send "${seg_menu[@]}"
sleep 0.5
shot form
# The common fields up to the last Enter, which starts the 13-row glide.
# The picture is taken once the echo has settled, so that only the glide
# can change it afterwards.
last=$((${#seg_common[@]} - 1))
send "${seg_common[@]:0:last}"
wait_still
before=$(picture)
send "${seg_common[@]:last}"
wait_still "$before"
echo "the form has glided up"
shot scrolled
send "${seg_position[@]}"

# The file is written, the screen fades out and the program ends; so does
# the emulator (the last command of its start-up batch is "exit").
if [ -n "$shots" ]; then
    for ((i = 0; i < 12; i++)); do
        sleep 0.1
        kill -0 "$dosbox_pid" 2>/dev/null || break
        shot "fade$i"
    done
fi
for ((i = 0; i < 300; i++)); do
    kill -0 "$dosbox_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$dosbox_pid" 2>/dev/null; then
    shot unfinished
    fail "dosbox still runs half a minute after the last key"
fi
wait "$dosbox_pid" 2>/dev/null
dosbox_pid=

# ---- Comparison -----------------------------------------------------------------

dos_file=$(find "$work/c" -maxdepth 1 -iname 'vrk-new.app' | head -n1)
[ -n "$dos_file" ] || fail "VRKAPP.COM wrote no VRK-NEW.APP"
host_size=$(stat -c %s "$work/host/vRK-new.app")
dos_size=$(stat -c %s "$dos_file")
[ "$host_size" -eq "$size" ] || fail "the host file has $host_size bytes, not $size"
if ! cmp "$work/host/vRK-new.app" "$dos_file"; then
    cmp -l "$work/host/vRK-new.app" "$dos_file" | head -n 20
    fail "the DOS file ($dos_size bytes) differs from the host file ($host_size bytes)"
fi
echo "position $position: the DOS and host runs wrote the same $size bytes"
exit 0
