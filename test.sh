#!/usr/bin/env bash
# Builds everything and runs every test twice: with GCC and warnings as
# errors, then with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/), where any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs="$(nproc)"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_WERROR=ON -DVRK_TESTS=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVRK_WERROR=ON -DVRK_TESTS=ON -DVRK_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=strict_string_checks=1:detect_stack_use_after_return=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
