// The devices' clocks against the virtual clock. Every device of the
// emulated PC counts in cycles of its own crystal; the machine counts in
// picoseconds. These two conversions are the only place where one becomes
// the other. Internal to platform/pc.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace pc {

// A clock of hz / divider cycles a second.
struct DeviceClock {
    uint64_t hz;
    uint64_t divider;
};

constexpr DeviceClock kPitClock = {1193182, 1};                           // interval timer input
constexpr DeviceClock kDotClock = {28322000, 1};                          // the adapter's 720-dot modes
constexpr DeviceClock kSampleClock = {kChipClockHz, kChipSampleDivider};  // FM chip samples

// Whole cycles of clock completed t picoseconds after its start.
inline uint64_t CyclesAt(Picos t, DeviceClock clock) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * clock.hz /
                                 (static_cast<unsigned __int128>(clock.divider) * kPicosPerSecond));
}

// The first picosecond at which cycles cycles of clock have completed.
inline Picos TimeOfCycles(uint64_t cycles, DeviceClock clock) {
    unsigned __int128 p = static_cast<unsigned __int128>(cycles) * clock.divider * kPicosPerSecond;
    return static_cast<Picos>((p + clock.hz - 1) / clock.hz);
}

}  // namespace pc
