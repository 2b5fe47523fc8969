#!/usr/bin/env bash
# Builds the program in the project folder and runs it in a window, in the
# directory this was started from: vRK-new.app lands there, and relative
# arguments mean what they say. What the build says goes to standard
# error, so that standard output holds only what the program prints.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
  cd "$root"
  scripts/deps.sh run
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target vrkapp
) >&2
exec "$root/build/vrkapp" "$@"
