// A fixture that runs the player on the emulated PC with every FM register
// write recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/pc/machine.h"
#include "player/player_internal.h"
#include "shell/program_reset.h"
#include "tests/player_module_builder.h"
#include "tests/test_front_end.h"

namespace playertest {

using RegWrite = std::pair<uint8_t, uint8_t>;  // register, value
using Writes = std::vector<RegWrite>;

// A byte as two hex digits and an h, as in C5h.
struct HexByte {
    uint8_t value;
};
inline std::ostream& operator<<(std::ostream& os, HexByte b) {
    const char digits[] = "0123456789ABCDEF";
    return os << digits[b.value >> 4] << digits[b.value & 0x0F] << 'h';
}

class PlayerTest : public ::testing::Test {
 protected:
    void SetUp() override {
        pc::MachineReset();
        ResetProgramState();
        watcher_.fmWritten = [this](const pc::FmWrite& write) {
            writes_.push_back({write.reg, write.value});
        };
        watcher_.Attach();
    }

    // Loads module into the fixture's buffer, runs PlayerInit and forgets
    // its writes. Returns PlayerInit's result.
    uint8_t Load(const TestModule& module) { return LoadBytes(module.Build()); }
    uint8_t LoadBytes(const std::vector<uint8_t>& bytes) {
        buffer_ = Padded(bytes);
        uint8_t result = PlayerInit(buffer_.data());
        writes_.clear();
        return result;
    }

    // Runs one tick and returns the writes it made.
    Writes Tick() {
        writes_.clear();
        PlayerTick();
        return writes_;
    }
    // Runs n ticks, returning the writes of each.
    std::vector<Writes> Ticks(int n) {
        std::vector<Writes> all;
        for (int i = 0; i < n; ++i) all.push_back(Tick());
        return all;
    }
    Writes TakeWrites() {
        Writes w = std::move(writes_);
        writes_.clear();
        return w;
    }

    std::vector<uint8_t> buffer_;
    Writes writes_;
    testing_pc::TestFrontEnd watcher_;  // every FM write into writes_
};

}  // namespace playertest
