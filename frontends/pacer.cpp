#include "frontends/pacer.h"

#include <thread>

namespace frontend {
namespace {

// Further behind the wall clock than this, the lost time is given up.
constexpr pc::Picos kGiveUpAfter = 100 * pc::kPicosPerMs;

}  // namespace

std::chrono::steady_clock::time_point Pacer::Due(pc::Picos at) {
    auto wall = std::chrono::steady_clock::now();
    if (!started_ || at < virtualBase_) {
        started_ = true;
        wallBase_ = wall;
        virtualBase_ = at;
        return wall;
    }
    auto due = wallBase_ + std::chrono::nanoseconds((at - virtualBase_) / 1000);
    if (wall > due + std::chrono::nanoseconds(kGiveUpAfter / 1000)) {
        wallBase_ = wall;
        virtualBase_ = at;
        return wall;
    }
    return due;
}

void Pacer::Pace(pc::Picos at) {
    auto due = Due(at);
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
}

}  // namespace frontend
