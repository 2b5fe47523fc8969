// The line input every answer passes through (DOS function 0Ah on the
// emulated PC) and the common fields read with it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form/form.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "platform/video_bios.h"
#include "tests/test_front_end.h"

namespace {

using Bytes = std::vector<uint8_t>;

// RunLine puts every box here. Cell numbers run on from row to row, 80 to a row, so the first
// input cell is 5 * 80 + 33 = 433 and its "[" stands in 432.
constexpr uint8_t kRow = 5;
constexpr uint8_t kColumn = 33;

// A record as DOS expects it, holding a previous line as template.
struct Record {
    // Byte 0 is the limit, which counts the closing Enter, byte 1 the number of characters, and
    // the text starts at byte 2.
    uint8_t bytes[2 + kLineCharacters] = {};

    // The previous line must be shorter than kLineCharacters, since its 0Dh goes in right behind
    // it. Its length is not held against the limit: one test needs "hello" in a record with limit
    // 4.
    Record(uint8_t limit, const std::string& previous) {
        bytes[0] = limit;
        bytes[1] = static_cast<uint8_t>(previous.size());
        std::memcpy(bytes + 2, previous.data(), previous.size());
        bytes[2 + previous.size()] = 0x0D;
    }
    // Goes by the count alone, so the 0Dh and any older characters behind the answer stay out of
    // the result.
    std::string Line() const { return std::string(reinterpret_cast<const char*>(bytes + 2), bytes[1]); }
};

// An input box row like the form's: "[" and "]" in 0Fh, "-" cells in 08h.
void DrawBox(uint8_t row, uint8_t column, uint8_t limit) {
    // Blanks the whole row first, as a test may run two lines in the same box and the first one's
    // echo must not pass for the second's.
    for (uint8_t c = 0; c < 80; ++c) TextWindowWrite(static_cast<uint16_t>(row * 80 + c), 0x0720);
    TextWindowWrite(static_cast<uint16_t>(row * 80 + column - 1), 0x0F5B);
    // With limit 4 at column 33 the "-" cells are 33 to 35 and "]" lands in 36. With limit 1 there
    // is no "-" cell and "]" stands in the field's own column.
    for (uint8_t i = 0; i + 1 < limit; ++i)
        TextWindowWrite(static_cast<uint16_t>(row * 80 + column + i), 0x082D);
    TextWindowWrite(static_cast<uint16_t>(row * 80 + column + limit - 1), 0x0F5D);
}

std::string RowText(uint8_t row, uint8_t column, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<char>(TextWindowRead(static_cast<uint16_t>(row * 80 + column + i)) & 0xFF);
    return text;
}

uint8_t Attribute(uint8_t row, uint8_t column) {
    return static_cast<uint8_t>(TextWindowRead(static_cast<uint16_t>(row * 80 + column)) >> 8);
}

// The keys must end in "\r", or they run out inside DosReadLine and cause a break. The record is
// edited in place, so a second call with the same record has the first call's answer as its
// template.
void RunLine(Record& record, const Bytes& keys) {
    pc::KeyboardLoadScript(keys.data(), keys.size());
    DrawBox(kRow, kColumn, record.bytes[0]);
    VideoSetCursorPosition(0, kRow, kColumn);
    DosReadLine(record.bytes);
}

Bytes Keys(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An extended key takes two bytes in the script, 00h and then the scan code. Keys() makes one byte
// of each character, so these are spelled out.
const Bytes kF1 = {0x00, 0x3B};
const Bytes kF3 = {0x00, kScanF3};
const Bytes kLeft = {0x00, 0x4B};
const Bytes kRight = {0x00, 0x4D};

// The left side is taken by value, so the shared key constants stay unchanged however long the
// chain of additions is.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LineInputTest : public ::testing::Test {
 protected:
    void SetUp() override { pc::MachineReset(); }
};

TEST_F(LineInputTest, EchoesCharactersOnlyAndEndsOnTheSameRow) {
    Record record(31, "");
    RunLine(record, Keys("abc\r"));
    EXPECT_EQ(record.Line(), "abc");
    EXPECT_EQ(record.bytes[2 + 3], 0x0D);
    // Five cells from the "[" on: the bracket, the three typed characters and the first "-" cell
    // not reached.
    EXPECT_EQ(RowText(kRow, kColumn - 1, 5), "[abc-");
    for (uint8_t c = kColumn; c < kColumn + 3; ++c) EXPECT_EQ(Attribute(kRow, c), 0x08) << int(c);
    uint8_t row = 0;
    uint8_t column = 0;
    pc::BiosCursor(&row, &column);
    EXPECT_EQ(row, kRow);
    // Enter returns the cursor to column 0 without a line feed, hence the unchanged row.
    EXPECT_EQ(column, 0);
}

TEST_F(LineInputTest, BackspaceTakesBackTheLastCharacterAndBlanksItsCell) {
    Record record(31, "");
    // The two backspaces take back c and b and leave spaces in their cells. X then fills the
    // second cell, which gives "aX", one space and the untouched fourth "-".
    RunLine(record, Keys("abc\b\bX\r"));
    EXPECT_EQ(record.Line(), "aX");
    EXPECT_EQ(RowText(kRow, kColumn, 4), "aX -");
    EXPECT_EQ(Attribute(kRow, kColumn + 2), 0x08);
}

TEST_F(LineInputTest, BackspaceOnAnEmptyLineDoesNothing) {
    Record record(31, "");
    RunLine(record, Keys("\b\bok\r"));
    EXPECT_EQ(record.Line(), "ok");
    // Read from the bracket on, because a backspace that went left of the first cell would have
    // wiped the "[".
    EXPECT_EQ(RowText(kRow, kColumn - 1, 4), "[ok-");
}

// Samples of the emulated PC's sound loud enough to be the speaker's tone.
class LoudSamples {
 public:
    LoudSamples() {
        // Sound still waiting from before is pushed out while nobody listens, so the count starts
        // with what the test itself causes.
        pc::FlushSound();
        // The callback keeps a pointer to this object, so a LoudSamples must stay where it was
        // built for as long as it listens.
        listener_.sound = [this](const int16_t* data, size_t count) {
            for (size_t i = 0; i < count; ++i)
                if (data[i] > 3000 || data[i] < -3000) ++count_;
        };
        listener_.Attach();
    }
    // Seconds of tone so far.
    double Seconds() {
        // Without the flush, samples still held back would be missing from the count. Each loud
        // sample stands for 72 ticks of the chip clock.
        pc::FlushSound();
        return static_cast<double>(count_) * 72.0 / pc::kChipClockHz;
    }

 private:
    size_t count_ = 0;
    testing_pc::TestFrontEnd listener_;
};

TEST_F(LineInputTest, RefusesCharactersBeyondTheLimitWithAShortTone) {
    LoudSamples tone;
    Record quiet(4, "");
    RunLine(quiet, Keys("abc\r"));
    EXPECT_EQ(quiet.Line(), "abc");
    EXPECT_EQ(tone.Seconds(), 0.0) << "a line within its limit makes no sound";

    Record record(4, "");
    // Limit 4 leaves room for a, b and c. The d and the e are refused with a tone each, and the
    // backspace then removes the c, not a refused character. Seconds() adds up over both lines,
    // but the first one contributed nothing.
    RunLine(record, Keys("abcde\b\r"));
    EXPECT_EQ(record.Line(), "ab");
    EXPECT_EQ(RowText(kRow, kColumn - 1, 5), "[ab ]");
    EXPECT_NEAR(tone.Seconds(), 0.2, 0.02) << "two refusals, about 100 ms each";
    EXPECT_EQ(PortRead(kSystemControlPort) & kSpeakerOn, 0) << "the speaker is off again";
}

TEST_F(LineInputTest, ALimitOfOneTakesOnlyEnter) {
    // The one place is kept for Enter, so the "a" is refused and the 0Dh goes into the first
    // character's byte, over the old "x".
    Record record(1, "xyz");
    RunLine(record, Keys("a\r"));
    EXPECT_EQ(record.Line(), "");
    EXPECT_EQ(record.bytes[2], 0x0D);
}

// The template keys work on the record's previous line.
struct TemplateCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    uint8_t limit;
    std::string previous;
    // Without the closing Enter, which the test adds.
    Bytes keys;
    std::string line;
};

// GoogleTest finds this by the type's namespace and uses it to describe a failing case in words
// instead of raw bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << "limit " << int(c.limit) << ", template \"" << c.previous << "\", line \"" << c.line << '"';
}

class TemplateKeys : public LineInputTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateKeys, EditTheLine) {
    const TemplateCase& c = GetParam();
    Record record(c.limit, c.previous);
    RunLine(record, c.keys + Keys("\r"));
    EXPECT_EQ(record.Line(), c.line);
    EXPECT_EQ(record.bytes[2 + c.line.size()], 0x0D);
    EXPECT_EQ(RowText(kRow, kColumn, c.line.size()), c.line) << "echoed as typed";
}

// Typing moves on in the template as well: after F1 takes h, X and Y pass over "el", so F3 brings
// "lo" and the line is "hXYlo". A previous line serves as template only if it fits with its Enter:
// "hello" needs a limit of at least 6, so with 4 F3 has nothing to copy.
INSTANTIATE_TEST_SUITE_P(
    Dos, TemplateKeys,
    ::testing::Values(
        TemplateCase{"F1CopiesOneCharacter", 31, "hello", kF1 + kF1, "he"},
        TemplateCase{"RightActsAsF1", 31, "hello", kRight + kRight + kRight, "hel"},
        TemplateCase{"F3CopiesTheRest", 31, "hello", kF1 + kF3, "hello"},
        TemplateCase{"TypingOvertypesTheTemplate", 31, "hello", kF1 + Keys("XY") + kF3, "hXYlo"},
        TemplateCase{"LeftActsAsBackspace", 31, "hello", kF3 + kLeft + kLeft, "hel"},
        TemplateCase{"F1StopsAtTheTemplatesEnd", 31, "ab", kF1 + kF1 + kF1 + kRight, "ab"},
        TemplateCase{"TypingPastTheLimitAfterF3IsRefused", 3, "ab", Keys("x") + kF3 + Keys("y"), "xb"},
        TemplateCase{"EmptyTemplate", 31, "", kF1 + kF3 + Keys("a"), "a"},
        TemplateCase{"ALongerPreviousLineIsNoTemplate", 4, "hello", kF3, ""},
        TemplateCase{"EscTabAndControlKeysAreIgnored", 31, "hello", Keys("a\x1b\tb\x01\x7f"), "ab"},
        TemplateCase{"OtherExtendedKeysAreIgnored", 31, "hello",
                     Bytes{0, kScanUp, 0, kScanDown, 0, kScanF2, 0, kScanF1 + 3, 0, kScanDelete, 0,
                           kScanInsert, 0, kScanHome} +
                         Keys("z"),
                     "z"}),
    [](const ::testing::TestParamInfo<TemplateCase>& p) { return std::string(p.param.name); });

TEST_F(LineInputTest, TellsTheKeyboardObserverOncePerLineBeforeReading) {
    struct Seen {
        std::vector<uint32_t> numbers;
        // The record's count as it stands inside the callback: 3 for "old" at the first line, then
        // 2 for the "ab" the first line left.
        std::vector<uint8_t> countAtCall;
        Record* record;
    };
    Record record(31, "old");
    Seen seen{{}, {}, &record};
    testing_pc::TestFrontEnd watcher;
    watcher.keyboardService = [&seen](uint32_t number) {
        seen.numbers.push_back(number);
        seen.countAtCall.push_back(seen.record->bytes[1]);
    };
    watcher.Attach();
    RunLine(record, Keys("ab\r"));
    RunLine(record, Keys("c\r"));
    ASSERT_EQ(seen.numbers.size(), 2u);
    // Only the step between the two numbers is checked; where the numbering starts is left open.
    EXPECT_EQ(seen.numbers[1], seen.numbers[0] + 1);
    EXPECT_EQ(seen.countAtCall[0], 3) << "nothing read before the call is reported";
    EXPECT_EQ(seen.countAtCall[1], 2);
}

// The handler and the program function take no arguments, so they share these two variables with
// the test, which must set both before pc::Run.
bool breakHandlerRan = false;
Record* brokenRecord = nullptr;

void BreakHandlerForTest() { breakHandlerRan = true; }

// The keys run out in the line: a break, which runs the program's handler
// and ends the program with code 0, the line unfinished. As in any program
// run, nothing on the way to the end needs cleaning up.
void LineThatBreaks() {
    // Static, so that no destructor is due when the break ends the program in the middle of
    // RunLine.
    static const Bytes keys = Keys("ab");
    DosSetBreakHandler(BreakHandlerForTest);
    RunLine(*brokenRecord, keys);
}

TEST_F(LineInputTest, ABreakRunsTheProgramsBreakHandlerAndEndsTheProgram) {
    Record record(31, "old");
    brokenRecord = &record;
    breakHandlerRan = false;
    pc::ProgramEnd end = pc::Run(LineThatBreaks);
    EXPECT_TRUE(breakHandlerRan);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.fault, nullptr);
    // The count changes only when Enter completes a line, while the echo appears key by key. That
    // is why the record still says 3 although "ab" is on the screen.
    EXPECT_EQ(record.bytes[1], 3) << "the line was not finished: the record still holds the old one";
    EXPECT_EQ(RowText(kRow, kColumn, 2), "ab") << "what was typed shows";
}

// --- The common fields --------------------------------------------------------------

TEST_F(LineInputTest, TheFirstFieldReadsWithTheLimitHeldFromTheStart) {
    ResetFormState();
    // Ten more than fit: limit 31 takes 30 characters and refuses the rest, and the slot's last
    // byte stays zero.
    std::string keys(40, 'n');
    keys += "\r";
    for (int i = 1; i < kCommonFieldCount; ++i) keys += "\r";
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    ReadCommonFields();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CommonSection + 6), 31), std::string(30, 'n') + '\0');
    EXPECT_EQ(LineInputRecord.limit, 21) << "the last field's limit stays in the record";
    EXPECT_EQ(LineInputRecord.count, 0);
}

TEST_F(LineInputTest, AShortAnswerAfterALongOneCopiesOnlyItsOwnCharacters) {
    ResetFormState();
    // The first two fields get answers and the loop from 2 gives every other field a bare Enter,
    // so ReadCommonFields does not run out of keys.
    std::string keys = std::string(30, 'L') + "\r" + "s\r";
    for (int i = 2; i < kCommonFieldCount; ++i) keys += "\r";
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    ReadCommonFields();
    const FieldSpec& second = CommonFields[1];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.slot), second.slotWidth),
              "s" + std::string(30, '\0'));
    // The record still holds the earlier line's tail; only the count says
    // where the answer ends.
    EXPECT_EQ(LineInputRecord.count, 0);
    // The "s" line wrote over the first two characters only, and the empty lines after it put 0Dh
    // over the first. The third is still an L of the long answer.
    EXPECT_EQ(LineInputRecord.characters[0], 0x0D);
    EXPECT_EQ(LineInputRecord.characters[2], 'L');
}

TEST_F(LineInputTest, ReadFieldPlacesTheCursorAndTouchesOnlyTheSlotsFirstBytes) {
    uint8_t slot[8];
    // EEh is neither a typed character, a 0Dh nor a zero, so any padding or terminator written
    // behind the answer would show.
    std::memset(slot, 0xEE, sizeof slot);
    // ReadField is given no limit; it works with the one already in the record, which must match
    // the box drawn below.
    LineInputRecord = LineInput{5, 0, {}};
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>("xy\r"), 3);
    DrawBox(9, 24, 5);
    ReadField(9, 24, slot);
    EXPECT_EQ(slot[0], 'x');
    EXPECT_EQ(slot[1], 'y');
    for (int i = 2; i < 8; ++i) EXPECT_EQ(slot[i], 0xEE) << i;
    EXPECT_EQ(RowText(9, 23, 6), "[xy--]");
}

}  // namespace
