#!/usr/bin/env bash
# Installs the Debian packages the build needs, or names them and stops.
#   scripts/deps.sh run    the program
#   scripts/deps.sh test   the program, its tests and the DOS build's test
#   scripts/deps.sh web    the program and its web page
set -euo pipefail

# libsndfile1-dev brings the FLAC, Ogg Vorbis and Opus libraries that
# Debian's libsndfile is built with.
# libncurses-dev brings the terminfo library (tinfo) the terminal front end
# reads the terminal's capabilities with. libpulse-dev: the live sound
# straight to the sound server.
packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev libsoxr-dev libsndfile1-dev libncurses-dev libpulse-dev)
if [ "${1:-run}" = test ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev dosbox xvfb xdotool xclip imagemagick tmux strace)
  # The terminal tests: more terminfo entries (xterm-16color), a Latin-1
  # terminal (luit, which Debian 12 ships in x11-utils: its own luit package
  # breaks x11-utils, which the browser needs) and the locale sources a
  # Latin-1 locale is made from.
  packages+=(ncurses-term x11-utils locales)
  # The house style's check of the sources.
  packages+=(clang-format)
  # The Release build (Ninja), the install tree's checks and the Debian
  # package (dpkg-shlibdeps, lintian).
  packages+=(ninja-build desktop-file-utils appstream man-db dpkg-dev file lintian)
  # An independent decoder for radplay's renders (WAV, FLAC, Ogg Vorbis).
  packages+=(sox libsox-fmt-base)
  # The web page's build and its tests in the browsers (Firefox over
  # WebDriver BiDi, with a null sound sink of the test's own).
  packages+=(emscripten chromium nodejs firefox-esr pulseaudio)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
elif [ "${1:-run}" = web ]; then
  packages+=(emscripten python3)
fi

# The web tests' browser driver (puppeteer-core, which never fetches a
# browser of its own) from the npm registry, as tests/web/package-lock.json
# pins it.
npm_modules() {
  [ "${1:-run}" = test ] || return 0
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
  [ -f "$dir/node_modules/puppeteer-core/package.json" ] &&
    [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] && return 0
  if ! (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
    echo "deps.sh: npm ci in tests/web failed; the web tests will be skipped" >&2
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  npm_modules "${1:-run}"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  npm_modules "${1:-run}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
