#!/usr/bin/env bash
# Source rules of the layout:
# - nothing outside frontends/ reads the wall clock or sleeps (the
#   benchmarks and tests, which measure and wait for host programs, aside);
# - form/ and display/ include no shell header, display/ no form header;
#   common/, the bottom of the logic, includes none of the logic's other
#   folders;
# - the logic includes no header of the emulated PC, the DOS platform or the
#   front ends, only the platform interface;
# - the emulated PC includes no header of the logic or of the front ends;
# - the emulated PC writes to no host stream (standard output or error) and
#   never ends the process: what it has to say goes to its front end;
# - nothing outside the emulated PC includes its internal headers: only
#   machine.h and front_end.h (what a front end may call and be called
#   with), cp437.h (the character set), opl2.h (the FM chip on its own) and
#   font/rom_font.h (the adapter's font) are for others.
#   check_sources.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
fail() { echo "FAIL: $1"; echo "$2" | sed 's/^/    /'; status=1; }

code() {  # source lines of the given folders, comments left out
    grep -rnE --include='*.cpp' --include='*.h' --include='*.S' "$2" "${@:3}" |
        grep -vE '^[^:]+:[0-9]+:\s*(//|\*)' || true
}

wall_clock='chrono|steady_clock|system_clock|high_resolution_clock|sleep|[^A-Za-z_.]time\(|gettimeofday|clock_gettime|SDL_Delay|SDL_GetTicks'
logic_dirs=(shell display form player assets common)
hits=$(code x "$wall_clock" platform "${logic_dirs[@]}" apps tools fuzz)
[[ -z "$hits" ]] || fail "wall clock or sleep outside frontends/:" "$hits"

hits=$(code x '#include "shell/' form display)
[[ -z "$hits" ]] || fail "form/ or display/ includes a shell header:" "$hits"
hits=$(code x '#include "form/' display)
[[ -z "$hits" ]] || fail "display/ includes a form header:" "$hits"
hits=$(code x '#include "(shell|display|form|player|assets)/' common)
[[ -z "$hits" ]] || fail "common/ includes another part of the logic:" "$hits"
hits=$(code x '#include "(platform/(pc|dos|host)/|frontends/)' "${logic_dirs[@]}")
[[ -z "$hits" ]] || fail "the logic includes more than the platform interface:" "$hits"
hits=$(code x '#include "(shell|display|form|player|assets|common|frontends)/' platform/pc)
[[ -z "$hits" ]] || fail "the emulated PC includes the logic or a front end:" "$hits"

host_streams='std(out|err|in)\b|std::(cout|cerr|clog)|\b(printf|puts|putchar|perror|fprintf|fputs|fputc|putc|vprintf|vfprintf)\s*\(|\bwrite\s*\(\s*(1|2|STDOUT_FILENO|STDERR_FILENO)\b'
hits=$(code x "$host_streams" platform/pc)
[[ -z "$hits" ]] || fail "the emulated PC writes to a host stream:" "$hits"
process_end='(^|[^.>A-Za-z0-9_])(exit|_exit|_Exit|quick_exit|abort|terminate|atexit|at_quick_exit)\s*\(|\b(raise|kill)\s*\(\s*(SIG|getpid)'
hits=$(code x "$process_end" platform/pc)
[[ -z "$hits" ]] || fail "the emulated PC ends the process:" "$hits"

pc_public='platform/pc/(machine|front_end|cp437|opl2|font/rom_font)\.h'
outside_pc=(shell display form player assets common platform/dos frontends apps tools fuzz tests bench)
hits=$(code x '#include "platform/pc/' "${outside_pc[@]}" | grep -vE "#include \"$pc_public\"" || true)
[[ -z "$hits" ]] || fail "the emulated PC's internal headers included outside it:" "$hits"

[[ $status == 0 ]] && echo "layout rules hold"
exit $status
