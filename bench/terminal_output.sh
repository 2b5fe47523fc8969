#!/usr/bin/env bash
# The terminal run's output and CPU use, in tmux (an 80x25 pane): bytes the
# program sends per second while it waits at the position menu with its
# tune playing, bytes per second while the form glides up to the position's
# questions and while the screen fades, and the share of one core it takes
# at the menu.
#
#   bench/terminal_output.sh [BUILD_DIR] [SECONDS] [COLOURS]
#
# The pane's output is recorded with tmux's pipe-pane. COLOURS is 16 (the
# default, as tmux's TERM=screen says), 256 or 24bit. Sound goes to SDL's
# disk driver, so the whole audio path runs.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
case ${3:-16} in
  16) colours="TERM=screen COLORTERM=" ;;
  256) colours="TERM=screen-256color COLORTERM=" ;;
  24bit) colours="TERM=screen-256color COLORTERM=truecolor" ;;
  *) echo "colours: 16, 256 or 24bit" >&2; exit 1 ;;
esac
app=$build/vrkapp
[ -x "$app" ] || { echo "no $app: build first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

work=$(mktemp -d)
tmux="tmux -S $work/sock -f /dev/null"
trap '$tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cat >"$work/run.sh" <<SCRIPT
cd "$work"
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null LC_ALL=C.UTF-8 $colours
sh -c 'echo \$\$ >pid; exec "$app" --terminal'
exec sleep 600
SCRIPT
$tmux new-session -d -s app -x 80 -y 25 "sh $work/run.sh"
$tmux pipe-pane -o -t app "cat >$work/out.bin"
size() { stat -c %s "$work/out.bin"; }
now() { date +%s.%N; }
sleep 1
pid=$(cat "$work/pid")
$tmux send-keys -t app x
sleep 2
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' /proc/"$pid"/stat; }
c0=$(cpu); b0=$(size); t0=$(now)
sleep "$seconds"
c1=$(cpu); b1=$(size); t1=$(now)
# Supplier, its 18 common fields empty: the last Enter starts the glide,
# 221 frames.
$tmux send-keys -t app Enter
sleep 0.5
for i in $(seq 1 17); do $tmux send-keys -t app Enter; sleep 0.05; done
sleep 0.5
b2=$(size); t2=$(now)
$tmux send-keys -t app Enter
sleep 3.2
b3=$(size); t3=$(now)
# Supplier's 9 questions: the last Enter writes the file and starts the
# fade, 64 frames.
for i in $(seq 1 8); do $tmux send-keys -t app Enter; sleep 0.05; done
sleep 0.5
b4=$(size); t4=$(now)
$tmux send-keys -t app Enter
sleep 1
b5=$(size); t5=$(now)
kill -TERM "$pid" 2>/dev/null || true
awk -v c0="$c0" -v c1="$c1" -v t="$ticks" -v b0="$b0" -v b1="$b1" -v b2="$b2" -v b3="$b3" \
    -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v b4="$b4" -v b5="$b5" -v t4="$t4" -v t5="$t5" 'BEGIN {
  printf "menu:   %.0f bytes/s, %.2f%% of one core over %.1f s\n", (b1 - b0) / (t1 - t0), 100 * (c1 - c0) / t / (t1 - t0), t1 - t0
  printf "scroll: %.0f bytes/s over %.1f s (%d bytes)\n", (b3 - b2) / (t3 - t2), t3 - t2, b3 - b2
  printf "fade:   %.0f bytes/s over %.1f s (%d bytes, with the end of the run)\n", (b5 - b4) / (t5 - t4), t5 - t4, b5 - b4
}'
