#!/usr/bin/env bash
# The terminal run's output and CPU use, in tmux (an 80x25 pane), state by
# state: while it waits at the position menu with its tune playing, while
# it waits in the form's first field, while the form glides up to the
# position's questions, and while the screen fades at the end. Each state
# gives the bytes the program sent (per second and in all) and the share of
# one core it took.
#
#   bench/terminal_output.sh [BUILD_DIR] [SECONDS] [COLOURS]
#
# SECONDS is how long the menu and the form are watched. The pane's output
# is recorded with tmux's pipe-pane. COLOURS is 16 (the default, as tmux's
# TERM=screen says), 256 or 24bit. Sound goes to SDL's disk driver, so the
# whole audio path runs.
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
ticks=$(getconf CLK_TCK)
parent=$(awk '{print $4}' /proc/"$pid"/stat)
# The program's CPU time; once it has ended, as its parent's children's.
cpu() { awk '{print $14 + $15}' /proc/"$pid"/stat 2>/dev/null || awk '{print $16 + $17}' /proc/"$parent"/stat; }
marks=()
mark() { marks+=("$(size) $(now) $(cpu)"); }
$tmux send-keys -t app x
sleep 2
mark                                   # the menu
sleep "$seconds"
mark
# Supplier: the form, waiting in its first field.
$tmux send-keys -t app Enter
sleep 1
mark
sleep "$seconds"
mark
# Its 18 common fields empty: the last Enter starts the glide, 221 frames.
for i in $(seq 1 17); do $tmux send-keys -t app Enter; sleep 0.05; done
sleep 0.5
mark
$tmux send-keys -t app Enter
sleep 3.2
mark
# Supplier's 9 questions: the last Enter writes the file and starts the
# fade, 64 frames, and the run ends.
for i in $(seq 1 8); do $tmux send-keys -t app Enter; sleep 0.05; done
sleep 0.5
mark
$tmux send-keys -t app Enter
sleep 1
mark
kill -TERM "$pid" 2>/dev/null || true
printf '%s\n' "${marks[@]}" | awk -v t="$ticks" '
{ b[NR] = $1; s[NR] = $2; c[NR] = $3 }
END {
  split("menu form glide fade", name, " ")
  for (i = 1; i <= 4; i++) {
    j = 2 * i - 1; k = j + 1
    d = s[k] - s[j]
    printf "%-6s %7.0f bytes/s %8d bytes %6.2f%% of one core over %.1f s\n", name[i] ":", (b[k] - b[j]) / d, b[k] - b[j], 100 * (c[k] - c[j]) / t / d, d
  }
}'
