#!/usr/bin/env bash
# Renders the program's tune with the radplay of two builds in turns on one
# pinned core and prints the median speed of each, in times real time, by
# the wall clock and by CPU time.
#   bench/radplay_render.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS] [SECONDS] [CORE]
set -euo pipefail
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
rounds=${3:-9} seconds=${4:-600} core=${5:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module=$work/tune.rad
"$new/apps/radplay/radplay" --write-embedded "$module"

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Times real time of one render: by the wall clock (the file made durable
# included), and by the CPU time it took.
render() {
    local times
    times=$( { /usr/bin/time -f "%e %U %S" taskset -c "$core" "$1/apps/radplay/radplay" \
        --wav "$work/out.wav" --seconds "$seconds" "$module"; } 2>&1 >/dev/null | tail -1)
    read -r wall user sys <<< "$times"
    echo "$(echo "$seconds / $wall" | bc -l) $(echo "$seconds / ($user + $sys)" | bc -l)"
}

declare -A wall cpu
for ((i = 0; i < rounds; i++)); do
    for side in old new; do
        dir=$old
        [[ $side == new ]] && dir=$new
        read -r w c <<< "$(render "$dir")"
        wall[$side]+="$w"$'\n'
        cpu[$side]+="$c"$'\n'
    done
done
printf '%-48s %10s %10s\n' "median of $rounds, times real time" old new
printf '%-48s %10.1f %10.1f\n' "radplay --wav OUT.wav --seconds $seconds, wall" \
    "$(grep . <<< "${wall[old]}" | median)" "$(grep . <<< "${wall[new]}" | median)"
printf '%-48s %10.1f %10.1f\n' "the same, CPU time" \
    "$(grep . <<< "${cpu[old]}" | median)" "$(grep . <<< "${cpu[new]}" | median)"
