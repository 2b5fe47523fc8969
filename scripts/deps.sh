#!/usr/bin/env bash
# Installs the Debian packages the build needs, or names them and stops.
#   scripts/deps.sh run    the program
#   scripts/deps.sh test   the program, its tests and the DOS build's test
set -euo pipefail

packages=(cmake g++ make pkg-config libsdl2-dev libpng-dev libsoxr-dev)
if [ "${1:-run}" = test ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev dosbox xvfb xdotool imagemagick tmux)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
