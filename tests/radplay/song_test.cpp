// The song's length and loop, worked out from the module alone: small
// modules with figures worked out by hand, and the walk held against the
// player itself tick for tick on modules of every shape.
#include "apps/radplay/song.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/fake_platform.h"
#include "player/player_internal.h"
#include "shell/program_reset.h"
#include "tests/player_module_builder.h"

namespace playertest {
namespace {

using radsong::Song;

// A pattern of nothing but one line, which is all a walk needs to read.
std::vector<TestLine> OneNote() { return {{0, {{0, Note(1, 4), 0, 0, 0}}}}; }

struct LengthCase {
    const char* name;
    TestModule module;
    uint64_t passTicks;
    bool loops;
    uint16_t loopOrder;
    uint8_t loopLine;
    uint64_t loopStartTick;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

TestModule Module(uint8_t speed, std::vector<uint8_t> orders,
                  std::map<uint8_t, std::vector<TestLine>> patterns) {
    TestModule m;
    m.flags = speed;
    m.orders = std::move(orders);
    m.patterns = std::move(patterns);
    return m;
}

// Figures by hand: an order lasts 64 lines of `speed` ticks; a line with a
// break lasts one tick more, and the next order starts at the break's line.
const LengthCase kLengthCases[] = {
    // Two orders of 64 lines at speed 6, no jump: the song ends.
    {"EndsWithoutAJump", Module(6, {0, 1}, {{0, OneNote()}, {1, OneNote()}}), 2 * 64 * 6, false, 0, 0, 0},
    // An intro, then orders 1-2 over and over.
    {"LoopsFromTheMiddle", Module(3, {0, 1, 2, 0x81}, {{0, OneNote()}, {1, OneNote()}, {2, OneNote()}}),
     3 * 64 * 3, true, 1, 0, 64 * 3},
    {"JumpsToOrderZero", Module(4, {0, 1, 0x80}, {{0, OneNote()}, {1, OneNote()}}), 2 * 64 * 4, true, 0, 0,
     0},
    // Speed 2 for lines 0-31, 5 for 32-63: 224 ticks. Coming back to order 0
    // the speed is 5, not the 3 it began with, so the loop starts with the
    // second time round.
    {"ChangesSpeed",
     Module(3, {0, 0x80}, {{0, {{0, {{0, Note(1, 4), 0, 0xF, 2}}}, {32, {{1, Note(5, 4), 0, 0xF, 5}}}}}}),
     2 * 224, true, 0, 0, 224},
    // A break on line 16 to line 8: 16 lines of 4, the break's line 5, then
    // lines 8-63 of the next order; the last order breaks on its line 0 to
    // line 0 of order 0.
    {"PatternBreaks",
     Module(4, {0, 1, 2},
            {{0, {{16, {{2, Note(3, 3), 0, 0xD, 8}}}}},
             {1, OneNote()},
             {2, {{0, {{4, 0, 0, 0xC, 40}, {5, 0, 0, 0xD, 0}, {6, 0, 0, 0xF, 9}}}}}}),
     16 * 4 + 5 + 56 * 4 + 5, false, 0, 0, 0},
    // A break on line 10 to line 3 of the next order, which the jump makes
    // the same order again: lines 3-10 of order 1 are the loop.
    {"BreakIntoAJumpLoops", Module(2, {0, 1, 0x81}, {{0, OneNote()}, {1, {{10, {{0, 0, 0, 0xD, 3}}}}}}),
     64 * 2 + (10 * 2 + 3) + (7 * 2 + 3), true, 1, 3, 64 * 2 + 10 * 2 + 3},
    // A break to a line past the new pattern's last stored line plays the
    // rest of that order empty; speed 0 makes 256-tick lines and 1-tick
    // break lines.
    {"SpeedZero", Module(0, {0, 1}, {{0, {{0, {{0, 0, 0, 0xD, 60}}}}}, {1, OneNote()}}), 1 + 4 * 256, false,
     0, 0, 0},
};

class SongLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SongLengthTest, LengthAndLoopAsWorkedOutByHand) {
    const LengthCase& c = GetParam();
    const std::vector<uint8_t> bytes = Padded(c.module.Build());
    const Song song = Song::Walk(bytes.data());
    ASSERT_TRUE(song.playable);
    EXPECT_EQ(song.passTicks, c.passTicks);
    EXPECT_EQ(song.loops, c.loops);
    if (c.loops) {
        EXPECT_EQ(song.loopOrder, c.loopOrder);
        EXPECT_EQ(song.loopLine, c.loopLine);
        EXPECT_EQ(song.loopStartTick, c.loopStartTick);
        EXPECT_EQ(song.loopTicks, c.passTicks - c.loopStartTick);
        EXPECT_EQ(song.TicksWithLoops(2), c.passTicks + 2 * song.loopTicks);
    } else {
        EXPECT_EQ(song.TicksWithLoops(2), c.passTicks) << "nothing to repeat";
    }
    EXPECT_FALSE(song.truncated);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongLengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SongTest, FiguresInMinutesAndSeconds) {
    EXPECT_EQ(radsong::FormatTicks(0), "0:00.000");
    EXPECT_EQ(radsong::FormatTicks(1600), "1:27.881");  // the program's tune: 1,600 ticks
    EXPECT_EQ(radsong::FormatTicks(18), "0:00.989");
}

TEST(SongTest, ARefusedModuleHasNoLength) {
    std::vector<uint8_t> bytes(65536, 0);
    const Song song = Song::Walk(bytes.data());
    EXPECT_FALSE(song.playable);
    EXPECT_EQ(song.passTicks, 0u);
    EXPECT_TRUE(song.lines.empty());
}

TEST(SongTest, AStartFurtherOnTakesItsOwnPassAndSpeed) {
    const TestModule m = Module(3, {0, 1, 2, 0x81}, {{0, OneNote()}, {1, OneNote()}, {2, OneNote()}});
    const std::vector<uint8_t> bytes = Padded(m.Build());
    const Song song = Song::Walk(bytes.data(), radsong::Start{2, 7});
    EXPECT_EQ(song.lines.front().order, 2);
    EXPECT_EQ(song.lines.front().speed, 7);
    EXPECT_TRUE(song.loops);
    EXPECT_EQ(song.loopOrder, 2) << "the loop now starts where play began";
    EXPECT_EQ(song.passTicks, 2u * 64 * 7);
    // A start at a jump follows it.
    EXPECT_EQ(Song::Walk(bytes.data(), radsong::Start{3, -1}).lines.front().order, 1);
}

TEST(SongTest, ChannelsAndPatternsPlayed) {
    const TestModule m = Module(3, {0, 2},
                                {{0, {{0, {{1, Note(1, 4), 0, 0, 0}, {4, 0, 0, 0xC, 10}}}}},
                                 {1, OneNote()},
                                 {2, {{0, {{8, Note(12, 2), 0, 0, 0}, {6, Note(3, 2), 0, 3, 1}}}}}});
    const std::vector<uint8_t> bytes = Padded(m.Build());
    const Song song = Song::Walk(bytes.data());
    EXPECT_EQ(song.ChannelsUsed(bytes.data()), (1u << 1) | (1u << 8)) << "a portamento target keys nothing";
    EXPECT_EQ(song.PatternsPlayed(), (1u << 0) | (1u << 2));
}

// --- The walk against the player ---------------------------------------------

// Modules of every shape: jumps forward and back, breaks to any line (some
// past the last stored one), speed changes to anything, channels above 8,
// patterns with no lines, breaks and speed changes after the last entry of
// a line would have ended it.
TestModule RandomModule(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    TestModule m;
    m.flags = static_cast<uint8_t>(pick(4) == 0 ? 0 : 1 + pick(6));
    const int orders = 1 + pick(12);
    m.orders.clear();
    for (int i = 0; i < orders; ++i) {
        if (i > 0 && pick(5) == 0) m.orders.push_back(static_cast<uint8_t>(0x80 | pick(orders)));
        else m.orders.push_back(static_cast<uint8_t>(pick(6)));
    }
    for (uint8_t n = 0; n < 6; ++n) {
        if (pick(6) == 0) continue;  // no lines stored
        std::vector<TestLine> lines;
        for (int line = pick(8); line < 64; line += 1 + pick(20)) {
            TestLine l{static_cast<uint8_t>(line), {}};
            const int entries = 1 + pick(3);
            for (int e = 0; e < entries; ++e) {
                TestEntry entry{static_cast<uint8_t>(pick(10) == 0 ? 9 + pick(7) : pick(9))};
                switch (pick(6)) {
                    case 0:
                        entry.command = 0xD;
                        entry.parameter = static_cast<uint8_t>(pick(4) == 0 ? 64 + pick(100) : pick(64));
                        break;
                    case 1:
                        entry.command = 0xF;
                        entry.parameter = static_cast<uint8_t>(pick(3) == 0 ? pick(256) : 1 + pick(5));
                        break;
                    case 2:
                        entry.note = Note(static_cast<uint8_t>(1 + pick(12)), static_cast<uint8_t>(pick(8)));
                        break;
                    default:
                        entry.command = static_cast<uint8_t>(pick(16));
                        entry.parameter = static_cast<uint8_t>(pick(256));
                        break;
                }
                l.entries.push_back(entry);
            }
            lines.push_back(l);
        }
        m.patterns[n] = lines;
    }
    return m;
}

TEST(SongWalkTest, FollowsThePlayerTickForTick) {
    std::mt19937 random(20240517);
    int loops = 0, ends = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("module " + std::to_string(round));
        const std::vector<uint8_t> bytes = Padded(RandomModule(random).Build());
        const Song song = Song::Walk(bytes.data());
        ASSERT_TRUE(song.playable);
        ASSERT_FALSE(song.truncated);
        (song.loops ? loops : ends) += 1;

        ResetPlayerState();
        fake::Reset(false);
        ASSERT_EQ(PlayerInit(bytes.data()), 1);
        uint64_t tick = 0;
        for (const radsong::PlayedLine& line : song.lines) {
            for (; tick < line.tick; ++tick) {
                ASSERT_NE(sequencerState.speedCountdown, 0) << "tick " << tick << " is no line tick";
                PlayerTick();
            }
            ASSERT_EQ(sequencerState.speedCountdown, 0) << "tick " << tick;
            ASSERT_EQ(sequencerState.orderPosition, line.order) << "tick " << tick;
            ASSERT_EQ(sequencerState.line, line.line) << "tick " << tick;
            PlayerTick();
            ++tick;
            ASSERT_EQ(sequencerState.speed, line.speed) << "tick " << tick;
        }
        for (; tick < song.passTicks; ++tick) PlayerTick();
        // The pass ends where the loop starts again, or where play went past
        // the last order entry and on at position 0.
        EXPECT_EQ(sequencerState.speedCountdown, 0);
        if (song.loops) {
            EXPECT_EQ(sequencerState.orderPosition, song.loopOrder);
            EXPECT_EQ(sequencerState.line, song.loopLine);
        }
    }
    EXPECT_GT(loops, 30);
    EXPECT_GT(ends, 30);
}

}  // namespace
}  // namespace playertest
