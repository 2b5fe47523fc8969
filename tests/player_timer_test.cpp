// The timer hook on the emulated PC: PlayerTick on every timer interrupt,
// before the system's own tick work, with interrupts disabled.
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/vectors.h"
#include "tests/player_test_support.h"

namespace playertest {
namespace {

// The tests install the timer hook, then check the interrupt vector or let emulated time pass and
// count who saw each interrupt. SetUp replaces the FM watcher's callback, so a register write
// stores a TickView, the machine's state at that moment inside PlayerTick. The song loaded makes
// one write a tick, so views_ gets one entry for each PlayerTick and its size can be compared with
// the machine's own interrupt counts.
struct TickView {
    uint32_t interruptsTaken;
    uint32_t biosTicks;
    bool interruptsEnabled;
};

class PlayerTimerTest : public PlayerTest {
 protected:
    void SetUp() override {
        PlayerTest::SetUp();
        // Must come after PlayerTest::SetUp, which sets its own callback and would otherwise
        // replace this one.
        watcher_.fmWritten = [this](const pc::FmWrite&) {
            views_.push_back({pc::TimerTicksTaken(), pc::BiosTickCount(), pc::InterruptsEnabled()});
        };
        // Speed 1 and a volume command on every line: each PlayerTick makes
        // exactly one register write.
        TestModule m;
        m.flags = 0x01;
        std::vector<TestLine> lines;
        for (uint8_t l = 0; l < 64; ++l) lines.push_back({l, {TestEntry{0, 0, 0, 0xC, l}}});
        m.patterns[0] = lines;
        ASSERT_EQ(Load(m), 1);
        // PlayerInit's register writes came through the callback too; left in, they would shift
        // every index in views_.
        views_.clear();
    }
    void RunFor(pc::Picos duration) { pc::IdleUntil(pc::Now() + duration); }

    std::vector<TickView> views_;
};

TEST_F(PlayerTimerTest, InstallSavesTheVectorAndPointsItAtTheHandler) {
    const FarPointer before = ReadInterruptVector(8);
    InstallTimerHook();
    EXPECT_TRUE(pc::InterruptsEnabled());
    EXPECT_EQ(savedTimerVector.offset, before.offset);
    EXPECT_EQ(savedTimerVector.segment, before.segment);
    const FarPointer entry = InterruptEntryAddress(TimerInterruptHandler);
    const FarPointer now = ReadInterruptVector(8);
    EXPECT_EQ(now.offset, entry.offset);
    EXPECT_EQ(now.segment, entry.segment);
    RemoveTimerHook();
    const FarPointer after = ReadInterruptVector(8);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(after.segment, before.segment);
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(PlayerTimerTest, EveryTickRunsThePlayerFirstThenTheSystemHandler) {
    InstallTimerHook();
    RunFor(2 * pc::kPicosPerSecond);
    RemoveTimerHook();
    const uint32_t taken = pc::TimerTicksTaken();
    // The standard rate is about 18.2 ticks a second, so two seconds hold about 36.4: 36 or 37
    // whole ticks.
    EXPECT_GE(taken, 36u);
    EXPECT_LE(taken, 37u);
    ASSERT_EQ(views_.size(), taken) << "one PlayerTick per interrupt";
    for (size_t i = 0; i < views_.size(); ++i) {
        // The interrupt being served is already counted when the player writes, but the system has
        // not yet done its work for it: the first view holds 1 and 0.
        EXPECT_EQ(views_[i].interruptsTaken, i + 1);
        EXPECT_EQ(views_[i].biosTicks, i) << "the system's tick work follows the player's";
        EXPECT_FALSE(views_[i].interruptsEnabled);
    }
    EXPECT_EQ(pc::BiosTickCount(), taken) << "every tick reaches the saved handler once";
}

TEST_F(PlayerTimerTest, AfterRemovalTicksReachOnlyTheSystemHandler) {
    InstallTimerHook();
    RunFor(pc::kPicosPerSecond);
    RemoveTimerHook();
    const size_t writes = views_.size();
    const uint32_t bios = pc::BiosTickCount();
    RunFor(pc::kPicosPerSecond);
    EXPECT_EQ(views_.size(), writes);
    EXPECT_GE(pc::BiosTickCount(), bios + 18);
}

TEST_F(PlayerTimerTest, RemovalPutsTheTimerBackToTheStandardRate) {
    // A program before us left channel 0 sixteen times faster.
    PortWrite(kPitCommandPort, kPitTimerCommand);
    // Low byte first, then high: a divisor of 1000h, 4096 instead of 65536, gives about 291 ticks
    // a second.
    PortWrite(kPitChannel0Port, 0x00);
    PortWrite(kPitChannel0Port, 0x10);
    InstallTimerHook();
    const uint32_t start = pc::TimerTicksTaken();
    RunFor(pc::kPicosPerSecond);
    EXPECT_GE(pc::TimerTicksTaken() - start, 290u) << "the hook leaves the rate alone";
    RemoveTimerHook();
    const uint32_t afterRemove = pc::TimerTicksTaken();
    // Ten seconds at the standard rate hold about 182 ticks; at the faster rate there would be
    // over 2900.
    RunFor(10 * pc::kPicosPerSecond);
    const uint32_t ticks = pc::TimerTicksTaken() - afterRemove;
    EXPECT_GE(ticks, 181u);
    EXPECT_LE(ticks, 183u);
}

}  // namespace
}  // namespace playertest
