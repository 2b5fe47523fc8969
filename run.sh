#!/usr/bin/env bash
# Builds the program in the project folder and runs it in a window, in the
# directory this was started from: vRK-new.app lands there, and relative
# arguments mean what they say.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
  cd "$root"
  scripts/deps.sh run
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target vrkapp
)
exec "$root/build/vrkapp" "$@"
