// The tune compiler: a small source to its exact module bytes, and each kind
// of mistake to its message and line.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tunec/tune.h"

namespace {

// Feeds small tune sources to the compiler and compares the module byte for byte, or the thrown
// message character for character. The sample test builds its expected module by hand, section by
// section in stored order, while play time is checked through ParseTune and WalkTune, which give
// ticks instead of bytes. Most mistakes run as a parameterised suite in which each source follows
// a shared valid head; those about the tune as a whole go without that head. A change to the byte
// layout or to the wording of a message has to be matched here.
const char kSample[] = R"(; two instruments, a silent pattern and a short one
description "T"
speed 6
instrument 17 High
  modulator mult 1 level 63 ksl 1 attack 15 decay 0 sustain 0 release 15 wave 1 tremolo
  carrier   mult 2 level 10 ksl 2 attack 12 decay 3 sustain 4 release 5 wave 2 vibrato hold ksr
  feedback 7 connection add
instrument 02 Low
  modulator mult 0 level 0 ksl 0 attack 0 decay 0 sustain 0 release 0 wave 0
  carrier   mult 15 level 0 ksl 3 attack 1 decay 2 sustain 3 release 4 wave 3
  feedback 0 connection fm
order 1 0 jump 1
pattern 00 silent
00 | | | | | | | | |
pattern 01
00 | C-5 17 --- | --- | --- | --- | --- | --- | --- | --- | A#3 02 C40
05 | --- | --- | --- | --- | --- | --- | --- | --- | ---
07 | --- | OFF -- --- | --- | --- | --- | --- | --- | --- | ---
63 | --- | --- | --- -- D00 | --- | --- | --- | --- | --- | ---
)";

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values) v.push_back(static_cast<uint8_t>(x));
    return v;
}

TEST(Tunec, SampleCompilesToExactBytes) {
    std::vector<uint8_t> expected;
    for (char c : std::string("RAD by REALiTY!!")) expected.push_back(static_cast<uint8_t>(c));
    auto add = [&](std::initializer_list<int> v) {
        std::vector<uint8_t> b = Bytes(v);
        expected.insert(expected.end(), b.begin(), b.end());
    };
    add({0x10, 0x86, 'T', 0x00});  // version, speed 6 with a description
    // Instruments in number order; record: carrier/modulator 20h, 40h, 60h,
    // 80h, then C0h, then carrier/modulator E0h.
    add({0x02, 0x0F, 0x00, 0xC0, 0x00, 0x12, 0x00, 0x34, 0x00, 0x00, 0x03, 0x00});
    // Instrument 17, carrier before modulator in each pair. The carrier's 0x72 is vibrato 0x40,
    // hold 0x20, ksr 0x10 and mult 2; its 0x8A is ksl 2 in the top two bits over level 10. 0xC3 is
    // attack 12 and decay 3, 0x45 sustain 4 and release 5. The single 0x0F before the last two
    // bytes is feedback 7 shifted left by one, plus 1 for the add connection.
    add({0x11, 0x72, 0x81, 0x8A, 0x7F, 0xC3, 0xF0, 0x45, 0x0F, 0x0F, 0x02, 0x01});
    add({0x00});                    // end of the instrument list
    // The leading 3 counts the entries, and the jump takes up one of them.
    add({0x03, 0x01, 0x00, 0x81});  // order: 1, 0, jump to position 1
    // 16 bytes of signature, 4 of header and description, 24 of instruments, 1 terminator and 4 of
    // order list. The pattern offset below is built on this sum.
    ASSERT_EQ(expected.size(), 49u);
    std::vector<uint8_t> table(64, 0);
    // Entry 1 starts at byte 2, low byte first. 49 + 64 = 113 fits in the low byte, so the high
    // byte stays 0.
    table[2] = 113;  // pattern 1 right behind the table; pattern 0 stores nothing
    expected.insert(expected.end(), table.begin(), table.end());
    // Line 0: C-5 (note 12 of octave 4) with instrument 17, A#3 with
    // instrument 2 and volume 40; line 5 is empty and not stored; line 7 a
    // key off; line 63, the last, a pattern break.
    add({0x00, 0x00, 0xCC, 0x10, 0x88, 0x3A, 0x2C, 40});
    // Bit 7 of the channel byte marks the last entry of a line, so 0x81 is channel 1 with nothing
    // after it.
    add({0x07, 0x81, 0x0F, 0x00});
    add({0xBF, 0x82, 0x00, 0x0D, 0x00});

    EXPECT_EQ(tunec::CompileTune(kSample, "sample.tune"), expected);
}

// The high half of the note byte is the octave and the low half runs from C# = 1 to C = 12, so a C
// is stored in the octave below the one written: B-3 is 0x3B and C-4 is 0x3C. This is also why C#0
// is the lowest note.
TEST(Tunec, NotesSoundAsWritten) {
    struct Case {
        const char* note;
        int byte;
    } cases[] = {
        {"C#0", 0x01}, {"B-3", 0x3B}, {"C-4", 0x3C}, {"A-4", 0x49}, {"C-8", 0x7C}, {"===", 0x0F},
    };
    for (const Case& c : cases) {
        std::string src =
            "speed 2\norder 0 jump 0\npattern 00\n00 | " + std::string(c.note) + " -- --- | | | | | | | |\n";
        std::vector<uint8_t> m = tunec::CompileTune(src, "n.tune");
        // 18 bytes of header without a description, 1 for the empty instrument list, 3 for the
        // order count and its two entries, 64 for the table and 4 for the pattern: 90 in all. The
        // pattern is line, channel, note and command, so the note is at offset 88.
        ASSERT_EQ(m.size(), 18u + 1 + 3 + 64 + 4) << c.note;
        EXPECT_EQ(m[18 + 1 + 3 + 64 + 2], c.byte) << c.note;
    }
}

TEST(Tunec, PlayTimeFollowsBreaksAndSpeedChanges) {
    // Pattern 0: 64 lines at speed 2. Pattern 1: speed 4 from line 0 and a
    // break on line 7, which lasts speed + 1 ticks, into line 32 of pattern
    // 2, which sets speed 2 again. The jump repeats from position 1.
    const char* src =
        "speed 2\n"
        "order 0 1 2 jump 1\n"
        "pattern 00\n"
        "pattern 01\n"
        "00 | --- -- F04 | | | | | | | |\n"
        "07 | --- -- D32 | | | | | | | |\n"
        "pattern 02\n"
        "32 | --- -- F02 | | | | | | | |\n";
    tunec::PlayTimeline t = tunec::WalkTune(tunec::ParseTune(src));
    // A pattern without any written lines still plays all 64 of them, at 2 ticks each.
    EXPECT_EQ(t.introTicks, 128);
    EXPECT_EQ(t.loopOrderPosition, 1);
    EXPECT_EQ(t.loopTicks, 7 * 4 + 5 + 32 * 2);
}

struct ErrorCase {
    // Names the case in failure output and, through CaseName, in the test's own name, so it must
    // stay unique once its punctuation has become underscores.
    const char* what;
    const char* source;
    const char* message;
};

// Each source is put behind a valid head of six lines, so line numbers in
// the messages count from 7 for the first line of the case.
const char kHead[] =
    "speed 2\n"
    "instrument 01 Plain\n"
    "  modulator mult 1 level 0 ksl 0 attack 15 decay 0 sustain 0 release 0 wave 0\n"
    "  carrier   mult 1 level 0 ksl 0 attack 15 decay 0 sustain 0 release 0 wave 0\n"
    "  feedback 0 connection fm\n"
    "order 0 jump 0\n";  // lines 1-6

// Many cases never define pattern 00, which the head's order list uses, yet expect the message
// about their own line: mistakes within a line are reported before those that need the whole tune.
// A second order line extends the first, so "order 0 jump 9" behind the head makes 4 entries. An
// incomplete instrument is reported at the line that opens it.
const ErrorCase kErrors[] = {
    {"unknown keyword", "tempo 3\n", "t.tune:7: unknown keyword 'tempo'"},
    {"bad note", "pattern 00\n00 | H-4 01 --- | | | | | | | |\n",
     "t.tune:8: bad note 'H-4' (write C-4, C#4 ... B-4, --- for none, === or OFF for key off)"},
    {"note out of range", "pattern 00\n00 | C-0 01 --- | | | | | | | |\n",
     "t.tune:8: note 'C-0' is outside C#0 to C-8"},
    {"instrument number", "pattern 00\n00 | C-4 32 --- | | | | | | | |\n",
     "t.tune:8: instrument 32 is out of range 1-31"},
    {"undefined instrument", "pattern 00\n00 | C-4 05 --- | | | | | | | |\n",
     "t.tune:8: instrument 5 is not defined"},
    {"instrument without note", "pattern 00\n00 | --- 01 --- | | | | | | | |\n",
     "t.tune:8: instrument 01 without a note is ignored by the player"},
    {"bad command", "pattern 00\n00 | C-4 01 AX1 | | | | | | | |\n",
     "t.tune:8: bad command 'AX1' (write a command 1-F and a two-digit decimal parameter, like "
     "A05, or ---)"},
    {"idle command", "pattern 00\n00 | C-4 01 B10 | | | | | | | |\n",
     "t.tune:8: command B does nothing in the player"},
    {"volume", "pattern 00\n00 | C-4 01 C64 | | | | | | | |\n", "t.tune:8: volume 64 is above 63"},
    {"break line", "pattern 00\n00 | --- -- D64 | | | | | | | |\n",
     "t.tune:8: pattern break to line 64 is beyond 63"},
    {"portamento to key off", "pattern 00\n00 | OFF -- 305 | | | | | | | |\n",
     "t.tune:8: tone portamento (3) toward a key off is ignored by the player"},
    {"channel count", "pattern 00\n00 | C-4 01 --- | | | |\n",
     "t.tune:8: line has 5 channels, expected 9 separated by |"},
    {"cell fields", "pattern 00\n00 | C-4 01 | | | | | | | |\n",
     "t.tune:8: channel 'C-4 01' needs three fields: note, instrument, command (like C-4 03 A20)"},
    {"line order", "pattern 00\n05 | | | | | | | | |\n03 | | | | | | | | |\n",
     "t.tune:9: line 03 comes after line 5; lines must go up"},
    {"line range", "pattern 00\n64 | | | | | | | | |\n", "t.tune:8: line number 64 is out of range 0-63"},
    {"row outside pattern", "00 | | | | | | | | |\n",
     "t.tune:7: pattern line outside a pattern (start one with 'pattern NN')"},
    {"operator range",
     "instrument 02 X\n  modulator mult 16 level 0 ksl 0 attack 0 decay 0 sustain 0 release 0 wave 0\n",
     "t.tune:8: mult 16 is out of range 0-15"},
    {"operator missing field",
     "instrument 02 X\n  modulator mult 1 level 0 ksl 0 attack 0 sustain 0 release 0 wave 0\n",
     "t.tune:8: modulator has no 'decay'"},
    {"operator unknown field",
     "instrument 02 X\n  carrier mult 1 level 0 ksl 0 attack 0 decay 0 sustain 0 release 0 wave 0 "
     "loud\n",
     "t.tune:8: unknown carrier field 'loud' (fields: mult level ksl attack decay sustain release "
     "wave; flags: tremolo vibrato hold ksr)"},
    {"incomplete instrument",
     "instrument 02 X\n  modulator mult 1 level 0 ksl 0 attack 0 decay 0 sustain 0 release 0 wave "
     "0\n  feedback 1 connection fm\npattern 00\n",
     "t.tune:7: instrument 2 has no carrier line"},
    {"connection", "instrument 02 X\n  feedback 1 connection am\n",
     "t.tune:8: connection must be fm or add, not 'am'"},
    {"duplicate instrument", "instrument 01 Again\n", "t.tune:7: instrument 1 is defined twice"},
    {"undefined pattern", "order 3\npattern 00\n", "t.tune:7: pattern 3 is not defined"},
    {"jump target", "order 0 jump 9\npattern 00\n",
     "t.tune:7: jump to position 9 is beyond the order list (4 entries)"},
    {"speed twice", "speed 3\n", "t.tune:7: speed is given twice"},
    {"pattern number", "pattern 32\n", "t.tune:7: pattern number 32 is out of range 0-31"},
};

class TunecErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TunecErrors, NamesTheLine) {
    const ErrorCase& c = GetParam();
    try {
        tunec::CompileTune(std::string(kHead) + c.source, "t.tune");
        // Reached only when nothing was thrown. Without it, a mistake the compiler accepts would
        // pass unnoticed.
        ADD_FAILURE() << c.what << ": compiled without complaint";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. It makes failures show the case's name instead of the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// GoogleTest accepts only letters, digits and underscores in these names, so "bad note" becomes
// "bad_note".
std::string CaseName(const ::testing::TestParamInfo<ErrorCase>& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative char values.
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TunecErrors, ::testing::ValuesIn(kErrors), CaseName);

// These sources bring their own first lines because the shared head already gives a speed and an
// order list. A missing speed or order list has no line of its own and is reported at the last
// line, 2 in both cases; the other two mistakes are reported at the order line. In the last case
// position 1 jumps to 2 and position 2 back to 1, so no pattern is ever reached.
TEST(Tunec, WholeTuneMistakes) {
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"order 0\npattern 00\n", "x.tune:2: the tune gives no speed (write 'speed N', 1-31)"},
        {"speed 2\npattern 00\n", "x.tune:2: the tune has no order list"},
        {"speed 2\norder jump 0 0\npattern 00\n",
         "x.tune:2: the order list must start with a pattern, not a jump"},
        {"speed 2\norder 0 jump 2 jump 1\npattern 00\n",
         "x.tune:2: jump at position 1 never reaches a pattern"},
    };
    for (const Case& c : cases) {
        try {
            tunec::CompileTune(c.source, "x.tune");
            ADD_FAILURE() << c.source;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
