#!/usr/bin/env bash
# The program as a web page.
#   scripts/web.sh             build the page and serve it on localhost
#   scripts/web.sh build DIR   only build, writing the page's files into DIR
# Installs what the build lacks from Debian's packages first (emscripten).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/web.sh [build DIR]" >&2
  exit 2
}

out=
case $# in
  0) ;;
  2) [ "$1" = build ] || usage; out=$2 ;;
  *) usage ;;
esac

"$root/scripts/deps.sh" web
build="$root/build-web"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVRK_TESTS=OFF -DVRK_DOS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vrk_web
files=(index.html page.js chip-audio.js vrkapp.js vrkapp.wasm)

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
