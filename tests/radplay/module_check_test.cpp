// The module checker: playable modules pass, and each break of the layout
// or the constraints is reported with its byte offset.
#include <gtest/gtest.h>

#include <functional>

#include "apps/radplay/module_check.h"
#include "assets/assets.h"
#include "tests/player_module_builder.h"

namespace playertest {
namespace {

// The tests build a small playable module with Base, change it and pass its bytes to the checker
// through Check. The first tests cover modules that pass, and look at the index and the notes the
// checker returns with them. ModuleFaultTest then runs a table of broken modules, each made by
// patching a byte, cutting the file short or building it from bad orders or patterns, and compares
// the fault's offset and part of its message. Fixed offsets in the table rest on Base's layout, so
// a change to Base's instruments, orders or description moves them.
const Instrument kRecord = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Flags 06h, no description: instrument 1 at 18-29, list end at 30, order
// count at 31, orders from 32.
TestModule Base() {
    TestModule m;
    m.instruments = {{1, kRecord}};
    // An entry with bit 7 set is a jump to the position in its low bits, so 80h goes back to
    // position 0. With three orders the pattern table starts at 35.
    m.orders = {0, 1, 0x80};
    // Note value 15 is accepted although 13 is not; see the NoteValue13 case.
    m.patterns[0] = {{0, {{0, Note(1, 4), 1, 0xC, 40}, {1, Note(15, 0)}}}, {10, {{2, Note(5, 3), 0, 3, 4}}}};
    // The highest line and channel allowed, 63 and 8, so a check that is one too strict fails on
    // Base.
    m.patterns[1] = {{63, {{8, 0, 0, 0xF, 3}}}};
    return m;
}

// The table follows the orders directly.
size_t TableOffset(const TestModule& m) { return 32 + m.orders.size(); }
size_t PatternOffset(const std::vector<uint8_t>& bytes, const TestModule& m, int n) {
    // Each entry is a 16-bit file offset, low byte first: pattern 1's is at 37 and 38 in Base.
    size_t at = TableOffset(m) + 2 * n;
    return bytes[at] | (bytes[at + 1] << 8);
}

// The tests read info only where ok is true, and fault only where it is false.
struct Checked {
    bool ok;
    radcheck::ModuleInfo info;
    radcheck::Fault fault;
};

Checked Check(const std::vector<uint8_t>& bytes) {
    Checked c;
    c.ok = radcheck::CheckModule(bytes.data(), bytes.size(), &c.info, &c.fault);
    return c;
}

TEST(ModuleCheckTest, PlayableModulePassesAndIsIndexed) {
    TestModule m = Base();
    std::vector<uint8_t> bytes = m.Build();
    Checked c = Check(bytes);
    ASSERT_TRUE(c.ok) << radcheck::FormatFault(c.fault);
    EXPECT_EQ(c.info.speed, 6);
    ASSERT_EQ(c.info.instruments.size(), 1u);
    EXPECT_EQ(c.info.instruments[0].offset, 18u);
    EXPECT_EQ(c.info.orders, m.orders);
    EXPECT_EQ(c.info.patternTableOffset, TableOffset(m));
    // The jump in the order list is not counted as a pattern.
    EXPECT_EQ(c.info.PatternsInUse(), (std::vector<uint8_t>{0, 1}));
    ASSERT_EQ(c.info.patterns[0].lines.size(), 2u);
    EXPECT_EQ(c.info.patterns[0].lines[1].number, 10);
    EXPECT_EQ(c.info.patterns[0].lines[0].entries[0].InstrumentNumber(), 1);
    EXPECT_TRUE(c.info.notes.empty());
}

TEST(ModuleCheckTest, EmbeddedModulePasses) {
    // The module built into the program has to meet the same rules as one from a file.
    Checked c = Check(std::vector<uint8_t>(ModuleImage, ModuleImage + ModuleImageLength));
    EXPECT_TRUE(c.ok) << radcheck::FormatFault(c.fault);
}

TEST(ModuleCheckTest, DescriptionIsReadUpToItsZero) {
    TestModule m = Base();
    // Bit 7 announces a description and the low bits hold the speed, here 3.
    m.flags = 0xC3;
    m.description = "a tune";
    Checked c = Check(m.Build());
    ASSERT_TRUE(c.ok) << radcheck::FormatFault(c.fault);
    EXPECT_EQ(c.info.description, "a tune");
    EXPECT_EQ(c.info.speed, 3);
    // The text takes 18 to 23 and its zero 24, so the instrument list moves from 18 to 25.
    EXPECT_EQ(c.info.instruments[0].offset, 25u);
}

TEST(ModuleCheckTest, DoubtfulButPlayableThingsAreNoted) {
    TestModule m = Base();
    // Instrument 1 is now in the list twice.
    m.instruments.push_back({1, kRecord});
    // Instrument 9 is in no list entry, yet the note is playable. The notes come in file order,
    // the instrument list before the patterns.
    m.patterns[1] = {{0, {{3, Note(2, 2), 9}}}};
    Checked c = Check(m.Build());
    ASSERT_TRUE(c.ok) << radcheck::FormatFault(c.fault);
    ASSERT_EQ(c.info.notes.size(), 2u);
    EXPECT_NE(c.info.notes[0].find("listed twice"), std::string::npos);
    EXPECT_NE(c.info.notes[1].find("instrument 9"), std::string::npos);
}

// One broken module. make and offset are functions, so modules are built when the case runs and
// not while the tests are being registered. message need only be a part of the checker's text.
struct FaultCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    std::function<size_t()> offset;
    const char* message;
};

// googletest finds this by its name and argument type; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << "message holds \"" << c.message << '"'; }

std::vector<uint8_t> Bytes(const TestModule& m) { return m.Build(); }
// Takes the bytes by value, so the caller's copy is left as it was.
std::vector<uint8_t> WithByte(std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}
// resize also lengthens, filling with zeros, which is how the TooLong case gets its 65537 bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
}
TestModule WithOrders(std::vector<uint8_t> orders) {
    TestModule m = Base();
    m.orders = std::move(orders);
    return m;
}
TestModule WithPattern(std::vector<TestLine> lines) {
    TestModule m = Base();
    m.patterns[1] = std::move(lines);
    return m;
}
// Where pattern 1 starts depends on the length of what precedes it, so it is read from the built
// module's table. A pattern's first byte is its first line number.
size_t Pattern1(const TestModule& m) { return PatternOffset(m.Build(), m, 1); }

class ModuleFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ModuleFaultTest, NamesTheFaultAndItsOffset) {
    const FaultCase& c = GetParam();
    Checked checked = Check(c.make());
    // Stops here if the module passed, as there is then no fault to compare.
    ASSERT_FALSE(checked.ok);
    EXPECT_EQ(checked.fault.offset, c.offset());
    EXPECT_NE(checked.fault.message.find(c.message), std::string::npos) << checked.fault.message;
}

// Most cases follow the order of the file. A cut at n leaves bytes 0 to n - 1, so a single missing
// byte is reported at n, as in ListWithoutEnd at 30; a longer item cut short is reported at its
// start, as in RecordPastTheEnd, cut at 25 but reported at 18. The pattern table is 64 bytes, two
// for each of 32 patterns, so 35 + 63 leaves it one byte short. PatternOutsideTheFile sets the
// high byte of pattern 1's entry, at 38, and expects the entry's first byte, 37.
INSTANTIATE_TEST_SUITE_P(
    Faults, ModuleFaultTest,
    ::testing::Values(FaultCase{"TooLong", [] { return Cut(Bytes(Base()), 65537); },
                                [] { return size_t{65536}; }, "at most 65536"},
                      FaultCase{"Signature", [] { return WithByte(Bytes(Base()), 3, '!'); },
                                [] { return size_t{3}; }, "signature"},
                      FaultCase{"EndsBeforeVersion", [] { return Cut(Bytes(Base()), 12); },
                                [] { return size_t{12}; }, "version"},
                      FaultCase{"Version", [] { return WithByte(Bytes(Base()), 16, 0x11); },
                                [] { return size_t{16}; }, "version byte is 11h"},
                      FaultCase{"UnendedDescription",
                                [] { return Cut(WithByte(Bytes(Base()), 17, 0x80), 18); },
                                [] { return size_t{18}; }, "description"},
                      FaultCase{"UnendedDescriptionText",
                                [] {
                                    TestModule m = Base();
                                    m.flags = 0x80;
                                    m.description = "abc";
                                    // The text is at 18 to 20 and its zero at 21, so this cut
                                    // removes just the zero. The fault points at the start of the
                                    // text.
                                    return Cut(Bytes(m), 21);
                                },
                                [] { return size_t{18}; }, "no closing 0"},
                      FaultCase{"RecordPastTheEnd", [] { return Cut(Bytes(Base()), 25); },
                                [] { return size_t{18}; }, "record of instrument 1"},
                      FaultCase{"ListWithoutEnd", [] { return Cut(Bytes(Base()), 30); },
                                [] { return size_t{30}; }, "instrument list"},
                      FaultCase{"InstrumentAbove31", [] { return WithByte(Bytes(Base()), 18, 32); },
                                [] { return size_t{18}; }, "instrument number 32"},
                      FaultCase{"NoOrderCount", [] { return Cut(Bytes(Base()), 31); },
                                [] { return size_t{31}; }, "order count"},
                      FaultCase{"OrderCountZero", [] { return WithByte(Bytes(Base()), 31, 0); },
                                [] { return size_t{31}; }, "order count is 0"},
                      FaultCase{"OrderListPastTheEnd", [] { return Cut(Bytes(Base()), 33); },
                                [] { return size_t{32}; }, "order list"},
                      FaultCase{"PatternTablePastTheEnd", [] { return Cut(Bytes(Base()), 35 + 63); },
                                [] { return size_t{35}; }, "pattern table"},
                      FaultCase{"FirstOrderIsAJump",
                                [] {
                                    // The jump's target, position 1, is a real pattern; it is
                                    // refused for being first.
                                    return Bytes(WithOrders({0x81, 0}));
                                },
                                [] { return size_t{32}; }, "first order entry is a jump"},
                      FaultCase{"PatternAbove31",
                                [] {
                                    // Pattern numbers end at 31. The bad entry is at position 1,
                                    // offset 33.
                                    return Bytes(WithOrders({0, 32}));
                                },
                                [] { return size_t{33}; }, "pattern 32"},
                      FaultCase{"JumpPastTheOrderCount",
                                [] {
                                    // Positions run from 0 to 2, so 3 is the lowest target that is
                                    // too high.
                                    return Bytes(WithOrders({0, 1, 0x83}));
                                },
                                [] { return size_t{34}; }, "at or past the order count 3"},
                      FaultCase{"JumpCycle",
                                [] {
                                    // Position 1 jumps to 2 and position 2 back to 1. Both targets
                                    // are within the list, so only following the jumps shows the
                                    // fault, reported at the first of them.
                                    return Bytes(WithOrders({0, 0x82, 0x81}));
                                },
                                [] { return size_t{33}; }, "never reach a pattern"},
                      FaultCase{"PatternOutsideTheFile", [] { return WithByte(Bytes(Base()), 35 + 3, 0xF0); },
                                [] { return size_t{37}; }, "outside the file"},
                      FaultCase{"PatternDataPastTheEnd",
                                [] {
                                    TestModule m = Base();
                                    std::vector<uint8_t> b = Bytes(m);
                                    // Removes the last two bytes of pattern 1's only entry,
                                    // leaving its channel and note bytes.
                                    return Cut(b, b.size() - 2);
                                },
                                [] {
                                    TestModule m = Base();
                                    // Past the line number, at the start of the entry that is cut
                                    // off.
                                    return Pattern1(m) + 1;
                                },
                                "runs past the end"},
                      FaultCase{"LineAbove63",
                                [] {
                                    return Bytes(WithPattern({{64, {{0}}}}));
                                },
                                [] {
                                    return Pattern1(WithPattern({{64, {{0}}}}));
                                },
                                "line number 64"},
                      FaultCase{"LinesOutOfOrder",
                                [] {
                                    // Line numbers must rise, so a repeated one is already out of
                                    // order.
                                    return Bytes(WithPattern({{5, {{0}}}, {5, {{1}}}}));
                                },
                                [] {
                                    // The first line takes four bytes: line number, channel, note,
                                    // and the byte for instrument and effect. With no effect there
                                    // is no parameter byte, so the second line number is at 4.
                                    return Pattern1(WithPattern({{5, {{0}}}, {5, {{1}}}})) + 4;
                                },
                                "out of order"},
                      FaultCase{"ChannelAbove8",
                                [] {
                                    return Bytes(WithPattern({{0, {{0}, {9}}}}));
                                },
                                [] {
                                    // The line number and channel 0's three-byte entry come first,
                                    // which puts the second channel byte at 4.
                                    return Pattern1(WithPattern({{0, {{0}, {9}}}})) + 4;
                                },
                                "channel 9"},
                      FaultCase{"NoteValue13",
                                [] {
                                    return Bytes(WithPattern({{0, {{2, Note(13, 1)}}}}));
                                },
                                [] {
                                    // The note byte follows the line number and the channel byte.
                                    return Pattern1(WithPattern({{0, {{2, Note(13, 1)}}}})) + 2;
                                },
                                "note value 13"},
                      FaultCase{"InstrumentWithoutNote",
                                [] {
                                    // An instrument with note value 0 is refused, although Base's
                                    // pattern 1 shows that an entry with an effect alone passes.
                                    return Bytes(WithPattern({{0, {{2, 0, 17}}}}));
                                },
                                [] {
                                    // The fault names the note byte and not the one after it.
                                    return Pattern1(WithPattern({{0, {{2, 0, 17}}}})) + 2;
                                },
                                "note value 0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ModuleCheckTest, FormatsTheOffsetInHexAndDecimal) {
    radcheck::Fault fault{18, "something"};
    // The hex form is padded to four digits: 18 is 12h, shown as 0x0012.
    EXPECT_EQ(radcheck::FormatFault(fault), "offset 0x0012 (18): something");
}

}  // namespace
}  // namespace playertest
