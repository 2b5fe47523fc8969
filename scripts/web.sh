#!/usr/bin/env bash
# The program as a web page.
#   scripts/web.sh             build the page and serve it on localhost
#   scripts/web.sh build DIR   only build, writing the page's files into DIR
#   scripts/web.sh one FILE    only build, writing the page in one file to FILE
# Installs what the build lacks from Debian's packages first (emscripten).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/web.sh [build DIR | one FILE]" >&2
  exit 2
}

out=
one=
case $# in
  0) ;;
  2) case $1 in
       build) out=$2 ;;
       one) one=$2 ;;
       *) usage ;;
     esac ;;
  *) usage ;;
esac

"$root/scripts/deps.sh" web
# The preset "web" of CMakePresets.json, in build-web/.
build="$root/build-web"
(cd "$root" && cmake --preset web >/dev/null && cmake --build --preset web -j"$(nproc)")
files=(index.html page.css page.js chip-audio.js sw.js favicon.png vrkapp.js vrkapp.wasm)

if [ -n "$one" ]; then
  cp "$build/vrkapp.html" "$one"
  echo "the page in one file written to $one"
  exit 0
fi

if [ -n "$out" ]; then
  mkdir -p "$out"
  for f in "${files[@]}"; do cp "$build/web/$f" "$out/$f"; done
  echo "web page written to $out"
  exit 0
fi

port=${VRK_WEB_PORT:-8080}
echo "serving the page at http://localhost:$port/ (Ctrl-C stops)"
cd "$build/web"
exec python3 -m http.server "$port" --bind 127.0.0.1
