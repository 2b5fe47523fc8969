#!/usr/bin/env bash
# Builds everything and runs every test: with GCC and warnings as errors
# (build-test/), then with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/), where any report fails the
# test that caused it; then builds the Release configuration with warnings
# as errors by Ninja (build-release/) and checks its install tree and its
# Debian package. The builds are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs="$(nproc)"

cmake --preset test
cmake --build --preset test -j"$jobs"
ctest --preset test -j"$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"

cmake --preset release -DVRK_WERROR=ON
cmake --build --preset release -j"$jobs"
ctest --preset release -L install -j"$jobs"
