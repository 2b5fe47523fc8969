// Checks of the built-in images and the two fonts against the places the
// form reads its fields from and the menu's fixed layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/pc/font/rom_font.h"

namespace {

// Checks the built-in cell images and fonts against layouts written out by hand in the tables
// below. A cell holds its character in the low byte and its attribute in the high byte, and the
// image tests compare the two separately. Field tables give places in form coordinates, which
// ExpectBox shifts into the image being tested. The font tests read single pixels through Ink and
// compare whole glyph edges, so that neighbouring line-drawing characters are known to join.
uint8_t Ch(Cell c) { return static_cast<uint8_t>(c & 0xFF); }
uint8_t At(Cell c) { return static_cast<uint8_t>(c >> 8); }

// Text of a row of an image of the given width, cells [col, col + n).
std::string Text(const Cell* image, int width, int row, int col, int n) {
    std::string s;
    // Codes from 80h up may turn negative here, but string literals such as "\xC4" hold the same
    // char values, so comparisons still work. Nothing checks col + n against the width: a longer
    // run would go on into the next row.
    for (int i = 0; i < n; ++i) s += static_cast<char>(Ch(image[row * width + col + i]));
    return s;
}

bool RowContains(const Cell* image, int width, int row, const std::string& text) {
    // Only this one row is searched, so a text that wraps onto the next row is not found.
    return Text(image, width, row, 0, width).find(text) != std::string::npos;
}

// A field: its first cell is at (row, col); the box is "[" at col - 1,
// limit - 1 "-" cells, then "]".
struct Field {
    int row;
    int col;
    // Counts the closing bracket's cell too: the field at column 33 with limit 31 has "[" at 32,
    // 30 dashes at 33 to 62 and "]" at 63.
    int limit;
};

// The offsets are the form position of the image's top left cell. With offsets 24 and 3, the field
// {26, 30, 2} is looked for in image row 2, with "[" at column 26, one dash at 27 and "]" at 28.
void ExpectBox(const Cell* image, int width, const Field& f, int rowOffset, int colOffset,
               const std::string& what) {
    int r = f.row - rowOffset;
    int c = f.col - colOffset;
    // The trace names the form position, so a failure can be looked up directly in the field
    // tables.
    SCOPED_TRACE(what + " row " + std::to_string(f.row) + " col " + std::to_string(f.col));
    const Cell* line = image + r * width;
    EXPECT_EQ(Ch(line[c - 1]), '[');
    EXPECT_EQ(At(line[c - 1]), 0x0F);
    for (int i = 0; i < f.limit - 1; ++i) {
        EXPECT_EQ(Ch(line[c + i]), '-') << "cell " << i;
        EXPECT_EQ(At(line[c + i]), 0x08) << "cell " << i;
    }
    EXPECT_EQ(Ch(line[c + f.limit - 1]), ']');
    EXPECT_EQ(At(line[c + f.limit - 1]), 0x0F);
}

// ---------------------------------------------------------------- menu ---

TEST(MenuBox, MatchesItsLayout) {
    const int w = 23;
    // Row 0: frame and caption.
    EXPECT_EQ(MenuBox[0], Cell(0x0FD6));
    std::string top = Text(MenuBox, w, 0, 1, 21);
    EXPECT_EQ(top, "\xC4\xC4[Select Position]\xC4\xC4");
    for (int c = 1; c <= 21; ++c) {
        // Columns 1 and 2 are line cells and 3 is the bracket, so the 15 characters of the caption
        // take columns 4 to 18. The brackets keep the frame's colour.
        bool word = c >= 4 && c <= 18;
        EXPECT_EQ(At(MenuBox[c]), word ? 0x0D : 0x0F) << "column " << c;
    }
    // The frame is two-toned: the top and left edges use attribute 0F, while this corner, the
    // right edge and the bottom edge after its first cell use 08.
    EXPECT_EQ(MenuBox[22], Cell(0x08B7));
    // Rows 1 to 6: the six names, centred.
    const char* names[6] = {"S u p p l i e r", "C o d e r",   "A r t i s t",
                            "T r a c k e r",   "D i s t r o", "F T P   S i t e   O p"};
    // Half of what the name leaves free in 21 cells: "C o d e r" is 9 long, so (21 - 9) / 2 = 6.
    // The last name fills all 21 and gets 0.
    const int lead[6] = {3, 6, 5, 4, 5, 0};
    for (int i = 0; i < 6; ++i) {
        // This row number is also the value of Position that highlights the name, so Supplier is 1
        // and FTP Site Op is 6. The overlays are stored in a different order, see kOverlays.
        int r = i + 1;
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(MenuBox[r * w], Cell(0x0FC7));
        std::string expect = std::string(lead[i], ' ') + names[i];
        // The subtraction is unsigned: a lead and name longer than 21 together would wrap to a
        // huge count instead of giving no padding.
        expect += std::string(21 - expect.size(), ' ');
        EXPECT_EQ(Text(MenuBox, w, r, 1, 21), expect);
        // These are the 21 cells that HighlightPosition recolours on screen; in the image itself
        // no row is highlighted.
        for (int c = 1; c <= 21; ++c) EXPECT_EQ(At(MenuBox[r * w + c]), 0x05);
        EXPECT_EQ(MenuBox[r * w + 22], Cell(0x08B6));
    }
    // Row 7: bottom edge.
    EXPECT_EQ(MenuBox[7 * w], Cell(0x0FD3));
    for (int c = 1; c <= 21; ++c) EXPECT_EQ(MenuBox[7 * w + c], Cell(0x08C4));
    EXPECT_EQ(MenuBox[7 * w + 22], Cell(0x08BD));
}

// ------------------------------------------------------ every image ---

TEST(Images, NoCellHasTheBlinkBit) {
    struct Image {
        const char* name;
        const Cell* cells;
        size_t count;
    };
    const Image images[] = {
        {"TitleScreen", TitleScreen, 2000},
        {"MenuBox", MenuBox, 184},
        {"FormScreen", FormScreen, 3440},
        {"PositionOverlays", PositionOverlays, 6 * 888},
    };
    for (const Image& image : images) {
        for (size_t i = 0; i < image.count; ++i) {
            // Bit 7 of a text attribute makes the cell blink in the adapter's usual mode. ASSERT
            // leaves the test at the first bad cell, which avoids thousands of repeated failures.
            ASSERT_EQ(At(image.cells[i]) & 0x80, 0) << image.name << " cell " << i;
        }
    }
    // The sizes must agree with the counts RunProgram passes to ShowScreen: 80 x 25 = 2000 cells
    // here and 80 x 43 = 3440 for the form.
    EXPECT_EQ(sizeof TitleScreen / sizeof TitleScreen[0], 2000u);
    EXPECT_EQ(sizeof FormScreen / sizeof FormScreen[0], 3440u);
}

// ------------------------------------------------------------- form ---

const Field kCommonFields[18] = {
    {5, 33, 31},  {6, 33, 31},  {7, 33, 31},  {9, 24, 17},  {9, 55, 4},   {9, 67, 3},
    {12, 6, 31},  {13, 6, 31},  {14, 6, 31},  {12, 46, 31}, {13, 46, 31}, {14, 46, 31},
    {18, 18, 21}, {18, 43, 21}, {19, 18, 21}, {19, 43, 21}, {20, 18, 21}, {20, 43, 21},
};

TEST(FormScreen, CommonFieldBoxes) {
    // The form image begins at form row 0, column 0, so its fields need no shift.
    for (const Field& f : kCommonFields) ExpectBox(FormScreen, 80, f, 0, 0, "common field");
}

TEST(FormScreen, LabelsAndHeadings) {
    struct Label {
        int row;
        int col;
        const char* text;
        uint8_t attr;
    };
    const Label labels[] = {
        {1, 7, "All data must be filled in for your application to be considered.", 0x0F},
        {5, 16, "Real Name", 0x07},
        {6, 16, "Handle/IRC Nick", 0x07},
        {7, 15, "Email (required)", 0x07},
        {9, 9, "State/Country", 0x07},
        {9, 44, "Area Code", 0x07},
        {9, 62, "Age", 0x07},
        {11, 12, "Past Affils", 0x07},
        {11, 54, "Present Affils", 0x07},
        {12, 3, "1.", 0x07},
        {13, 3, "2.", 0x07},
        {14, 3, "3.", 0x07},
        {12, 43, "1.", 0x07},
        {13, 43, "2.", 0x07},
        {14, 43, "3.", 0x07},
        {16, 35, "References", 0x07},
        {17, 24, "Name", 0x07},
        {17, 50, "email", 0x07},
        {18, 15, "1.", 0x07},
        {19, 15, "2.", 0x07},
        {20, 15, "3.", 0x07},
    };
    for (const Label& l : labels) {
        int n = static_cast<int>(std::strlen(l.text));
        EXPECT_EQ(Text(FormScreen, 80, l.row, l.col, n), l.text) << "row " << l.row;
        // Spaces inside a label are checked as well, since a wrong background colour would show
        // there too.
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(At(FormScreen[l.row * 80 + l.col + i]), l.attr) << l.text << " cell " << i;
        }
    }
    // The two rows about where to send the application: bright white text.
    for (int r = 2; r <= 3; ++r) {
        int ink = 0;
        // Columns 0 and 79 are left out because they belong to the outer frame, which has
        // attribute 08 rather than 0F.
        for (int c = 1; c < 79; ++c) {
            Cell cell = FormScreen[r * 80 + c];
            if (Ch(cell) != ' ') {
                ++ink;
                EXPECT_EQ(At(cell), 0x0F) << "row " << r << " col " << c;
            }
        }
        // The wording of these rows is not pinned; more than 20 non-blank cells is enough to show
        // that each holds text.
        EXPECT_GT(ink, 20) << "row " << r;
    }
}

TEST(FormScreen, FramesAndBlankAreas) {
    auto at = [](int r, int c) { return FormScreen[r * 80 + c]; };
    // Outer double frame.
    EXPECT_EQ(Ch(at(0, 0)), 0xC9);
    EXPECT_EQ(Ch(at(0, 79)), 0xBB);
    EXPECT_EQ(Ch(at(37, 0)), 0xC8);
    EXPECT_EQ(Ch(at(37, 79)), 0xBC);
    for (int r = 1; r <= 36; ++r) {
        // Sides: double vertical lines, or a junction where a separator meets them.
        EXPECT_TRUE(Ch(at(r, 0)) == 0xBA || Ch(at(r, 0)) == 0xCC) << "row " << r;
        EXPECT_TRUE(Ch(at(r, 79)) == 0xBA || Ch(at(r, 79)) == 0xB9) << "row " << r;
        EXPECT_EQ(At(at(r, 0)), 0x08);
        EXPECT_EQ(At(at(r, 79)), 0x08);
    }
    for (int c = 1; c <= 78; ++c) {
        EXPECT_EQ(Ch(at(37, c)), 0xCD) << "col " << c;
        EXPECT_EQ(At(at(37, c)), 0x08);
    }
    // Position frame.
    EXPECT_EQ(Ch(at(23, 2)), 0xC9);
    // The frame spans rows 23 to 36 and columns 2 to 77. Its inside is therefore 12 rows of 74
    // cells, exactly the 888 cells of one overlay.
    EXPECT_EQ(Ch(at(23, 77)), 0xBB);
    EXPECT_EQ(Ch(at(36, 2)), 0xC8);
    EXPECT_EQ(Ch(at(36, 77)), 0xBC);
    for (int c = 3; c <= 76; ++c) {
        EXPECT_EQ(Ch(at(23, c)), 0xCD);
        EXPECT_EQ(Ch(at(36, c)), 0xCD);
    }
    for (int r = 24; r <= 35; ++r) {
        EXPECT_EQ(Ch(at(r, 2)), 0xBA);
        EXPECT_EQ(Ch(at(r, 77)), 0xBA);
        // The inside has to be blank in the form image, because each position's text and boxes
        // come from its overlay.
        for (int c = 3; c <= 76; ++c) EXPECT_EQ(Ch(at(r, c)), ' ') << "row " << r << " col " << c;
    }
    // Panel lines.
    for (int r = 5; r <= 7; ++r) {
        EXPECT_EQ(Ch(at(r, 12)), 0xBA);
        EXPECT_EQ(Ch(at(r, 66)), 0xBA);
    }
    EXPECT_EQ(Ch(at(9, 6)), 0xBA);
    EXPECT_EQ(Ch(at(9, 72)), 0xBA);
    for (int r = 11; r <= 14; ++r) EXPECT_EQ(Ch(at(r, 39)), 0xB3);
    for (int r = 16; r <= 20; ++r) {
        EXPECT_EQ(Ch(at(r, 12)), 0xBA);
        EXPECT_EQ(Ch(at(r, 66)), 0xBA);
    }
    // Rows 38 to 42 are spaces.
    for (int r = 38; r <= 42; ++r) {
        // Only the characters are compared; the attributes of these rows are left open.
        for (int c = 0; c < 80; ++c) EXPECT_EQ(Ch(at(r, c)), ' ') << "row " << r << " col " << c;
    }
}

// --------------------------------------------------------- overlays ---

struct Overlay {
    const char* title;
    int headingRow;  // form row
    std::vector<Field> fields;
    // Question i belongs to fields[i], so the order of both lists matters and there may not be
    // more questions than fields. The fields left over are the free-text lines under the heading.
    std::vector<const char*> questions;
    // Either empty or exactly two texts. It is empty where answer boxes take up rows 34 and 35.
    std::vector<const char*> notes;  // form rows 34 and 35
};

const char* const kNoteCoder[2] = {"Important: You must include a sample of your work in both source and exe",
                                   "formats for your application to be considered."};
const char* const kNoteArt[2] = {"Important: You must include a sample of your work",
                                 "for your application to be considered."};

// In the order they are stored: Artist, Coder, Distro, FTP Site Op, Supplier, Tracker.
// clang-format off
const Overlay kOverlays[6] = {
    {"Artist Info", 29,
     {{26, 30, 2}, {26, 41, 2}, {26, 53, 2}, {27, 47, 3},
      {30, 4, 73}, {31, 4, 73}, {32, 4, 73}, {33, 4, 73}},
     {"VGA?", "ANSI?", "Ascii?", "Years experience?"},
     {kNoteArt[0], kNoteArt[1]}},
    {"Coder Info", 29,
     {{26, 32, 3}, {26, 61, 2}, {28, 9, 62}, {30, 4, 73}, {31, 4, 73}, {32, 4, 73}, {33, 4, 73}},
     {"Years coding?", "Experience cracking?", "Languages you are proficient in?"},
     {kNoteCoder[0], kNoteCoder[1]}},
    {"Distro Info", 31,
     {{26, 21, 21}, {26, 54, 16}, {27, 21, 21}, {27, 54, 4}, {28, 17, 8}, {28, 42, 9},
      {28, 66, 6}, {29, 28, 16}, {29, 52, 16}, {32, 4, 73}, {33, 4, 73}, {34, 4, 73},
      {35, 4, 73}},
     {"Board Name", "Board #", "Board Sysop", "# Nodes", "HD Space", "Modem Speeds",
      "# of Users", "Board Software", "NUP"},
     {}},
    {"FTP Site Op Info", 31,
     {{26, 35, 21}, {27, 21, 2}, {27, 52, 2}, {27, 71, 2}, {28, 29, 6}, {28, 64, 6},
      {29, 32, 11}, {29, 63, 6}, {32, 4, 73}, {33, 4, 73}, {34, 4, 73}, {35, 4, 73}},
     {"IP Address", "Private Site?", "Can you create accounts?", "IP checking?",
      "How much HD space?", "How fast net connection?", "What kind of system?",
      "How many users?"},
     {}},
    {"Supplier Info", 29,
     {{26, 47, 26}, {27, 47, 26}, {28, 47, 26}, {30, 4, 73}, {31, 4, 73}, {32, 4, 73},
      {33, 4, 73}, {34, 4, 73}, {35, 4, 73}},
     {"Type of connection to the net:", "How often can you supply?",
      "What types of software can you supply?"},
     {}},
    {"Tracker Info", 29,
     {{26, 47, 2}, {27, 44, 16}, {28, 47, 3}, {30, 4, 73}, {31, 4, 73}, {32, 4, 73},
      {33, 4, 73}},
     {"Do you use RAD?", "If not, what format(s)?", "Years experience?"},
     {kNoteArt[0], kNoteArt[1]}},
};
// clang-format on

class OverlayTest : public ::testing::TestWithParam<int> {};

TEST_P(OverlayTest, BoxesTextsAndNotes) {
    const Overlay& o = kOverlays[GetParam()];
    // The parameter picks both the table entry and the block of 888 cells, so kOverlays must keep
    // the storage order of PositionOverlays.
    const Cell* image = PositionOverlays + GetParam() * 888;
    SCOPED_TRACE(o.title);
    // Title in the top two rows.
    EXPECT_TRUE(RowContains(image, 74, 0, o.title) || RowContains(image, 74, 1, o.title));
    // Overlay cell (0, 0) lies at form row 24, column 3. A free-text field {30, 4, 73} thus fills
    // its image row completely, with "[" in column 0 and "]" in column 73.
    for (const Field& f : o.fields) ExpectBox(image, 74, f, 24, 3, "position field");
    // Each box has exactly limit - 1 "-" cells: the cells around it are not "-".
    int dashes = 0;
    // Every dash in the image counts, so a hyphen in a title, question or note would also upset
    // the total.
    for (int i = 0; i < 888; ++i) dashes += Ch(image[i]) == '-';
    int expected = 0;
    // For Artist this gives 1 + 1 + 1 + 2 for the short boxes and 4 x 72 for the long ones, 293 in
    // all.
    for (const Field& f : o.fields) expected += f.limit - 1;
    EXPECT_EQ(dashes, expected);
    // Questions: each stands on the row of its box, left of it (the Coder's
    // languages question stands on the row above its box).
    for (size_t i = 0; i < o.questions.size(); ++i) {
        const Field& f = o.fields[i];
        std::string q = o.questions[i];
        int row = f.row - 24;
        // The opening bracket is at image column f.col - 3 - 1, so a length of f.col - 4 takes
        // just the cells before it. Earlier boxes on the same row are included, which does no harm
        // to a search.
        std::string line = Text(image, 74, row, 0, f.col - 4);
        bool found = line.find(q) != std::string::npos;
        // The fallback accepts the row above for every question, not just the one it is there for.
        // The row > 0 test keeps it from reading before the image.
        if (!found && row > 0) found = RowContains(image, 74, row - 1, q);
        EXPECT_TRUE(found) << q;
    }
    // The heading stands directly above the first free-text box: form row 29 is image row 5, with
    // the boxes starting in image row 6.
    EXPECT_TRUE(RowContains(image, 74, o.headingRow - 24, "Anything else you would like us to know?"));
    if (!o.notes.empty()) {
        EXPECT_TRUE(RowContains(image, 74, 10, o.notes[0]));
        EXPECT_TRUE(RowContains(image, 74, 11, o.notes[1]));
    }
}

// Range leaves out its end, so the parameters are 0 to 5.
INSTANTIATE_TEST_SUITE_P(AllPositions, OverlayTest, ::testing::Range(0, 6));

// ------------------------------------------------------------ fonts ---

// Ink of one glyph as a 9 x 16 cell shows it: the 9th column repeats the
// 8th for codes C0 to DF.
bool Ink(const uint8_t* font, int code, int row, int col) {
    if (col == 8) {
        // Outside that range the 9th column stays blank, so a right arm could not reach the next
        // cell. This is why no glyph from B3 to BF has one in kLineGlyphs.
        if (code < 0xC0 || code > 0xDF) return false;
        col = 7;
    }
    // Each glyph is 16 bytes, one per row from the top, with bit 7 as the leftmost pixel.
    return (font[code * 16 + row] >> (7 - col)) & 1;
}

// Arms of the line-drawing glyphs: up, down, left, right; 0 none,
// 1 single, 2 double.
struct Arms {
    uint8_t code;
    uint8_t up, down, left, right;
};
// Covers every code from B3 to DA. As an example, C7 is {2, 2, 0, 1}: a double vertical line with
// a single arm to the right, as used on the left side of the menu box.
const Arms kLineGlyphs[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// What an arm looks like where it leaves the cell: the set of inked rows at
// the left or right edge, the set of inked columns at the top or bottom edge.
uint16_t EdgeRows(const uint8_t* font, int code, int col) {
    uint16_t rows = 0;
    // Bit r stands for row r, so two equal results mean the same thickness at the same height, not
    // merely the same amount of ink.
    for (int r = 0; r < 16; ++r) rows = static_cast<uint16_t>(rows | (Ink(font, code, r, col) << r));
    return rows;
}
uint16_t EdgeCols(const uint8_t* font, int code, int row) {
    uint16_t cols = 0;
    // Nine columns need nine bits, which is why the result is wider than a byte.
    for (int c = 0; c < 9; ++c) cols = static_cast<uint16_t>(cols | (Ink(font, code, row, c) << c));
    return cols;
}

struct FontCase {
    const char* name;
    const uint8_t* font;
};

// GoogleTest finds this by argument-dependent lookup and prints the font's name for a parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class LineDrawingTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(LineDrawingTest, ArmsMeetTheirNeighbours) {
    const uint8_t* font = GetParam().font;
    // The reference profile of each arm kind, taken from the plain lines.
    const uint16_t horizontal[3] = {0, EdgeRows(font, 0xC4, 0), EdgeRows(font, 0xCD, 0)};
    // Indexed by the arm kinds of Arms. Entry 0 is an empty edge, so a glyph without an arm on
    // some side must have no ink at all along that edge.
    const uint16_t vertical[3] = {0, EdgeCols(font, 0xB3, 0), EdgeCols(font, 0xBA, 0)};
    // An empty reference would make kinds 0, 1 and 2 alike, and a blank font would then pass the
    // comparisons below.
    ASSERT_NE(horizontal[1], 0);
    ASSERT_NE(horizontal[2], 0);
    ASSERT_NE(vertical[1], 0);
    ASSERT_NE(vertical[2], 0);
    // The straight lines run the whole cell and look the same at both ends.
    EXPECT_EQ(EdgeRows(font, 0xC4, 8), horizontal[1]);
    EXPECT_EQ(EdgeRows(font, 0xCD, 8), horizontal[2]);
    EXPECT_EQ(EdgeCols(font, 0xB3, 15), vertical[1]);
    EXPECT_EQ(EdgeCols(font, 0xBA, 15), vertical[2]);
    for (const Arms& a : kLineGlyphs) {
        // The cast makes the code print as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << std::hex << "glyph " << int(a.code));
        // Every edge must equal that of the plain line of its kind, so any two glyphs whose
        // touching arms are of one kind join without a step or gap. For C7, the top and bottom
        // must look like BA, the right like C4, and the left must be empty.
        EXPECT_EQ(EdgeCols(font, a.code, 0), vertical[a.up]);
        EXPECT_EQ(EdgeCols(font, a.code, 15), vertical[a.down]);
        EXPECT_EQ(EdgeRows(font, a.code, 0), horizontal[a.left]);
        EXPECT_EQ(EdgeRows(font, a.code, 8), horizontal[a.right]);
    }
    // Blocks: full, lower half, left half, right half, upper half.
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 9; ++c) {
            EXPECT_TRUE(Ink(font, 0xDB, r, c));
            EXPECT_EQ(Ink(font, 0xDC, r, c), r >= 8);
            EXPECT_EQ(Ink(font, 0xDF, r, c), r < 8);
            // The 9th column copies the 8th for these codes, so the left half is 4 columns wide
            // and the right half 5.
            EXPECT_EQ(Ink(font, 0xDD, r, c), c < 4);
            EXPECT_EQ(Ink(font, 0xDE, r, c), c >= 4);
        }
    }
    // Shades grow darker from B0 to B2.
    int ink[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 16; ++r) {
            // Eight columns are enough, as the 9th is blank for B0 to B2. That makes 8 x 16 = 128
            // pixels the full count, and the last check below keeps B2 from being solid.
            for (int c = 0; c < 8; ++c) ink[k] += Ink(font, 0xB0 + k, r, c);
        }
    }
    EXPECT_LT(0, ink[0]);
    EXPECT_LT(ink[0], ink[1]);
    EXPECT_LT(ink[1], ink[2]);
    EXPECT_LT(ink[2], 128);
}

TEST_P(LineDrawingTest, PrintableCharactersHaveInk) {
    const uint8_t* font = GetParam().font;
    for (int code = 0x21; code <= 0x7E; ++code) {
        int ink = 0;
        // Counts rows with any ink, not pixels; one such row is enough to pass.
        for (int r = 0; r < 16; ++r) ink += font[code * 16 + r] != 0;
        EXPECT_GT(ink, 0) << "code " << code;
    }
    for (int r = 0; r < 16; ++r) EXPECT_EQ(font[0x20 * 16 + r], 0);
}

INSTANTIATE_TEST_SUITE_P(BothFonts, LineDrawingTest,
                         ::testing::Values(FontCase{"ScreenFont", ScreenFont},
                                           FontCase{"RomFont", pc::RomFont8x16}),
                         [](const ::testing::TestParamInfo<FontCase>& p) {
                             // The name becomes the end of the test's name, where GoogleTest
                             // accepts only letters, digits and underscores, and each must be
                             // unique.
                             return std::string(p.param.name);
                         });

TEST(ScreenFont, Slot255IsBlankAndLettersAreItsOwn) {
    // RunProgram loads 255 glyphs starting at 0, which are codes 0 to 254, so this last slot is
    // not among them.
    for (int r = 0; r < 16; ++r) EXPECT_EQ(ScreenFont[255 * 16 + r], 0);
    // The screen font's letters have a style of their own, not the plain
    // shapes of the adapter's font.
    int differing = 0;
    for (int code = 'A'; code <= 'Z'; ++code) {
        differing += std::memcmp(ScreenFont + code * 16, pc::RomFont8x16 + code * 16, 16) != 0;
    }
    // At least 21 of the 26 capitals must differ, which leaves room for a few that happen to share
    // a shape.
    EXPECT_GT(differing, 20);
}

}  // namespace
