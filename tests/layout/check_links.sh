#!/usr/bin/env bash
# The libraries link what the layout says and nothing more:
# - the emulated PC (vrk_pc) names no SDL, libsoxr, libpng or libpulse in its link
#   line and leaves none of their symbols to be resolved;
# - the logic (vrk_logic) links nothing but its own assets, and what it
#   leaves undefined is only the platform interface of platform/*.h (and
#   the compiler's own memory routines; in a sanitizer build also the type
#   information its checks of calls through function pointers refer to).
#   check_links.sh NM VRK_PC_LIB "VRK_PC_LINK" VRK_LOGIC_LIB "VRK_LOGIC_LINK" VRK_ASSETS_LIB PLATFORM_DIR [SANITIZED]
set -euo pipefail
nm=$1 pc_lib=$2 pc_link=$3 logic_lib=$4 logic_link=$5 assets_lib=$6 platform_dir=$7 sanitized=${8:-OFF}
status=0
fail() { echo "FAIL: $*"; status=1; }

host_libraries='sdl|soxr|png|pulse'
if grep -qiE "$host_libraries" <<< "$pc_link"; then fail "vrk_pc links a host library: $pc_link"; fi
if [[ -n "${logic_link//vrk_assets/}" && "${logic_link//[; ]/}" != "vrk_assets" ]]; then
    fail "vrk_logic links more than its assets: $logic_link"
fi

# Symbol names without their parameter lists.
undefined() { "$nm" -u -C "$1" | sed -n 's/^ *U //p' | sed 's/(.*//' | grep . | sort -u; }
defined() { "$nm" --defined-only -C "$@" | sed -n 's/^[0-9a-fA-F]* [A-Za-z] //p' | sed 's/(.*//' | grep . | sort -u; }

host_symbols=$(undefined "$pc_lib" | grep -E '^(SDL_|soxr_|png_|pa_)' || true)
[[ -z "$host_symbols" ]] || fail "vrk_pc uses host library symbols:"$'\n'"$host_symbols"

# The platform interface: every routine declared in platform/*.h.
interface=$(sed -n 's/^[^/#].*[ *]\([A-Z][A-Za-z0-9]*\)(.*/\1/p' "$platform_dir"/*.h | sort -u)
compiler='^(mem(set|cpy|move|cmp)|__.*)$'
[[ $sanitized == ON ]] && compiler='^(mem(set|cpy|move|cmp)|__.*|vtable for __cxxabiv1::.*)$'
outside=$(comm -23 <(undefined "$logic_lib") <(defined "$logic_lib" "$assets_lib") |
          grep -vxF -f <(echo "$interface") | grep -vE "$compiler" || true)
[[ -z "$outside" ]] || fail "vrk_logic needs more than the platform interface:"$'\n'"$outside"

[[ $status == 0 ]] && echo "vrk_pc: no SDL, soxr, png or pulse; vrk_logic: the platform interface only"
exit $status
