#!/usr/bin/env bash
# Source rules of the layout:
# - nothing outside frontends/ reads the wall clock or sleeps (the
#   benchmarks and tests, which measure and wait for host programs, aside);
# - form/ and display/ include no shell header, display/ no form header;
# - the logic includes no header of the emulated PC, the DOS platform or the
#   front ends, only the platform interface;
# - the emulated PC includes no header of the logic or of the front ends.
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
hits=$(code x '#include "(platform/(pc|dos|host)/|frontends/)' "${logic_dirs[@]}")
[[ -z "$hits" ]] || fail "the logic includes more than the platform interface:" "$hits"
hits=$(code x '#include "(shell|display|form|player|assets|common|frontends)/' platform/pc)
[[ -z "$hits" ]] || fail "the emulated PC includes the logic or a front end:" "$hits"

[[ $status == 0 ]] && echo "layout rules hold"
exit $status
