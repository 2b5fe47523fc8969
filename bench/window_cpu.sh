#!/usr/bin/env bash
# Host CPU use of whole window runs, state by state, with the presented
# frames of the scroll and the fade.
#
#   bench/window_cpu.sh [BUILD_DIR [SECONDS]] [--compare OTHER_BUILD_DIR]
#                       [--rounds N] [--core N] [--logs DIR] [--pulse] [--toggles]
#
# Each run goes through the program as a user would, on a virtual X display
# (Xvfb) with Mesa's software renderer, the program pinned to one core and
# the keys typed with xdotool: the title screen, the position menu, the form
# waiting for an answer (cursor blinking), the 13-row scroll, the form again
# after it, and the fade. CPU use comes from /proc/PID/stat (user + system)
# and is given as a share of one core: over SECONDS (default 10) for each
# waiting state, over the scroll's 221 frames and the fade's 64 frames
# (3.15 s and 0.91 s at 70.09 Hz) after the key that starts them (the fade up to the run's end, when that comes first).
#
# Frames: a small preloaded library stamps every picture the program hands
# to the display (SDL_RenderPresent, SDL_UpdateWindowSurface*), so any build
# can be counted; "presents" is how many fell in the scroll's time span.
# A build that knows VRK_PRESENT_LOG also logs each presented frame's
# adapter frame number, start address, preset row and palette changes; from
# that the scroll's scan-line steps and the fade's steps presented, and any
# step skipped, are counted exactly.
#
# With --compare the other build runs too, alternating, N rounds each
# (--rounds, default 1); the table gives medians. --logs keeps each run's
# stamps and present log in DIR (with --pulse also the sound's log, the
# recording and its clock, and the comparison). Sound goes to SDL's disk
# driver, so the whole audio path runs. Needs Xvfb, xdotool and a C compiler.
#
# --pulse plays the sound to a real-time sound server instead: a PulseAudio
# server of the script's own with a null sink (48 kHz, mono), on Xvfb's
# core. The sink's monitor is recorded through each run, with the wall
# clock of every piece read, and compared piece by piece (100 ms) with the
# build's headless recording of the tune (bench/sound_match.cpp) from the
# first sound to the key that starts the fade: drop-outs (pieces found
# nowhere in the recording), skips (pieces found at another offset than the
# one before, and how much they skipped) and the drift of the offset. Each
# round also gives each build a short run for the latency: in the form's
# Area Code field (room for three characters) ten more keys are typed,
# half a second apart, each refused with a beep; the time from the key to
# the beep's first millisecond in the monitor is the latency (the server's
# sink plays a few milliseconds after it mixes). A build that knows
# VRK_SOUND_LOG also tells how often its sound ran dry and was cut. The
# server's own CPU use at the title is shown too. Needs pulseaudio and
# pulseaudio-utils (pactl), and libpulse-dev for the recorder.
#
# --toggles presses Alt+Enter twice in the form (after measuring it) and
# twice during the scroll (a second and two seconds into it): the window
# goes full screen and back.
set -euo pipefail

build=build
compare=()
seconds=10
rounds=1
core=$(( $(nproc) - 1 ))
positional=0
while [ $# -gt 0 ]; do
  case $1 in
    --compare) compare+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --pulse) pulse=1; shift ;;
    --toggles) toggles=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "window_cpu.sh: unknown option $1" >&2; exit 2 ;;
    *) case $positional in 0) build=$1 ;; 1) seconds=$1 ;;
         *) echo "window_cpu.sh: too many arguments" >&2; exit 2 ;; esac
       positional=$((positional + 1)); shift ;;
  esac
done
builds=("$build" "${compare[@]}")
for i in "${!builds[@]}"; do
  b=${builds[$i]}
  [ -x "$b/vrkapp" ] || { echo "no $b/vrkapp: build first" >&2; exit 1; }
  paths[$i]=$(cd "$b" && pwd)  # the runs start elsewhere
done
for tool in Xvfb xdotool taskset cc; do
  command -v $tool >/dev/null || { echo "window_cpu.sh: needs $tool" >&2; exit 1; }
done
if [ -n "${pulse:-}" ]; then
  for tool in pulseaudio pactl; do
    command -v $tool >/dev/null ||
      { echo "window_cpu.sh: --pulse needs $tool (apt-get install pulseaudio pulseaudio-utils)" >&2; exit 1; }
  done
  [ -f /usr/include/pulse/simple.h ] ||
    { echo "window_cpu.sh: --pulse needs libpulse-dev for its recorder" >&2; exit 1; }
  for b in "${paths[@]}"; do
    [ -x "$b/bench/sound_match" ] && { matcher=$b/bench/sound_match; break; }
  done
  [ -n "${matcher:-}" ] || { echo "window_cpu.sh: --pulse needs bench/sound_match in one of the builds" >&2; exit 1; }
fi
xcore=$(( core > 0 ? core - 1 : 1 ))

work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "${recorder:-}" ] && kill "$recorder" 2>/dev/null || true
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The stamp library: one line of wall-clock time per presented picture.
cat >"$work/stamp.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static void stamp(void) {
    static FILE* log;
    if (!log) {
        const char* path = getenv("VRK_STAMP_LOG");
        if (!path || !(log = fopen(path, "w"))) return;
        setvbuf(log, NULL, _IOLBF, 0);
    }
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    fprintf(log, "%ld.%09ld\n", (long)t.tv_sec, t.tv_nsec);
}
#define FORWARD(ret, name, params, args)                       \
    ret name params {                                           \
        static ret (*real) params;                              \
        if (!real) real = (ret (*) params)dlsym(RTLD_NEXT, #name); \
        stamp();                                                \
        return real args;                                       \
    }
FORWARD(void, SDL_RenderPresent, (void* r), (r))
FORWARD(int, SDL_UpdateWindowSurface, (void* w), (w))
FORWARD(int, SDL_UpdateWindowSurfaceRects, (void* w, const void* rects, int n), (w, rects, n))
C
cc -shared -fPIC -O2 -o "$work/stamp.so" "$work/stamp.c" -ldl

# The virtual display, on a core of its own.
taskset -c "$xcore" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null

if [ -n "${pulse:-}" ]; then
  # The sound server, alone on its configuration: nothing of the user's.
  mkdir -p "$work/pulse"
  (export HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse PULSE_RUNTIME_PATH=$work/pulse/run \
          PULSE_STATE_PATH=$work/pulse/state
   exec taskset -c "$xcore" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
     --log-target=file:"$work/pulse/log" \
     --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
     --load="module-null-sink sink_name=bench rate=48000 channels=1") &
  server=$!
  export PULSE_SERVER=unix:$work/pulse/native SDL_AUDIODRIVER=pulseaudio
  unset SDL_DISKAUDIOFILE
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "window_cpu.sh: the sound server did not start: $(tail -n 3 "$work/pulse/log")" >&2; exit 1; }
  # The recorder: the monitor's samples, and at each read how many came
  # so far, the wall clock and the recording's latency.
  cat >"$work/recorder.c" <<'C'
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
static volatile sig_atomic_t stop;
static void on_signal(int s) { (void)s; stop = 1; }
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    pa_sample_spec format = {PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, 480};  /* 5 ms a read */
    int error;
    pa_simple* s = pa_simple_new(NULL, "window_cpu.sh", PA_STREAM_RECORD, argv[1], "monitor", &format, NULL, &attr, &error);
    if (!s) { fprintf(stderr, "recorder: %s\n", pa_strerror(error)); return 1; }
    signal(SIGTERM, on_signal);
    FILE* raw = fopen(argv[2], "wb");
    FILE* clock = fopen(argv[3], "w");
    short buffer[240];
    unsigned long long total = 0;
    while (!stop && pa_simple_read(s, buffer, sizeof buffer, &error) == 0) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        pa_usec_t latency = pa_simple_get_latency(s, &error);
        fwrite(buffer, sizeof buffer, 1, raw);
        total += 240;
        fprintf(clock, "%llu %ld.%09ld %llu\n", total, (long)t.tv_sec, t.tv_nsec, (unsigned long long)latency);
    }
    fclose(raw);
    fclose(clock);
    pa_simple_free(s);
    return 0;
}
C
  cc -O2 -o "$work/recorder" "$work/recorder.c" -lpulse-simple -lpulse
  # Each build's headless recording of the tune: the title for long
  # enough, at the sink's rate.
  printf 'x' >"$work/title.key"
  for i in "${!builds[@]}"; do
    (cd "$work" && "${paths[$i]}/vrkapp" --headless --keys "$work/title.key" --key-delay 150000 \
       --wav "$work/reference-$i.wav" --rate 48000 >/dev/null 2>&1) || true
    [ -s "$work/reference-$i.wav" ] || { echo "window_cpu.sh: no headless recording from ${builds[$i]}" >&2; exit 1; }
  done
fi

ticks=$(getconf CLK_TCK)
now() { date +%s.%N; }
cpu() {
  if [ ! -r /proc/"$pid"/stat ]; then
    echo "window_cpu.sh: the program ended early (measuring ${stage:-?}): $(grep -v CRITICAL "$work/stderr" | tail -n 5) $(tail -c 300 "$work/stdout")" >&2
    exit 1
  fi
  awk '{print $14 + $15}' /proc/"$pid"/stat
}
# share NAME BEFORE_CPU START_TIME: the share of one core since then.
share() {
  local after end; after=$(cpu); end=$(now)
  awk -v a="$after" -v b="$2" -v t="$ticks" -v s="$3" -v e="$end" -v n="$1" \
    'BEGIN { printf "%s %.2f\n", n, 100 * (a - b) / t / (e - s) }' >>"$result"
}
# follow NAME BEFORE_CPU START_TIME SECONDS: the share of one core from then
# over SECONDS, or up to the last look before the program ended (the fade
# ends the run the moment it is over).
follow() {
  local a=$2 e=$3 v t until
  until=$(awk -v s="$3" -v d="$4" 'BEGIN { printf "%.6f", s + d }')
  while :; do
    t=$(now)
    v=$(awk '{print $14 + $15}' /proc/"$pid"/stat 2>/dev/null) || break
    a=$v e=$t
    awk -v t="$t" -v u="$until" 'BEGIN { exit !(t < u) }' || break
    sleep 0.05
  done
  awk -v a="$a" -v b="$2" -v tk="$ticks" -v s="$3" -v e="$e" -v n="$1" \
    'BEGIN { printf "%s %.2f\n", n, (e > s ? 100 * (a - b) / tk / (e - s) : 0) }' >>"$result"
}
measure() {  # NAME SECONDS
  stage=$1
  local b s sb; b=$(cpu); s=$(now)
  [ -n "${pulse:-}" ] && sb=$(awk '{print $14 + $15}' /proc/"$server"/stat)
  sleep "$2"; share "$1" "$b" "$s"
  if [ -n "${pulse:-}" ] && [ "$1" = title ]; then
    awk -v a="$(awk '{print $14 + $15}' /proc/"$server"/stat)" -v b="$sb" -v t="$ticks" -v s="$s" -v e="$(now)" \
      'BEGIN { printf "server-title %.2f\n", 100 * (a - b) / t / (e - s) }' >>"$result"
  fi
}
keys() { xdotool key --delay 40 "$@"; }

start_recorder() {  # NAME: into $work/NAME.raw and NAME.clock
  rm -f "$work/$1.raw" "$work/$1.clock"
  "$work/recorder" bench.monitor "$work/$1.raw" "$work/$1.clock" &
  recorder=$!
  for _ in $(seq 50); do [ -s "$work/$1.clock" ] && break; sleep 0.05; done
}
stop_recorder() {
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  recorder=
}
toggle() { xdotool key alt+Return; }

run_once() {  # BUILD RESULT_FILE REFERENCE
  local app=$1/vrkapp
  result=$2
  : >"$result"
  mkdir -p "$work/run"
  rm -f "$work/run/vRK-new.app" "$work/stamps" "$work/presents" "$work/sound"
  [ -n "${pulse:-}" ] && start_recorder capture
  (cd "$work/run" && VRK_STAMP_LOG="$work/stamps" VRK_PRESENT_LOG="$work/presents" VRK_SOUND_LOG="$work/sound" \
     LD_PRELOAD="$work/stamp.so" exec taskset -c "$core" "$app" >"$work/stdout" 2>"$work/stderr") &
  pid=$!
  timeout 30 xdotool search --sync --pid "$pid" >"$work/window" 2>/dev/null ||
    { echo "window_cpu.sh: no window from $app: $(cat "$work/stderr")" >&2; exit 1; }
  xdotool windowfocus --sync "$(head -n1 "$work/window")" 2>/dev/null || true
  # What draws: Mesa's software OpenGL, or no OpenGL at all.
  if grep -q -E 'swrast|llvmpipe|libgallium' /proc/"$pid"/maps; then echo "renderer mesa-software-gl" >>"$result"
  elif grep -q -E 'libGL|libEGL' /proc/"$pid"/maps; then echo "renderer other-gl" >>"$result"
  else echo "renderer no-gl" >>"$result"; fi
  sleep 2
  measure title "$seconds"
  keys x; sleep 1
  measure menu "$seconds"
  keys Down Return; sleep 1
  measure form "$seconds"
  if [ -n "${toggles:-}" ]; then
    stage="Alt+Enter in the form"
    toggle; sleep 1; toggle; sleep 1
  fi
  stage="typing the common answers"
  for _ in $(seq 17); do keys a Return; done
  keys a
  sleep 0.3
  local b s; b=$(cpu); s=$(now)
  keys Return
  local scrollStart; scrollStart=$(now)
  if [ -n "${toggles:-}" ]; then
    sleep 1; toggle; sleep 1; toggle; sleep 1.153
  else
    sleep 3.153
  fi
  share scroll "$b" "$s"
  sleep 0.5
  measure form-after-scroll "$seconds"
  stage="typing the position's answers"
  for _ in $(seq 6); do keys 1 Return; done
  keys 1
  sleep 0.3
  b=$(cpu); s=$(now)
  local fadeAt; fadeAt=$(now)
  keys Return
  follow fade "$b" "$s" 0.913
  local code=0
  wait "$pid" || code=$?
  echo "exit $code" >>"$result"
  [ -f "$work/run/vRK-new.app" ] && echo "file $(stat -c %s "$work/run/vRK-new.app")" >>"$result"
  awk -v s="$scrollStart" '$1 > s && $1 <= s + 3.2 { n++ } END { print "presents", n + 0 }' \
    "$work/stamps" >>"$result"
  if [ -n "${pulse:-}" ]; then
    stop_recorder
    "$matcher" "$3" "$work/capture.raw" --raw 48000 --clock "$work/capture.clock" --until "$fadeAt" \
      >"$work/match" 2>&1 || true
    grep -E '^(drop-out|skip) ' "$work/match" | sed 's/^/  /' >"$work/match-lines" || true
    awk '$1 ~ /^(dropouts|skips|skipped-ms|drift-ms)$/ { print }
         $1 == "compared" { print "compared-s", $2 }' "$work/match" >>"$result"
    if [ -s "$work/sound" ]; then
      tail -n 1 "$work/sound" | sed -n 's/.*dry \([0-9]*\), cuts \([0-9]*\).*/dry \1\ncuts \2/p' >>"$result"
    fi
  fi
  if [ -s "$work/presents" ]; then
    # Lines: frame, start address, preset row, sum of the DAC's colours.
    # The scroll shows the page's scan lines 1-208 at its top, one a frame;
    # each one presented is a step, the others were skipped. The fade then
    # lowers the colours one step a frame; no colour is above 63, so 63 of
    # its 64 frames change the picture, the last one being black. A step
    # shown two frames after the one before was held by the program (a
    # timer tick over the retrace it waited for), not skipped: a skipped
    # step would be missing from the steps shown.
    awk '{ pos = int($2 / 80) * 16 + $3 }
         !scrolled && pos >= 1 && pos <= 208 && !(pos in seen) { seen[pos] = 1; steps++ }
         !scrolled && pos == 208 { scrolled = 1; dac = $4 }
         scrolled && !black && $4 < dac {
           fade++; if (fadeFrame && $1 != fadeFrame + 1) gaps++
           fadeFrame = $1; dac = $4; if (dac == 0) black = 1 }
         END { printf "scroll-steps %d\nscroll-skipped %d\nfade-steps %d\nfade-gaps %d\n",
               steps, 208 - steps, fade, gaps }' "$work/presents" >>"$result"
  fi
}

# The latency: ten refused keys in the Area Code field, each a beep.
latency_once() {  # BUILD RESULT_FILE REFERENCE
  local app=$1/vrkapp
  mkdir -p "$work/run"
  rm -f "$work/keytimes"
  start_recorder beeps
  (cd "$work/run" && exec taskset -c "$core" "$app" >/dev/null 2>"$work/stderr") &
  pid=$!
  timeout 30 xdotool search --sync --pid "$pid" >"$work/window" 2>/dev/null ||
    { echo "window_cpu.sh: no window from $app: $(cat "$work/stderr")" >&2; exit 1; }
  xdotool windowfocus --sync "$(head -n1 "$work/window")" 2>/dev/null || true
  sleep 2
  keys x; sleep 1
  keys Down Return; sleep 1
  for _ in 1 2 3 4; do keys a Return; done
  keys a a a; sleep 1
  for _ in $(seq 10); do now >>"$work/keytimes"; xdotool key a; sleep 0.5; done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  stop_recorder
  "$matcher" "$3" "$work/beeps.raw" --raw 48000 --clock "$work/beeps.clock" --onsets >"$work/onsets" 2>&1 || true
  # Each key with the first beep after it (and before the next key).
  awk 'NR == FNR { key[++k] = $1; next }
       $1 == "onset" { t = $2; for (i = k; i >= 1; --i) if (key[i] < t) break
                       if (i >= 1 && !(i in seen) && (i == k || t < key[i + 1])) { seen[i] = 1; print 1000 * (t - key[i]) } }' \
    "$work/keytimes" "$work/onsets" | sort -n >"$work/latencies"
  awk '{ v[NR] = $1 } END { if (NR) printf "latency-median %.1f\nlatency-max %.1f\nlatency-beeps %d\n", v[int((NR + 1) / 2)], v[NR], NR }' \
    "$work/latencies" >>"$2"
}

for round in $(seq "$rounds"); do
  for i in "${!builds[@]}"; do
    run_once "${paths[$i]}" "$work/result-$i-$round" "$work/reference-$i.wav"
    [ -n "${pulse:-}" ] && latency_once "${paths[$i]}" "$work/result-$i-$round" "$work/reference-$i.wav"
    if [ -n "${logs:-}" ]; then
      mkdir -p "$logs"
      cp "$work/stamps" "$logs/stamps-$i-$round" 2>/dev/null || true
      cp "$work/presents" "$logs/presents-$i-$round" 2>/dev/null || true
      cp "$work/sound" "$logs/sound-$i-$round" 2>/dev/null || true
      cp "$work/match" "$logs/match-$i-$round" 2>/dev/null || true
      cp "$work/capture.raw" "$logs/capture-$i-$round.raw" 2>/dev/null || true
      cp "$work/capture.clock" "$logs/capture-$i-$round.clock" 2>/dev/null || true
    fi
    echo "round $round ${builds[$i]}: $(tr '\n' ' ' <"$work/result-$i-$round")" >&2
    [ -n "${pulse:-}" ] && [ -s "$work/match-lines" ] && cat "$work/match-lines" >&2
  done
done

# The table: one column per build, medians over the rounds.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
total() { awk '{ s += $1 } END { print NR ? s : "n/a" }'; }
largest() { sort -n | awk 'END { print NR ? $1 : "n/a" }'; }
printf '%-28s' "share of one core (%)"
for b in "${builds[@]}"; do printf ' %22s' "$b"; done
printf '\n'
keys_shown=(title menu form scroll form-after-scroll fade presents scroll-steps scroll-skipped fade-steps fade-gaps exit file)
[ -n "${pulse:-}" ] && keys_shown+=(server-title compared-s dropouts skips skipped-ms drift-ms dry cuts latency-median latency-max latency-beeps)
for key in "${keys_shown[@]}"; do
  case $key in presents) printf '%-28s' "presents during the scroll" ;;
    scroll-steps) printf '%-28s' "scroll steps shown (of 208)" ;;
    scroll-skipped) printf '%-28s' "scroll steps skipped" ;;
    fade-steps) printf '%-28s' "fade steps shown (of 63)" ;;
    fade-gaps) printf '%-28s' "fade steps held a frame" ;;
    exit) printf '%-28s' "exit code" ;;
    file) printf '%-28s' "vRK-new.app bytes" ;;
    server-title) printf '%-28s' "sound server at the title" ;;
    compared-s) printf '%-28s' "sound compared (s)" ;;
    dropouts) printf '%-28s' "sound drop-outs, all runs" ;;
    skips) printf '%-28s' "sound skips, all runs" ;;
    skipped-ms) printf '%-28s' "sound skipped (ms), all" ;;
    drift-ms) printf '%-28s' "sound drift (ms)" ;;
    dry) printf '%-28s' "ran dry (own count), all" ;;
    cuts) printf '%-28s' "cut (own count), all" ;;
    latency-median) printf '%-28s' "key to beep, median (ms)" ;;
    latency-max) printf '%-28s' "key to beep, largest (ms)" ;;  # over all rounds
    latency-beeps) printf '%-28s' "beeps heard (of 10)" ;;
    *) printf '%-28s' "$key" ;;
  esac
  case $key in
    dropouts|skips|skipped-ms|dry|cuts) combine=total ;;  # every round counts
    latency-max) combine=largest ;;
    *) combine=median ;;
  esac
  for i in "${!builds[@]}"; do
    printf ' %22s' "$(cat "$work"/result-"$i"-* | awk -v k="$key" '$1 == k { print $2 }' | $combine)"
  done
  printf '\n'
done
echo "pinned to core $core (Xvfb on core $xcore), $seconds s per waiting state, $rounds round(s); medians, or as the row says"
[ -n "${pulse:-}" ] && echo "sound to a PulseAudio null sink (48 kHz, mono) on core $xcore, its monitor recorded"
[ -n "${toggles:-}" ] && echo "Alt+Enter twice in the form and twice in the scroll"
for i in "${!builds[@]}"; do
  echo "${builds[$i]} draws with: $(cat "$work"/result-"$i"-* | awk '$1 == "renderer" { print $2; exit }')"
done
