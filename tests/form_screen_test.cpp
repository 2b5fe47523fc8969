// The form as the applicant sees it: every field's box on the form screen
// and the overlays agrees with the field the form reads there, the chosen
// overlay lands in the position area, and the cursor shows only where input
// is taken.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "display/display.h"
#include "form/form.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "platform/video_bios.h"
#include "shell/program_reset.h"
#include "shell/shell.h"
#include "tests/test_front_end.h"

namespace {

// A cell holds the character in its low byte and the attribute in its high byte: 0F5Bh is "[" in
// 0Fh.
uint8_t CharOf(Cell cell) { return static_cast<uint8_t>(cell & 0xFF); }
uint8_t AttributeOf(Cell cell) { return static_cast<uint8_t>(cell >> 8); }

// The box of a field on an image of the given width: "[" one cell left of
// the field's column, limit - 1 "-" cells, "]".
std::string BoxProblem(const Cell* image, int width, int row, int column, int limit, bool checkColours) {
    // An empty result means the box is right. This check comes first because the reads below reach
    // from column - 1 to column + limit - 1 and would otherwise run into a neighbouring row. The
    // row itself is the caller's to check.
    if (column < 1 || column + limit - 1 >= width) return "box does not fit the image";
    const Cell* at = image + row * width + column - 1;
    std::string problems;
    if (CharOf(at[0]) != '[') problems += " no '[' before the field;";
    // With the left bracket at index 0, the "-" cells are 1 to limit - 1 and the right bracket is
    // at limit. A limit of 5 thus spans six cells.
    for (int i = 1; i < limit; ++i)
        if (CharOf(at[i]) != '-') problems += " cell " + std::to_string(column - 1 + i) + " is not '-';";
    if (CharOf(at[limit]) != ']') problems += " no ']' after limit - 1 cells;";
    if (checkColours) {
        if (AttributeOf(at[0]) != 0x0F || AttributeOf(at[limit]) != 0x0F) problems += " brackets not in 0Fh;";
        for (int i = 1; i < limit; ++i)
            if (AttributeOf(at[i]) != 0x08) {
                // One report covers all the cells of the box, so the loop stops at the first wrong
                // colour.
                problems += " '-' cells not in 08h;";
                break;
            }
    }
    return problems;
}

TEST(FormBoxes, EveryCommonFieldHasItsBoxOnTheFormScreen) {
    for (int i = 0; i < kCommonFieldCount; ++i) {
        const FieldSpec& f = CommonFields[i];
        // A slot holds the limit - 1 characters that can be typed and one byte more, which stays
        // zero behind the longest answer.
        EXPECT_EQ(f.slotWidth, f.limit) << "field " << i + 1;
        EXPECT_EQ(BoxProblem(FormScreen, 80, f.row, f.column, f.limit, true), "")
            << "common field " << i + 1 << " at row " << int(f.row) << ", column " << int(f.column);
    }
}

TEST(FormBoxes, EveryPositionFieldHasItsBoxOnItsOverlay) {
    // Positions count from 1, while the table of forms counts from 0.
    for (int p = 1; p <= 6; ++p) {
        const PositionForm& form = PositionForms[p - 1];
        const Cell* overlay = PositionOverlays + form.overlayIndex * kOverlayCells;
        for (int k = 0; k < form.fieldCount; ++k) {
            const FieldSpec& f = form.fields[k];
            // The positions share their slots: the k-th field of each writes to the same place,
            // whichever position was chosen.
            EXPECT_EQ(f.slot, PositionSlots[k]) << "position " << p << " field " << k + 1;
            // Fatal checks, because the row is turned into an overlay row next and one outside the
            // area would read beyond this overlay's cells.
            ASSERT_GE(f.row, kOverlayRow);
            ASSERT_LT(f.row, kOverlayRow + kOverlayHeight);
            // Fields are given in screen coordinates, so the area's corner is subtracted to find
            // them on the overlay. Colours are not compared here.
            EXPECT_EQ(BoxProblem(overlay, kOverlayWidth, f.row - kOverlayRow, f.column - kOverlayColumn,
                                 f.limit, false),
                      "")
                << "position " << p << " field " << k + 1 << " at row " << int(f.row) << ", column "
                << int(f.column);
        }
    }
}

// Which stored overlay shows which position, and the title it carries.
struct OverlayCase {
    uint8_t position;
    // Written out here instead of taken from PositionForms, so that a wrong overlayIndex in that
    // table makes the test fail.
    int storedAt;  // Artist, Coder, Distro, FTP Site Op, Supplier, Tracker
    const char* title;
};

void PrintTo(const OverlayCase& c, std::ostream* os) {
    *os << "position " << int(c.position) << ", " << c.title;
}

class DrawOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(DrawOverlay, PutsTheChosenOverlayIntoThePositionAreaOnly) {
    const OverlayCase& c = GetParam();
    pc::MachineReset();
    // All 43 rows of 80 cells are filled with the form first, so that a cell changed outside the
    // area can be told from one left alone.
    for (uint16_t i = 0; i < 3440; ++i) TextWindowWrite(i, FormScreen[i]);
    Position = c.position;
    DrawPositionOverlay();

    const Cell* overlay = PositionOverlays + c.storedAt * kOverlayCells;
    std::string title;
    for (int row = 0; row < 43; ++row) {
        for (int column = 0; column < 80; ++column) {
            Cell actual = TextWindowRead(static_cast<uint16_t>(row * 80 + column));
            // The area is 12 rows of 74 cells, rows 24 to 35 and columns 3 to 76. Screen row 25,
            // column 10 must therefore show overlay cell 1 * 74 + 7 = 81.
            bool inside = row >= 24 && row < 36 && column >= 3 && column < 77;
            Cell expected = inside ? overlay[(row - 24) * 74 + column - 3] : FormScreen[row * 80 + column];
            ASSERT_EQ(actual, expected) << "row " << row << ", column " << column;
            // Collects the overlay's first two rows as one string, so the title may stand anywhere
            // in them.
            if (inside && row < 26) title += static_cast<char>(CharOf(actual));
        }
    }
    EXPECT_NE(title.find(c.title), std::string::npos) << "the overlay names its position";
    ResetShellState();
}

INSTANTIATE_TEST_SUITE_P(Positions, DrawOverlay,
                         ::testing::Values(OverlayCase{1, 4, "Supplier Info"},
                                           OverlayCase{2, 1, "Coder Info"}, OverlayCase{3, 0, "Artist Info"},
                                           OverlayCase{4, 5, "Tracker Info"},
                                           OverlayCase{5, 2, "Distro Info"},
                                           OverlayCase{6, 3, "FTP Site Op Info"}));

// --- The cursor through ReadAnswers ----------------------------------------------------

struct CursorSample {
    uint8_t shapeStart;
    uint8_t shapeEnd;
    uint8_t row;
    uint8_t column;
    // Visible and Hidden are not opposites: any other shape is neither, so a test must ask for the
    // one it means. A start line below the end line, 1 to 0, is what hides the cursor.
    bool Visible() const { return shapeStart == 14 && shapeEnd == 15; }
    bool Hidden() const { return shapeStart == 1 && shapeEnd == 0; }
};

CursorSample SampleCursor() {
    CursorSample s{};
    pc::BiosCursorShape(&s.shapeStart, &s.shapeEnd);
    pc::BiosCursor(&s.row, &s.column);
    return s;
}

struct FrameSample {
    int scanLines;  // how far the picture has moved
    // Line inputs begun before this frame. The test uses it to tell which part of the form the
    // frame belongs to.
    uint32_t linesStarted;
    CursorSample cursor;
};

struct Recording {
    std::vector<CursorSample> atLine;  // as each line input starts
    std::vector<FrameSample> frames;
};

class CursorThroughTheForm : public ::testing::TestWithParam<uint8_t> {
 protected:
    void SetUp() override {
        pc::MachineOptions options;
        options.keyDelayMs = 30;  // frames pass while the applicant types
        pc::MachineReset(options);
        ResetProgramState();
        // Runs before the line reads its first key, so the sample shows the cursor exactly where
        // ReadAnswers put it.
        watcher_.keyboardService = [this](uint32_t) { recording_.atLine.push_back(SampleCursor()); };
        watcher_.frameStart = [this](const pc::FrameInfo& frame) {
            // The start address counts cells, 80 to a row of 16 scan lines, and the preset row
            // scan adds the lines within a row. Address 80 with preset 5 gives 21; address 1040
            // with preset 0 gives the final 208.
            recording_.frames.push_back({frame.startAddress / 80 * 16 + frame.presetRowScan,
                                         static_cast<uint32_t>(recording_.atLine.size()), SampleCursor()});
        };
        watcher_.Attach();
    }
    // Done here and not at the end of the test, so that it also happens when a fatal check leaves
    // the test early.
    void TearDown() override { ResetShellState(); }
    Recording recording_;
    testing_pc::TestFrontEnd watcher_;
};

TEST_P(CursorThroughTheForm, HiddenDuringTheScrollAndShownFirstInThePositionsFirstBox) {
    uint8_t p = GetParam();
    const PositionForm& form = PositionForms[p - 1];
    std::string keys;
    // One character and Enter for every field of the common part and of this position. With fewer,
    // the keys would run out and break off ReadAnswers.
    for (int i = 0; i < kCommonFieldCount + form.fieldCount; ++i) keys += "a\r";
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    Position = p;
    VideoSetCursorShape(14, 15);  // as the run leaves it before the form
    ReadAnswers();

    EXPECT_TRUE(SampleCursor().Hidden()) << "hidden again after the last field";
    // Fatal, because the loop picks the field by the sample's index and extra samples would reach
    // past the position's fields.
    ASSERT_EQ(recording_.atLine.size(), static_cast<size_t>(kCommonFieldCount + form.fieldCount));
    for (size_t i = 0; i < recording_.atLine.size(); ++i) {
        const CursorSample& s = recording_.atLine[i];
        const FieldSpec& f = i < kCommonFieldCount ? CommonFields[i] : form.fields[i - kCommonFieldCount];
        EXPECT_TRUE(s.Visible()) << "line " << i;
        EXPECT_EQ(s.row, f.row) << "line " << i;
        EXPECT_EQ(s.column, f.column) << "line " << i;
    }

    const FieldSpec& first = form.fields[0];
    int scrollFrames = 0;
    for (const FrameSample& frame : recording_.frames) {
        // Fewer lines begun than there are common fields: the last common box has not been
        // reached, so the picture must not have moved.
        if (frame.linesStarted < kCommonFieldCount) {
            EXPECT_EQ(frame.scanLines, 0) << "no scroll during the common fields";
            continue;
        }
        // Once a position line has begun, the picture must stand at its final place, 13 rows of 16
        // lines up.
        if (frame.linesStarted > kCommonFieldCount) {
            EXPECT_EQ(frame.scanLines, 208);
            continue;
        }
        // From the start of the last common line to the first position line.
        if (frame.scanLines == 0 && frame.cursor.Visible()) {
            EXPECT_EQ(frame.cursor.row, CommonFields[kCommonFieldCount - 1].row)
                << "still in the last common box";
        } else if (frame.scanLines > 0 && frame.scanLines < 208) {
            ++scrollFrames;
            EXPECT_TRUE(frame.cursor.Hidden()) << "cursor shows during the scroll, at " << frame.scanLines;
        } else if (frame.cursor.Visible()) {
            // A cursor visible at this point must already be in the position's first box, so it
            // has to be placed before it is shown. Frames with the cursor hidden before or after
            // the scroll pass without a check.
            EXPECT_EQ(frame.scanLines, 208);
            EXPECT_EQ(frame.cursor.row, first.row);
            EXPECT_EQ(frame.cursor.column, first.column);
        }
    }
    // There are only 207 offsets between 0 and 208, so at least 13 of these frames repeat one. The
    // count is exact: a change in the scroll's pace fails here even if the picture ends in the
    // right place.
    EXPECT_EQ(scrollFrames, 220) << "every frame of the scroll but the last shows a moved picture";
}

// Every position is run because the number of fields and the place of the first box come from its
// own form.
INSTANTIATE_TEST_SUITE_P(Positions, CursorThroughTheForm, ::testing::Values(1, 2, 3, 4, 5, 6));

}  // namespace
