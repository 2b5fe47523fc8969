#!/usr/bin/env bash
# Host CPU use of the window run while the program waits at the position
# menu with its tune playing: share of one core over a measured stretch.
#
#   bench/window_cpu.sh [BUILD_DIR] [SECONDS]
#
# Needs a display; without one it starts Xvfb (Debian's xvfb) and presses the
# title screen's key with xdotool. Sound goes to SDL's disk driver, so the
# whole audio path runs.
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
app=$build/vrkapp
[ -x "$app" ] || { echo "no $app: build first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:77
  sleep 1
fi

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
"$app" >/dev/null &
pid=$!
sleep 2
if command -v xdotool >/dev/null; then
  xdotool search --sync --pid "$pid" windowactivate --sync >/dev/null 2>&1 || true
  xdotool key x || true   # title screen -> menu
fi
sleep 2
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/"$pid"/stat; }
before=$(cpu)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu)
end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true
awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$start" -v e="$end" \
  'BEGIN { printf "window run waiting at the menu: %.2f%% of one core over %.1f s\n", 100 * (a - b) / t / (e - s), e - s }'
