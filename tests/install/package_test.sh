#!/usr/bin/env bash
# The Debian package: cpack makes vrkapp_VERSION_ARCH.deb of the install
# tree under /usr, with its run-time dependencies worked out from the
# binaries (dpkg-shlibdeps); it holds both programs, the menu entry, its
# AppStream data, the icon, the manual pages and the bash completions; its
# stripped programs run; and lintian finds no error in it and says nothing
# about the manual pages or completions (its whole report is shown).
#
# usage: package_test.sh CPACK BUILD_DIR WORKDIR VERSION APP_ID
# Exit codes: 0 pass, 1 fail, 77 skipped (a packaging tool is not installed).
set -u
cpack=${1:?cpack}
build=${2:?build directory}
work=${3:?work directory}
version=${4:?version}
id=${5:?application id}
skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in dpkg-deb dpkg-shlibdeps file lintian; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs it)"
done

rm -rf "$work" && mkdir -p "$work" || { echo "FAIL: cannot make $work"; exit 1; }
work=$(cd "$work" && pwd)
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { echo "FAIL: cpack failed:"; cat "$work/cpack.log"; exit 1; }
deb=$work/vrkapp_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); made: $(ls "$work"/*.deb 2>/dev/null)"; exit 1; }
echo "package $deb:"
dpkg-deb --info "$deb" | sed 's/^/  /'

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vrkapp ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
for library in libc6 libstdc++6 libsdl2-2.0-0 libpng16-16 libsoxr0; do
    [[ ", $(field Depends)," == *", $library"[\ ,]* ]] || fail "Depends names no $library: $(field Depends)"
done
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for f in usr/bin/vrkapp usr/bin/radplay usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/$id.png usr/share/icons/hicolor/scalable/apps/$id.svg \
         usr/share/doc/vrkapp/copyright usr/share/doc/vrkapp/changelog.gz \
         usr/share/man/man1/vrkapp.1.gz usr/share/man/man1/radplay.1.gz \
         usr/share/bash-completion/completions/vrkapp usr/share/bash-completion/completions/radplay; do
    grep -qx "\./$f" <<<"$contents" || fail "the package holds no /$f"
done

dpkg-deb --extract "$deb" "$work/root" || fail "cannot unpack the package"
for program in vrkapp radplay; do
    got=$("$work/root/usr/bin/$program" --version 2>&1)
    [ "$got" = "$program $version" ] || fail "the packed $program --version says '$got'"
    file "$work/root/usr/bin/$program" | grep -q ', stripped' || fail "the packed $program is not stripped"
done

echo "lintian:"
status=0
lintian --fail-on error --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  /'
[ "$status" = 0 ] || fail "lintian reports an error (exit status $status)"
# Nothing at all about the manual pages and completions, not even a hint.
about=$(grep -E 'manual-page|manpage|groff-message|whatis|bash-completion' "$work/lintian.log")
[ -z "$about" ] || fail "lintian on the manual pages or completions: $about"

[ "$failures" = 0 ] || exit 1
echo PASS
