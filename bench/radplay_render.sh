#!/usr/bin/env bash
# Renders the program's tune with the radplay of two builds in turns on one
# pinned core and prints the median speed of each, in times real time.
#   bench/radplay_render.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS] [SECONDS] [CORE]
set -euo pipefail
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
rounds=${3:-9} seconds=${4:-600} core=${5:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module=$work/tune.rad
"$new/apps/radplay/radplay" --write-embedded "$module"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Wall-clock seconds of one render.
render() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$core" "$1/apps/radplay/radplay" --wav "$work/out.wav" --seconds "$seconds" "$module"
    end=$(date +%s.%N)
    echo "$seconds / ($end - $start)" | bc -l
}

declare -A speeds
for ((i = 0; i < rounds; i++)); do
    for side in old new; do
        dir=$old
        [[ $side == new ]] && dir=$new
        speeds[$side]+="$(render "$dir")"$'\n'
    done
done
printf '%-44s %10s %10s\n' "median of $rounds, times real time" old new
printf '%-44s %10.1f %10.1f\n' "radplay --wav OUT.wav --seconds $seconds" \
    "$(grep . <<< "${speeds[old]}" | median)" "$(grep . <<< "${speeds[new]}" | median)"
