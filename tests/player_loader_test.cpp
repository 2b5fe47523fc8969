// The loader: chip set-up, signature and version checks, the description
// skip, the instrument list and the order list.
#include "tests/player_test_support.h"

namespace playertest {
namespace {

// The writes every PlayerInit makes before it looks at the module.
Writes SetUpWrites() {
    Writes w;
    // Register 0xBD lies inside this range as well, so it is written here and once more at the
    // end; both writes are expected.
    for (int reg = 0x20; reg <= 0xF5; ++reg) w.push_back({static_cast<uint8_t>(reg), 0});
    w.push_back({0x01, 0x20});
    w.push_back({0x08, 0x00});
    w.push_back({0xBD, 0x00});
    return w;
}

// Fills the record with eleven consecutive values starting at seed, so records with different
// seeds differ in each byte.
Instrument Record(uint8_t seed) {
    Instrument r;
    for (int i = 0; i < 11; ++i) r[i] = static_cast<uint8_t>(seed + i);
    return r;
}

class PlayerLoaderTest : public PlayerTest {};

TEST_F(PlayerLoaderTest, SilencesAndSetsUpTheChipThenAccepts) {
    // PlayerInit keeps a pointer to the module, as the last check shows, so the bytes have to stay
    // in the fixture's buffer_ and not in a temporary.
    buffer_ = Padded(TestModule().Build());
    EXPECT_EQ(PlayerInit(buffer_.data()), 1);
    EXPECT_EQ(writes_, SetUpWrites());
    EXPECT_EQ(sequencerState.module, buffer_.data());
}

struct HeaderCase {
    const char* name;
    size_t offset;
    uint8_t value;
    // The value PlayerInit returns: 1 when the module is taken, 0 when it is refused.
    uint8_t accepted;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << "byte " << c.offset << " = " << HexByte{c.value} << (c.accepted ? ", accepted" : ", refused");
}

class PlayerLoaderHeaderTest : public PlayerTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(PlayerLoaderHeaderTest, TestsOnlyTheFirstFourBytesAndTheVersion) {
    const HeaderCase& c = GetParam();
    TestModule module;
    // An accepted load would set instrumentTable[0] to 19, the offset of this record. The zero
    // expected after a refusal therefore shows that the instrument list was not read.
    module.instruments = {{1, Record(0x40)}};
    std::vector<uint8_t> bytes = module.Build();
    // Build writes a valid signature and version, so the byte under test is patched in afterwards.
    bytes[c.offset] = c.value;
    buffer_ = Padded(bytes);
    EXPECT_EQ(PlayerInit(buffer_.data()), c.accepted);
    EXPECT_EQ(writes_, SetUpWrites()) << "the chip is set up whatever the module holds";
    if (!c.accepted) {
        EXPECT_EQ(sequencerState.module, nullptr);
        EXPECT_EQ(sequencerState.speed, 0);
        EXPECT_EQ(sequencerState.orderCount, 0);
        EXPECT_EQ(sequencerState.patternTableOffset, 0);
        EXPECT_EQ(instrumentTable[0], 0);
    }
}

// Bytes 4 and 15 can hold anything, while a change in byte 0 or 3 refuses the module. Byte 16 has
// to be exactly 0x10: both a higher and a lower version are refused.
INSTANTIATE_TEST_SUITE_P(Headers, PlayerLoaderHeaderTest,
                         ::testing::Values(HeaderCase{"AnyByteAfterTheBlank", 4, 0xFF, 1},
                                           HeaderCase{"LastSignatureByte", 15, 0x00, 1},
                                           HeaderCase{"FourthByteNotBlank", 3, '!', 0},
                                           HeaderCase{"FirstByte", 0, 'r', 0},
                                           HeaderCase{"Version11h", 16, 0x11, 0},
                                           HeaderCase{"Version00h", 16, 0x00, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlayerLoaderTest, RefusedModuleLeavesTheStateAndLaterTicksDoNothing) {
    std::vector<uint8_t> bytes = TestModule().Build();
    bytes[16] = 0x11;
    EXPECT_EQ(LoadBytes(bytes), 0);
    // At speed 6 an accepted module would play seven lines in forty ticks, so line would no longer
    // be 0.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(sequencerState.line, 0);
    EXPECT_EQ(sequencerState.speedCountdown, 0);
}

struct StartCase {
    const char* name;
    uint8_t flags;
    std::string description;
    uint8_t speed;
    uint16_t firstRecord;  // instrumentTable[0]
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << "flags " << HexByte{c.flags} << ", description \"" << c.description << "\": speed " << int(c.speed)
        << ", first instrument at " << c.firstRecord;
}

class PlayerLoaderStartTest : public PlayerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PlayerLoaderStartTest, InstrumentListStartsAfterTheDescription) {
    const StartCase& c = GetParam();
    TestModule module;
    module.flags = c.flags;
    // Build writes the text and its closing 0 only when flags bit 7 is set.
    module.description = c.description;
    module.instruments = {{1, Record(0x10)}};
    ASSERT_EQ(Load(module), 1);
    EXPECT_EQ(sequencerState.speed, c.speed);
    EXPECT_EQ(instrumentTable[0], c.firstRecord);
    // The order count follows the list's closing 0.
    EXPECT_EQ(sequencerState.orderCount, 1);
    // Skips the 11 record bytes, the closing 0 of the list and the count byte. Without a
    // description that is 19 + 11 + 1 + 1 = 32, and the pattern table follows the single order at
    // 33.
    EXPECT_EQ(sequencerState.orderListOffset, c.firstRecord + 11 + 1 + 1);
    EXPECT_EQ(sequencerState.patternTableOffset, sequencerState.orderListOffset + 1);
}

// The header ends at byte 17, so without a description the first record is at 18 + 1 = 19, after
// its number byte. "hello" and its closing 0 add six bytes and give 25. The speed is the low five
// bits of the flags: 0xC2 gives 2.
INSTANTIATE_TEST_SUITE_P(Flags, PlayerLoaderStartTest,
                         ::testing::Values(StartCase{"NoDescription", 0x06, "", 6, 19},
                                           StartCase{"EmptyDescription", 0x80, "", 0, 20},
                                           StartCase{"DescriptionSpeed2", 0xC2, "hello", 2, 25},
                                           StartCase{"Bit6ChangesNothing", 0x46, "", 6, 19},
                                           StartCase{"SpeedBitsOnly", 0x1F, "", 31, 19},
                                           StartCase{"Bit5NotExamined", 0x20, "", 0, 19}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlayerLoaderTest, EmptyInstrumentListLeavesTheTableZero) {
    TestModule module;
    ASSERT_EQ(Load(module), 1);
    for (uint16_t entry : instrumentTable) EXPECT_EQ(entry, 0);
    // Byte 18 is the closing 0 of the empty list and byte 19 the order count.
    EXPECT_EQ(sequencerState.orderListOffset, 20);
}

TEST_F(PlayerLoaderTest, InstrumentsInAnyOrderAndTheLaterDuplicateWins) {
    TestModule module;
    // Each instrument takes 12 bytes, a number and its record. The second entry for 7 starts at 18
    // + 24 = 42, so its record is at 43, and slot 6 holds that offset because the table is indexed
    // by number - 1.
    module.instruments = {{7, Record(1)}, {2, Record(2)}, {7, Record(3)}, {31, Record(4)}};
    ASSERT_EQ(Load(module), 1);
    EXPECT_EQ(instrumentTable[6], 18 + 24 + 1);
    EXPECT_EQ(instrumentTable[1], 18 + 12 + 1);
    EXPECT_EQ(instrumentTable[30], 18 + 36 + 1);
    EXPECT_EQ(instrumentTable[0], 0);
}

TEST_F(PlayerLoaderTest, InstrumentNumberAboveTheTableIsSteppedOver) {
    TestModule module;
    module.instruments = {{40, Record(1)}, {3, Record(2)}};
    ASSERT_EQ(Load(module), 1);
    // The entry for 40 still takes its 12 bytes, so the record of 3 is found at 31. The order
    // count checked next shows that the rest of the list was read in step.
    EXPECT_EQ(instrumentTable[2], 18 + 12 + 1);
    EXPECT_EQ(sequencerState.orderCount, 1);
}

TEST_F(PlayerLoaderTest, PositionsAtTheFirstOrderEntrysPattern) {
    TestModule module;
    module.orders = {2, 0, 0x80};
    module.patterns[0] = {{0, {{0, Note(1, 4)}}}};
    module.patterns[2] = {{5, {{1, Note(2, 4)}}}};
    std::vector<uint8_t> bytes = module.Build();
    ASSERT_EQ(Load(module), 1);
    const uint16_t table = sequencerState.patternTableOffset;
    EXPECT_EQ(sequencerState.orderCount, 3);
    // The table holds one little-endian word per pattern, so pattern 2 is at table + 4. The cursor
    // is that word, an offset from the start of the module.
    EXPECT_EQ(sequencerState.patternCursor, bytes[table + 4] | (bytes[table + 5] << 8));
    EXPECT_NE(sequencerState.patternCursor, 0);
    EXPECT_EQ(sequencerState.orderPosition, 0);
    EXPECT_EQ(sequencerState.speedCountdown, 0);
    // The line counter starts at 0 even though the first stored line of this pattern is 5.
    EXPECT_EQ(sequencerState.line, 0);
}

TEST_F(PlayerLoaderTest, FirstPatternWithoutLinesGivesCursorZero) {
    TestModule module;
    module.orders = {1, 0};
    // Pattern 0 has data, so a loader that used the wrong order entry would give a cursor other
    // than 0.
    module.patterns[0] = {{0, {{0, Note(1, 4)}}}};
    ASSERT_EQ(Load(module), 1);
    EXPECT_EQ(sequencerState.patternCursor, 0);
}

// The first entry is taken as a pattern number without the jump test; one
// above 31 has no table word and plays as a pattern without lines.
TEST_F(PlayerLoaderTest, FirstEntryAbove31GivesCursorZero) {
    TestModule module;
    // Later in a song 0x81 would be a jump to position 1, which leads to pattern 0 and a cursor
    // other than 0.
    module.orders = {0x81, 0};
    module.patterns[0] = {{0, {{0, Note(1, 4)}}}};
    ASSERT_EQ(Load(module), 1);
    EXPECT_EQ(sequencerState.patternCursor, 0);
    EXPECT_EQ(sequencerState.orderPosition, 0);
}

TEST_F(PlayerLoaderTest, DoesNotTouchChannelState) {
    // Values set before the load survive it, so whoever starts another module cannot count on
    // PlayerInit to reset slides, levels or speeds of the channels.
    channelState.portaSpeed[3] = 9;
    channelState.carrierLevel[0] = 0x15;
    ASSERT_EQ(Load(TestModule()), 1);
    EXPECT_EQ(channelState.portaSpeed[3], 9);
    EXPECT_EQ(channelState.portaSpeed[0], 1);
    EXPECT_EQ(channelState.carrierLevel[0], 0x15);
}

TEST_F(PlayerLoaderTest, SilenceClearsFrom20hAndKeepsTheLowRegisters) {
    FmWrite(0x04, 0x60);
    FmWrite(0x20, 0x11);
    FmWrite(0xB3, 0x31);
    FmWrite(0xF5, 0x03);
    // Forgets the four writes above, so that only those of PlayerSilence are counted: 0xF5 - 0x20
    // + 1 = 214.
    writes_.clear();
    PlayerSilence();
    ASSERT_EQ(writes_.size(), 214u);
    EXPECT_EQ(writes_.front(), RegWrite(0x20, 0));
    EXPECT_EQ(writes_.back(), RegWrite(0xF5, 0));
    for (int reg = 0x20; reg <= 0xF5; ++reg) EXPECT_EQ(pc::FmRegister(static_cast<uint8_t>(reg)), 0);
    EXPECT_EQ(pc::FmRegister(0x04), 0x60);
}

}  // namespace
}  // namespace playertest
