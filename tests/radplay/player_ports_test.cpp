// The player at the level of port and vector-table operations, on the
// stand-in platform that logs each of them.
#include <gtest/gtest.h>

#include "fuzz/fake_platform.h"
#include "player/player_internal.h"
#include "tests/player_module_builder.h"

namespace fake {

// Found by argument-dependent lookup, as Event lives in this namespace, so a log that differs
// prints as readable events. The op is printed before the switch to hex and the stream is set back
// to decimal at the end.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{op " << int(e.op) << ", " << std::hex << e.port << ", " << e.value << ", " << e.segment
              << std::dec << "}";
}

}  // namespace fake

namespace playertest {
namespace {

using fake::Event;
using fake::Op;

// Gives the 30 events of one register write: the index to base, 6 reads, the data to base + 1, 22
// reads. Both waits read base, not the data port, and the reads carry value 0.
std::vector<Event> FmWriteEvents(uint16_t base, uint8_t reg, uint8_t value) {
    std::vector<Event> e;
    e.push_back({Op::kPortWrite, base, reg, 0});
    for (int i = 0; i < 6; ++i) e.push_back({Op::kPortRead, base, 0, 0});
    e.push_back({Op::kPortWrite, static_cast<uint16_t>(base + 1), value, 0});
    for (int i = 0; i < 22; ++i) e.push_back({Op::kPortRead, base, 0, 0});
    return e;
}

class PlayerPortsTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ResetPlayerState();
        fake::Reset(true);
    }
};

TEST_F(PlayerPortsTest, RegisterWriteIsIndexWaitDataWait) {
    FmWrite(0x20, 0x5A);
    EXPECT_EQ(fake::Log(), FmWriteEvents(0x388, 0x20, 0x5A));
}

TEST_F(PlayerPortsTest, RegisterWritesGoToTheStoredPort) {
    // Set after SetUp, which would put the default port 0x388 back. The data byte is then expected
    // at 0x221.
    fmBasePort = 0x220;
    FmWrite(0xB3, 0x01);
    EXPECT_EQ(fake::Log(), FmWriteEvents(0x220, 0xB3, 0x01));
}

TEST_F(PlayerPortsTest, InstallMasksInterruptsAroundTheVectorChange) {
    fake::SetVector(8, FarPointer{0xFEA5, 0xF000});
    InstallTimerHook();
    // Read through the fake, which logs nothing here: the expected list holds a single vector
    // read, the one that yields the old handler.
    const FarPointer entry = fake::Vector(8);
    EXPECT_EQ(fake::HandlerAt(entry), &TimerInterruptHandler);
    EXPECT_EQ(fake::Log(), (std::vector<Event>{{Op::kInterruptsOff, 0, 0, 0},
                                               {Op::kReadVector, 8, 0xFEA5, 0xF000},
                                               {Op::kWriteVector, 8, entry.offset, entry.segment},
                                               {Op::kInterruptsOn, 0, 0, 0}}));
    EXPECT_EQ(savedTimerVector.offset, 0xFEA5);
    EXPECT_EQ(savedTimerVector.segment, 0xF000);
}

TEST_F(PlayerPortsTest, RemoveRestoresTheVectorAndResetsTheTimerRate) {
    fake::SetVector(8, FarPointer{0x1234, 0x5678});
    InstallTimerHook();
    // Empties the log of the install's events but leaves the vectors, so what follows is the
    // removal alone.
    fake::Reset(true);
    RemoveTimerHook();
    // The vector goes back before the timer is touched, all with interrupts off. 0x36 selects
    // timer channel 0, low byte then high byte; a count of 0 means 65536, the BIOS rate of about
    // 18.2 Hz.
    EXPECT_EQ(fake::Log(), (std::vector<Event>{{Op::kInterruptsOff, 0, 0, 0},
                                               {Op::kWriteVector, 8, 0x1234, 0x5678},
                                               {Op::kPortWrite, 0x43, 0x36, 0},
                                               {Op::kPortWrite, 0x40, 0x00, 0},
                                               {Op::kPortWrite, 0x40, 0x00, 0},
                                               {Op::kInterruptsOn, 0, 0, 0}}));
}

TEST_F(PlayerPortsTest, HandlerPlaysTheTickThenJumpsToTheSavedHandler) {
    TestModule m;
    m.patterns[0] = {{0, {{0, 0, 0, 0xC, 63}}}};
    std::vector<uint8_t> bytes = m.Build();
    // PlayerInit gets a pointer without a length, so the buffer spans the full 64 KB that a 16-bit
    // offset can reach.
    bytes.resize(65536);
    ASSERT_EQ(PlayerInit(bytes.data()), 1);
    fake::SetVector(8, FarPointer{0xFEA5, 0xF000});
    InstallTimerHook();
    fake::Reset(true);
    fake::HandlerAt(fake::Vector(8))();
    std::vector<Event> expected = FmWriteEvents(0x388, 0x43, 0x00);
    expected.push_back({Op::kChain, 0, 0xFEA5, 0xF000});
    EXPECT_EQ(fake::Log(), expected) << "no interrupt flag change, the chain last";
    EXPECT_EQ(fake::ChainCount(), 1u);
}

// An all-zero image makes PlayerInit return 0. The hook may still be installed after that: the
// tick then writes no register and passes straight on to the saved handler.
TEST_F(PlayerPortsTest, HandlerAfterARefusedModuleOnlyChains) {
    std::vector<uint8_t> bytes(65536, 0);
    ASSERT_EQ(PlayerInit(bytes.data()), 0);
    fake::SetVector(8, FarPointer{0x0100, 0x0070});
    InstallTimerHook();
    fake::Reset(true);
    TimerInterruptHandler();
    EXPECT_EQ(fake::Log(), (std::vector<Event>{{Op::kChain, 0, 0x0100, 0x0070}}));
}

}  // namespace
}  // namespace playertest
