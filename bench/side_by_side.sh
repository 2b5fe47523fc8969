#!/usr/bin/env bash
# Runs the benchmarks of two builds in turns on one pinned core and prints
# the median of each: headless speed without and with sound, OPL2 speed.
#   bench/side_by_side.sh OLD_BUILD_DIR NEW_BUILD_DIR [RUNS] [CORE]
set -euo pipefail
old=$1 new=$2 runs=${3:-15} core=${4:-5}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
speed() { sed -n 's/.*: \([0-9.]*\)x real time.*/\1/p'; }                       # headless_bench
busy() { sed -n 's/^busy.*median *\([0-9.]*\)x.*/\1/p'; }                      # opl2_bench
light() { sed -n 's/^light.*median *\([0-9.]*\)x.*/\1/p'; }

declare -A samples
for ((i = 0; i < runs; i++)); do
    for side in old new; do
        dir=$old
        [[ $side == new ]] && dir=$new
        samples[$side-quiet]+="$(taskset -c "$core" "$dir/bench/headless_bench" | speed)"$'\n'
        samples[$side-sound]+="$(taskset -c "$core" "$dir/bench/headless_bench" --sound | speed)"$'\n'
        if ((i < (runs + 2) / 3)); then
            out=$(taskset -c "$core" "$dir/bench/opl2_bench")
            samples[$side-busy]+="$(busy <<< "$out")"$'\n'
            samples[$side-light]+="$(light <<< "$out")"$'\n'
        fi
    done
done
printf '%-34s %10s %10s\n' "median, times real time" old new
for key in quiet:"headless_bench" sound:"headless_bench --sound" busy:"opl2_bench busy" light:"opl2_bench light"; do
    k=${key%%:*}
    printf '%-34s %10s %10s\n' "${key#*:}" \
        "$(grep . <<< "${samples[old-$k]}" | median)" "$(grep . <<< "${samples[new-$k]}" | median)"
done
