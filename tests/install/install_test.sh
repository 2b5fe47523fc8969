#!/usr/bin/env bash
# `cmake --install` into a scratch prefix gives the tree a desktop system
# expects: both programs run from bin/ and say the project's version; the
# menu entry passes desktop-file-validate and names a program and an icon
# that are there (a PNG of the right size at each size, an SVG); the
# AppStream data passes appstreamcli and names the entry, the programs and
# the version; the changelog's last entry is this version; both programs
# have a compressed manual page that renders with man -l without a warning
# and a bash completion that registers; the web page, where the build made
# it, is a folder whose page finds all it loads; and the menu entry's
# command line opens the window (on a virtual X display, where Xvfb and
# xdotool are installed).
#
# usage: install_test.sh BUILD_DIR WORKDIR VERSION APP_ID
# Exit codes: 0 pass, 1 fail, 77 skipped (a validator is not installed).
set -u
build=${1:?build directory}
work=${2:?work directory}
version=${3:?version}
id=${4:?application id}
skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in desktop-file-validate appstreamcli; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs it)"
done

rm -rf "$work" && mkdir -p "$work" || { echo "FAIL: cannot make $work"; exit 1; }
work=$(cd "$work" && pwd)
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { echo "FAIL: cmake --install failed:"; cat "$work/install.log"; exit 1; }
echo "installed into $prefix:"
(cd "$prefix" && find . -type f | sort | sed 's/^/  /')

# The programs.
[ "$(ls "$prefix/bin")" = "$(printf 'radplay\nvrkapp')" ] || fail "bin/ holds $(ls "$prefix/bin" | xargs)"
for program in vrkapp radplay; do
    got=$("$prefix/bin/$program" --version 2>&1) || fail "$program --version failed: $got"
    [ "$got" = "$program $version" ] || fail "$program --version says '$got', not '$program $version'"
done

# The menu entry.
desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
    exec_line=$(key Exec | sed 's/ *%[fFuUick]//g')
    [ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no program in bin/"
    [ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon), not $id"
else
    fail "no share/applications/$id.desktop"
fi

# The icon at each size of the theme: PNG width and height from the header.
png_size() { od -An -j16 -N8 -tu1 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
    if [ -f "$png" ]; then
        [ "$(png_size "$png")" = "${size}x$size" ] || fail "$png is $(png_size "$png")"
    else
        fail "no icon of $size pixels"
    fi
done
svg=$prefix/share/icons/hicolor/scalable/apps/$id.svg
grep -q '<svg ' "$svg" 2>/dev/null && grep -q '<path ' "$svg" || fail "no scalable icon with a drawing in it"

# The AppStream data.
metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo launches no $id.desktop"
    for program in vrkapp radplay; do
        grep -q "<binary>$program</binary>" "$metainfo" || fail "the metainfo names no binary $program"
    done
    latest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
    [ "$latest" = "$version" ] || fail "the metainfo's latest release is '$latest', not $version"
else
    fail "no share/metainfo/$id.metainfo.xml"
fi

# The package's documents.
doc=$prefix/share/doc/vrkapp
grep -q '^Copyright ' "$doc/copyright" 2>/dev/null || fail "no copyright notice in share/doc/vrkapp"
entry=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n1)
[[ $entry == "vrkapp ($version) "* ]] || fail "the changelog's last entry is '$entry', not version $version"

# The manual pages: one for each program, its title naming this version;
# every page compressed and rendering with man -l without a warning. The
# bash completions register a function for their program.
for program in vrkapp radplay; do
    page=$prefix/share/man/man1/$program.1.gz
    [ -f "$page" ] || { fail "no share/man/man1/$program.1.gz"; continue; }
    [[ $(MANWIDTH=80 man -l "$page" 2>/dev/null) == *NAME*"$program"*OPTIONS* ]] ||
        fail "man -l $page shows no page of $program"
    [[ $(gzip -dc "$page" | grep -m1 '^\.TH ') == *"\"vrkapp $version\""* ]] ||
        fail "the title line of $page names no version $version"
done
for page in $(find "$prefix/share/man" -type f | sort); do
    [[ $page == *.gz ]] || fail "$page is not compressed"
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
done
for program in vrkapp radplay; do
    completion=$prefix/share/bash-completion/completions/$program
    [ -f "$completion" ] || { fail "no share/bash-completion/completions/$program"; continue; }
    got=$(bash --norc --noprofile -c '. "$1" && complete -p "$2"' _ "$completion" "$program" 2>&1)
    [[ $got == "complete -F "*" $program" ]] || fail "$completion registers no completion: $got"
done

# The web page: the files its page loads, side by side.
web=$prefix/share/vrkapp/web
if [ -f "$build/web/vrkapp.wasm" ]; then
    for f in index.html page.css page.js chip-audio.js sw.js favicon.png vrkapp.js vrkapp.wasm; do
        cmp -s "$build/web/$f" "$web/$f" || fail "share/vrkapp/web/$f is not the built page's"
    done
    for f in $(sed -n 's/.*\(src\|href\)="\([^"]*\)".*/\2/p' "$web/index.html"); do
        [ -f "$web/$f" ] || fail "the page loads $f, which is not beside it"
    done
    cmp -s "$build/vrkapp.html" "$prefix/share/vrkapp/vrkapp.html" || fail "share/vrkapp/vrkapp.html is not the built page in one file"
else
    [ ! -e "$web" ] || fail "share/vrkapp/web is installed though the build made no page"
    echo "note: the build made no web page; none installed"
fi

# The menu entry's command line opens the window, and SIGTERM ends it.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && [ -n "${exec_line:-}" ]; then
    . "$(dirname "$0")/../virtual_display.sh"
    xvfb_pid=
    pid=
    trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; stop_display' EXIT
    if start_display; then
        mkdir -p "$work/run"
        (unset WAYLAND_DISPLAY SDL_VIDEODRIVER; cd "$work/run" && PATH="$prefix/bin:$PATH" SDL_AUDIODRIVER=no-such-driver \
            exec $exec_line >"$work/run/stdout" 2>"$work/run/stderr") &
        pid=$!
        window=$(timeout 20 xdotool search --sync --pid "$pid" 2>/dev/null | head -n1)
        if [ -n "$window" ]; then
            name=$(xdotool getwindowname "$window")
            [ "$name" = "vRK application" ] || fail "the window is called '$name'"
        else
            fail "the menu entry's '$exec_line' opened no window"
        fi
        kill -TERM "$pid" 2>/dev/null
        status=0
        wait "$pid" || status=$?
        pid=
        [ "$status" = 0 ] || fail "the window run ended with status $status after SIGTERM"
    else
        fail "no virtual display (see $work/xvfb.log)"
    fi
else
    echo "note: no Xvfb or xdotool; the window was not opened"
fi

[ "$failures" = 0 ] || exit 1
echo PASS
