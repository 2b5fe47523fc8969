// Fuzz target over the module checker and the player.
//
// Every input is checked, then played (PlayerInit and a few thousand ticks)
// from a zero-filled 65,536-byte copy, as radplay plays any file: this must
// end and stay in bounds whatever the bytes are. An input the checker
// accepts is played once more from a copy of exactly its own length, so
// that a read of any byte outside the module is caught by the address
// sanitizer: the checker promises that the player stays inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/radplay/module_check.h"
#include "fuzz/fake_platform.h"
#include "player/player_internal.h"

namespace {

constexpr int kTicks = 2000;

void Play(const uint8_t* module) {
    ResetPlayerState();
    fake::Reset(false);
    PlayerInit(module);
    for (int i = 0; i < kTicks; ++i) {
        PlayerTick();
        if (sequencerState.line > 63) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    radcheck::ModuleInfo info;
    radcheck::Fault fault;
    bool accepted = radcheck::CheckModule(data, size, &info, &fault);
    if (size > radcheck::kMaxModuleSize) {
        if (accepted) std::abort();
        return 0;
    }
    static uint8_t padded[radcheck::kMaxModuleSize];
    std::memset(padded, 0, sizeof padded);
    if (size != 0) std::memcpy(padded, data, size);
    Play(padded);
    if (accepted) {
        std::vector<uint8_t> exact(data, data + size);
        Play(exact.data());
    }
    return 0;
}
