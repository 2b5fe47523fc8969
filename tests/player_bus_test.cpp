// What the player puts on the emulated PC's bus.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "player/player_internal.h"
#include "tests/test_front_end.h"

namespace {

std::vector<pc::PortAccess> accesses;

// The accesses in a compact form: "W388=20" and "R388" items.
std::string Trace() {
    std::string out;
    char item[16];
    for (const pc::PortAccess& a : accesses) {
        if (a.write) std::snprintf(item, sizeof item, "W%X=%02X ", a.port, a.value);
        else std::snprintf(item, sizeof item, "R%X ", a.port);
        out += item;
    }
    return out;
}

std::string Repeat(const std::string& item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += item;
    return out;
}

class PlayerBus : public ::testing::Test {
 protected:
    void SetUp() override {
        pc::MachineReset();
        accesses.clear();
        // Attached after the reset and the clearing, so the record holds only what the test itself
        // causes.
        watcher_.portAccessed = [](const pc::PortAccess& access) { accesses.push_back(access); };
        watcher_.Attach();
    }
    testing_pc::TestFrontEnd watcher_;
};

TEST_F(PlayerBus, FmWriteWaitsWithReadsOfTheStatusPort) {
    FmWrite(0x20, 0x01);
    // One register write makes 30 accesses: the index, 6 reads, the data and 22 reads. The silence
    // test below steps through the record by that number.
    EXPECT_EQ(Trace(), "W388=20 " + Repeat("R388 ", 6) + "W389=01 " + Repeat("R388 ", 22));
    EXPECT_EQ(pc::FmRegister(0x20), 0x01);
}

TEST_F(PlayerBus, ResetTimerRateSetsChannelZeroToModeThreeAndTheFullCount) {
    ResetTimerRate();
    // 36h selects channel 0, low byte then high byte, mode 3. A count of 0 means 65536 to the
    // timer, its longest period.
    EXPECT_EQ(Trace(), "W43=36 W40=00 W40=00 ");
}

TEST_F(PlayerBus, SilenceWritesEveryRegisterFrom20hToF5hWithItsWaits) {
    PlayerSilence();
    // 20h to F5h is 245 - 32 + 1 = 214 registers. In each group of 30 the index write is at 0 and,
    // after 6 reads, the data write at 7.
    ASSERT_EQ(accesses.size(), 214u * 30u);
    for (size_t i = 0; i < 214; ++i) {
        const pc::PortAccess& index = accesses[i * 30];
        const pc::PortAccess& data = accesses[i * 30 + 7];
        EXPECT_TRUE(index.write && index.port == kFmIndexPort && index.value == kFmOperatorFlags + i) << i;
        EXPECT_TRUE(data.write && data.port == 0x389 && data.value == 0) << i;
    }
}

}  // namespace
