// The sequencer: line and countdown ticks, pattern breaks and the order
// list. Each line under test carries a marker: command C on channel 0 with
// the marker as volume, so the tick on which a line is played shows as a
// write of 63 - marker to the carrier level register 43h.
#include "tests/player_test_support.h"

namespace playertest {
namespace {

// Builds small modules whose lines carry numbered markers, runs them tick by tick and compares
// which marker was played on which tick. Run gathers the markers from the register writes and
// keeps a tick count across calls, so expected ticks count from the load. A line is played when
// speedCountdown is 0, which then starts again from the speed; the ticks until it is back at 0 run
// the effects. Many tests use speed 1, where a line is one tick and an order without breaks is 64
// ticks.
TestEntry Mark(uint8_t marker) { return TestEntry{0, 0, 0, 0xC, marker}; }
// Sits on channel 1, so it can share a line with a marker; the parameter is the line at which the
// next order starts.
TestEntry Break(uint8_t line) { return TestEntry{1, 0, 0, 0xD, line}; }
TestEntry Speed(uint8_t speed) { return TestEntry{2, 0, 0, 0xF, speed}; }

struct Played {
    int tick;
    int marker;
    // Lets EXPECT_EQ compare whole vectors of Played.
    bool operator==(const Played&) const = default;
};

// GoogleTest prints the elements of a failed vector comparison with this operator.
std::ostream& operator<<(std::ostream& os, const Played& p) {
    return os << "{tick " << p.tick << ", marker " << p.marker << "}";
}

class PlayerSequencerTest : public PlayerTest {
 protected:
    // Runs n ticks and lists the markers played, with their tick numbers
    // counted from 0.
    std::vector<Played> Run(int n) {
        std::vector<Played> played;
        for (int t = 0; t < n; ++t) {
            for (const RegWrite& w : Tick()) {
                // The subtraction gives the marker only while bits 7-6 of the level are 0. A
                // volume slide on channel 0 would also write this register and be listed as
                // markers, so tests that use Run keep slides off that channel.
                if (w.first == 0x43) played.push_back({ticksRun_ + t, 63 - w.second});
            }
        }
        // Moved on only after the loop, because ticksRun_ + t above needs the count at the start
        // of the call. Ticks run by calling Tick directly are not counted.
        ticksRun_ += n;
        return played;
    }
    int ticksRun_ = 0;
};

TEST_F(PlayerSequencerTest, FirstTickPlaysLineZeroOfTheFirstOrder) {
    TestModule m;
    m.orders = {3};
    m.patterns[3] = {{0, {Mark(7)}}, {1, {Mark(8)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(1), (std::vector<Played>{{0, 7}}));
    // After the tick, line already names the next line to play, and the countdown is speed - 1 =
    // 5.
    EXPECT_EQ(sequencerState.line, 1);
    EXPECT_EQ(sequencerState.speedCountdown, 5);
}

struct SpeedCase {
    const char* name;
    uint8_t flags;
    std::vector<TestEntry> line0;
    int line1Tick;  // tick on which line 1 is played
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << "flags " << HexByte{c.flags};
    for (const TestEntry& e : c.line0) *os << ", command " << HexByte{e.command} << ' ' << int(e.parameter);
    *os << ": line 1 on tick " << c.line1Tick;
}

class PlayerSpeedTest : public PlayerSequencerTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(PlayerSpeedTest, LineLastsSpeedTicks) {
    const SpeedCase& c = GetParam();
    TestModule m;
    m.flags = c.flags;
    std::vector<TestEntry> line0 = c.line0;
    line0.insert(line0.begin(), Mark(1));
    m.patterns[0] = {{0, line0}, {1, {Mark(2)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(c.line1Tick + 1), (std::vector<Played>{{0, 1}, {c.line1Tick, 2}}));
}

// Speed 0 gives 256 ticks because the countdown is a byte: 0 - 1 wraps to 255, and 255 further
// ticks pass before the next line. Command F is applied before the countdown is set, so it already
// counts for its own line.
INSTANTIATE_TEST_SUITE_P(Speeds, PlayerSpeedTest,
                         ::testing::Values(SpeedCase{"Speed1", 0x01, {}, 1}, SpeedCase{"Speed3", 0x03, {}, 3},
                                           SpeedCase{"Speed31", 0x1F, {}, 31},
                                           SpeedCase{"Speed0", 0x00, {}, 256},
                                           // Command F governs the length of its own line.
                                           SpeedCase{"SetSpeedOnTheLine", 0x06, {Speed(2)}, 2},
                                           SpeedCase{"SetSpeed0OnTheLine", 0x06, {Speed(0)}, 256}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlayerSequencerTest, SpeedOneNeverRunsEffects) {
    TestModule m;
    m.flags = 0x01;
    std::vector<TestLine> lines;
    // Each line stores a slide of 10 on channel 4. At speed 1 the next tick is a line again, so
    // the slide is held in the state but never written to the chip.
    for (uint8_t l = 0; l < 8; ++l) lines.push_back({l, {TestEntry{4, 0, 0, 0xA, 10}}});
    m.patterns[0] = lines;
    ASSERT_EQ(Load(m), 1);
    for (int t = 0; t < 8; ++t) {
        EXPECT_TRUE(Tick().empty());
        EXPECT_EQ(channelState.volumeSlide[4], 10);
    }
}

TEST_F(PlayerSequencerTest, EffectsRunOnTheTicksBetweenLines) {
    TestModule m;
    m.flags = 0x03;
    m.patterns[0] = {{0, {TestEntry{0, Note(1, 4), 0, 1, 2}}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Tick().size(), 3u);  // key-off, key-on
    EXPECT_EQ(Tick().size(), 2u);  // slide
    EXPECT_EQ(Tick().size(), 2u);
    EXPECT_TRUE(Tick().empty());  // line 1: nothing stored, slide cleared
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(GetLinearPitch(0), 1397 + 4);
}

TEST_F(PlayerSequencerTest, EmptyLineTickClearsTheEffectsOfAllChannels) {
    TestModule m;
    m.patterns[0] = {{5, {Mark(1)}}};
    ASSERT_EQ(Load(m), 1);
    for (uint8_t c = 0; c < kChannelCount; ++c) {
        channelState.pitchSlide[c] = 3;
        channelState.volumeSlide[c] = -2;
        channelState.portaActive[c] = 1;
    }
    EXPECT_TRUE(Tick().empty());
    for (uint8_t c = 0; c < kChannelCount; ++c) {
        EXPECT_EQ(channelState.pitchSlide[c], 0);
        EXPECT_EQ(channelState.volumeSlide[c], 0);
        EXPECT_EQ(channelState.portaActive[c], 0);
    }
}

TEST_F(PlayerSequencerTest, BreakOnTheLastStoredLineGoesOnAtOnce) {
    TestModule m;
    m.flags = 0x03;
    m.orders = {0, 1};
    m.patterns[0] = {{0, {Mark(1)}}, {2, {Mark(2), Break(0)}}};
    m.patterns[1] = {{0, {Mark(3)}}};
    ASSERT_EQ(Load(m), 1);
    // Line 2 at tick 6 lasts speed + 1 = 4 ticks.
    EXPECT_EQ(Run(11), (std::vector<Played>{{0, 1}, {6, 2}, {10, 3}}));
    EXPECT_EQ(sequencerState.orderPosition, 1);
}

TEST_F(PlayerSequencerTest, EntriesAfterTheBreakAreNotApplied) {
    TestModule m;
    m.orders = {0, 0};
    // The marker, the note and the speed change would each leave a trace in the writes or in
    // speed; the checks below find none. Both orders hold pattern 0, so orderPosition is what
    // shows the move.
    m.patterns[0] = {{0, {Break(4), Mark(9), TestEntry{5, Note(1, 4)}, Speed(1)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(sequencerState.speed, 6);
    // An ordinary line would leave 5 here; after a break the countdown holds the whole speed.
    EXPECT_EQ(sequencerState.speedCountdown, 6);
    EXPECT_EQ(sequencerState.line, 4);
    EXPECT_EQ(sequencerState.orderPosition, 1);
}

TEST_F(PlayerSequencerTest, SpeedSetBeforeTheBreakGovernsTheCountdown) {
    TestModule m;
    m.orders = {0, 1};
    m.patterns[0] = {{0, {Speed(2), Break(0)}}};
    m.patterns[1] = {{0, {Mark(1)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(4), (std::vector<Played>{{3, 1}}));
}

TEST_F(PlayerSequencerTest, BreakAtSpeedZeroLastsOneTick) {
    TestModule m;
    m.flags = 0x00;
    m.orders = {0, 1};
    m.patterns[0] = {{0, {Break(0)}}};
    m.patterns[1] = {{0, {Mark(1)}}, {1, {Mark(2)}}};
    ASSERT_EQ(Load(m), 1);
    // The break sets the countdown to the speed itself, 0, so the next tick is a line at once.
    // That line ends in the usual way, and 0 - 1 wraps to the 255 checked below.
    EXPECT_EQ(Run(2), (std::vector<Played>{{1, 1}}));
    EXPECT_EQ(sequencerState.speedCountdown, 255);
}

struct BreakCase {
    const char* name;
    uint8_t target;
    // At speed 1: the line with the break, on tick 0, lasts 2 ticks.
    std::vector<Played> played;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << "break to line " << int(c.target); }

class PlayerBreakSearchTest : public PlayerSequencerTest, public ::testing::WithParamInterface<BreakCase> {};

// Pattern 1's lines carry entries with and without parameter bytes; the
// search keeps to line boundaries.
TEST_P(PlayerBreakSearchTest, StartsTheNextOrderAtTheFirstLineAtOrAfterTheTarget) {
    const BreakCase& c = GetParam();
    TestModule m;
    m.flags = 0x01;
    m.orders = {0, 1, 2};
    m.patterns[0] = {{0, {Break(c.target)}}};
    m.patterns[1] = {{2, {TestEntry{3, Note(1, 1), 0, 1, 0x80}, Mark(12), TestEntry{4, Note(2, 2)}}},
                     {5, {TestEntry{4, 0, 0, 0, 0}, Mark(15)}},
                     {9, {Mark(19), TestEntry{6, 0, 0, 4, 0x81}}},
                     {12, {Mark(22)}}};
    m.patterns[2] = {{0, {Mark(40)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(1 + 64), c.played);
}

INSTANTIATE_TEST_SUITE_P(Targets, PlayerBreakSearchTest,
                         ::testing::Values(BreakCase{"ToLine0", 0, {{4, 12}, {7, 15}, {11, 19}, {14, 22}}},
                                           BreakCase{
                                               "ToAStoredLine", 5, {{2, 15}, {6, 19}, {9, 22}, {61, 40}}},
                                           BreakCase{"BetweenStoredLines", 7, {{4, 19}, {7, 22}, {59, 40}}},
                                           BreakCase{"ToTheLastStoredLine", 12, {{2, 22}, {54, 40}}},
                                           // Past the last stored line: nothing more in this order; the
                                           // line counts on from the target to 63.
                                           BreakCase{"BeyondTheLastStoredLine", 13, {{53, 40}}},
                                           BreakCase{"ToLine63", 63, {{3, 40}}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlayerSequencerTest, BreakIntoAPatternWithoutLines) {
    TestModule m;
    m.flags = 0x01;
    m.orders = {0, 1, 2};
    m.patterns[0] = {{0, {Break(10)}}};
    m.patterns[2] = {{0, {Mark(5)}}};
    ASSERT_EQ(Load(m), 1);
    Run(1);
    EXPECT_EQ(sequencerState.orderPosition, 1);
    EXPECT_EQ(sequencerState.patternCursor, 0);
    // The line counter takes the target even though there is no line to search for.
    EXPECT_EQ(sequencerState.line, 10);
    // Tick 1 ends the break's line; lines 10 to 63 follow on ticks 2-55.
    EXPECT_EQ(Run(56), (std::vector<Played>{{56, 5}}));
}

TEST_F(PlayerSequencerTest, OrderLastsSixtyFourLinesAfterItsLastStoredLine) {
    TestModule m;
    m.flags = 0x01;
    m.orders = {0, 1};
    m.patterns[0] = {{0, {Mark(1)}}, {3, {Mark(2)}}};
    m.patterns[1] = {{0, {Mark(3)}}};
    ASSERT_EQ(Load(m), 1);
    // The end of an order does not depend on its stored lines: order 1 starts on tick 64, and
    // after it the list wraps to the first order on tick 128.
    EXPECT_EQ(Run(129), (std::vector<Played>{{0, 1}, {3, 2}, {64, 3}, {128, 1}}));
}

TEST_F(PlayerSequencerTest, LinesOutOfOrderAreNeverReached) {
    TestModule m;
    m.flags = 0x01;
    m.patterns[0] = {{5, {Mark(1)}}, {3, {Mark(2)}}, {8, {Mark(3)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(64), (std::vector<Played>{{5, 1}}));
}

struct OrderCase {
    const char* name;
    std::vector<uint8_t> orders;
    // Jumps are followed before the position is stored, so the values here are those of pattern
    // entries and not of the jumps.
    std::vector<uint16_t> positions;  // orderPosition after each order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class PlayerOrderTest : public PlayerSequencerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PlayerOrderTest, FollowsJumpsAndWraps) {
    const OrderCase& c = GetParam();
    TestModule m;
    m.flags = 0x01;
    m.orders = c.orders;
    for (uint8_t n = 0; n < 4; ++n) m.patterns[n] = {{0, {Mark(static_cast<uint8_t>(10 + n))}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(64), (std::vector<Played>{{0, 10 + c.orders[0]}}));
    for (size_t i = 0; i < c.positions.size(); ++i) {
        uint16_t position = c.positions[i];
        EXPECT_EQ(sequencerState.orderPosition, position);
        uint8_t entry = c.orders[position];
        // Stops a mistaken table row here, before a jump byte is used to work out the expected
        // marker.
        ASSERT_EQ(entry & 0x80, 0) << "the position reached holds a pattern entry";
        int start = ticksRun_;
        std::vector<Played> played = Run(64);
        EXPECT_EQ(played, (std::vector<Played>{{start, 10 + entry}}));
    }
}

// The low seven bits of a jump are a position. In JumpToJump, position 1 leads to 3 and that to 4,
// which holds pattern 3; after 4 the list ends and wraps to 0.
INSTANTIATE_TEST_SUITE_P(Orders, PlayerOrderTest,
                         ::testing::Values(OrderCase{"NoJumpsWraps", {0, 1, 2}, {1, 2, 0, 1}},
                                           OrderCase{"EndsInAJumpTo0", {1, 2, 0x80}, {1, 0, 1}},
                                           OrderCase{"JumpToJump", {0, 0x83, 1, 0x84, 3}, {4, 0, 4}},
                                           OrderCase{"JumpBackward", {0, 1, 2, 0x81}, {1, 2, 1, 2}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Broken order lists the loader does not test: the tick still ends.
TEST_F(PlayerSequencerTest, JumpCycleWithoutAPatternPlaysAnEmptyOrder) {
    TestModule m;
    m.flags = 0x01;
    // Position 1 jumps to 2 and position 2 back to 1, so following the jumps never meets a
    // pattern. The search has to give up, and the order then counts its lines with cursor 0.
    m.orders = {0, 0x82, 0x81};
    m.patterns[0] = {{0, {Mark(1)}}};
    ASSERT_EQ(Load(m), 1);
    Run(64);
    EXPECT_EQ(sequencerState.patternCursor, 0);
    EXPECT_EQ(sequencerState.line, 0);
    EXPECT_TRUE(Run(64).empty());
}

TEST_F(PlayerSequencerTest, JumpPastTheOrderCountGoesOnAtPositionZero) {
    TestModule m;
    m.flags = 0x01;
    // Position 5 does not exist in a list of three, so the jump leads to position 0 and marker 1
    // returns on tick 128.
    m.orders = {0, 1, 0x85};
    m.patterns[0] = {{0, {Mark(1)}}};
    m.patterns[1] = {{0, {Mark(2)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(129), (std::vector<Played>{{0, 1}, {64, 2}, {128, 1}}));
    EXPECT_EQ(sequencerState.orderPosition, 0);
}

TEST_F(PlayerSequencerTest, PatternNumberAbove31PlaysNothing) {
    TestModule m;
    m.flags = 0x01;
    // Bit 7 of 40 is clear, so it is a pattern number and not a jump, but the table has only 32
    // words. The position still moves to 1, with the cursor at 0.
    m.orders = {0, 40};
    m.patterns[0] = {{0, {Mark(1)}}};
    std::vector<uint8_t> bytes = m.Build();
    ASSERT_EQ(LoadBytes(bytes), 1);
    Run(64);
    EXPECT_EQ(sequencerState.orderPosition, 1);
    EXPECT_EQ(sequencerState.patternCursor, 0);
}

TEST_F(PlayerSequencerTest, EntryForAChannelAbove8KeepsTheLineInStep) {
    TestModule m;
    // The entry for channel 12 takes four bytes with its parameter and the one for channel 9 takes
    // three. Both have to be read past for the marker to be found.
    m.patterns[0] = {{0, {TestEntry{12, Note(1, 4), 0, 0xF, 1}, TestEntry{9, Note(1, 4)}, Mark(4)}},
                     {1, {Mark(5)}}};
    ASSERT_EQ(Load(m), 1);
    EXPECT_EQ(Run(7), (std::vector<Played>{{0, 4}, {6, 5}}));
}

}  // namespace
}  // namespace playertest
