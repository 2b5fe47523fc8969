// Keeps the emulated PC's virtual clock in step with the wall clock: called
// at each real-time slice, it sleeps until the wall clock has reached the
// slice's moment. The first call sets where the two clocks meet.
#pragma once

#include <chrono>

#include "platform/pc/machine.h"

namespace frontend {

class Pacer {
 public:
    // Returns once the wall clock has reached virtual time at. A pacer far
    // behind (the host was busy) gives up the lost time instead of racing
    // to catch up.
    void Pace(pc::Picos at);
    // The wall clock's moment for virtual time at, for a front end that
    // waits on something of its own until then (the first call, and one far
    // behind, make it now).
    std::chrono::steady_clock::time_point Due(pc::Picos at);
    // Forgets where the clocks met: the next Pace starts afresh.
    void Restart() { started_ = false; }

 private:
    bool started_ = false;
    std::chrono::steady_clock::time_point wallBase_;
    pc::Picos virtualBase_ = 0;
};

}  // namespace frontend
