// The few timed events of the emulated PC, in one place: each has at most
// one pending time, and the machine runs them in time order as its clock
// passes them (ties in the order of the enum). Each event's handler
// schedules its next occurrence. Internal to platform/pc.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace pc {

enum PcEvent : uint8_t {
    kEventFrameStart,     // the adapter begins a frame: preset row scan latched
    kEventRetraceStart,   // vertical retrace begins: start address latched
    kEventTimerTick,      // interval timer channel 0 reaches terminal count: IRQ 0
    kEventRealTimeSlice,  // the front end's real-time slice (only in real time)
    kEventCount
};

constexpr Picos kNever = ~static_cast<Picos>(0);

struct Scheduler {
    Picos at[kEventCount] = {kNever, kNever, kNever, kNever};
    Picos next = kNever;  // the earliest of them

    void Schedule(PcEvent event, Picos t) {
        at[event] = t;
        next = kNever;
        for (Picos a : at)
            if (a < next) next = a;
    }
    void Cancel(PcEvent event) { Schedule(event, kNever); }

    // The event due first; only meaningful while next != kNever.
    PcEvent Earliest() const {
        int e = 0;
        while (at[e] != next) ++e;
        return static_cast<PcEvent>(e);
    }
};

}  // namespace pc
