#!/bin/sh
# Renders the tune's first pass with radplay, prints its measures and draws
# docs/tune-spectrogram.png.
#   tools/spectrogram/tune-picture.sh [BUILD_DIR]     (default: build)
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
seconds=88   # the first pass: intro, then one time round the loop
wav=$(mktemp /tmp/vrk-tune.XXXXXX.wav)
trap 'rm -f "$wav"' EXIT
"$build/apps/radplay/radplay" --wav "$wav" --seconds $((seconds + 1)) "$build/assets/tune/vrk-theme.rad"
"$build/tools/spectrogram/spectrogram" "$wav" "$here/docs/tune-spectrogram.png" --to $seconds
