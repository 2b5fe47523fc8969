#!/usr/bin/env bash
# Builds the program and runs it in a window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vrkapp
exec build/vrkapp "$@"
