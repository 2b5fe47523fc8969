// The terminal front end's picture: colours, the row steps of the scroll,
// and the bytes sent, played on a small model of a terminal.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontends/terminal/charset.h"
#include "frontends/terminal/codes.h"
#include "frontends/terminal/picture.h"
#include "platform/pc/cp437.h"

namespace {

using term::ColourMode;
using term::Picture;
using term::TextPage;

// A failure to find the codes is recorded with EXPECT, so the caller still gets an object back and
// its test runs on with whatever CodesFor left in it.
term::Codes CodesOf(const char* name, const char* colorterm = nullptr) {
    term::Codes codes;
    std::string error;
    EXPECT_TRUE(term::CodesFor(name, colorterm, &codes, &error)) << error;
    return codes;
}

// The terminal types the tests draw on, by colour mode.
term::Codes CodesFor(ColourMode mode) {
    // The mode follows from the terminal type alone except for 24-bit colour, where xterm-256color
    // needs COLORTERM as well: without "truecolor" the same type gives the 256-colour mode.
    switch (mode) {
        case ColourMode::kTrue: return CodesOf("xterm-256color", "truecolor");
        case ColourMode::k256: return CodesOf("xterm-256color");
        case ColourMode::k16: return CodesOf("xterm-16color");
        case ColourMode::k8: return CodesOf("xterm");
        case ColourMode::kNone: return CodesOf("vt220");
    }
    // Reached for a value outside the enumerators, all of which return above.
    return term::Codes();
}

// What the VT100 line-drawing letters show.
uint32_t LineDrawingGlyph(unsigned char letter) {
    // A letter without a line-drawing shape stands for itself, so ordinary text sent while the
    // graphics set is selected still comes out readable in a failed comparison.
    switch (letter) {
        // clang-format off
        case 'q': return 0x2500; case 'x': return 0x2502; case 'l': return 0x250C; case 'k': return 0x2510;
        case 'm': return 0x2514; case 'j': return 0x2518; case 't': return 0x251C; case 'u': return 0x2524;
        case 'w': return 0x252C; case 'v': return 0x2534; case 'n': return 0x253C; case 'a': return 0x2592;
        case '0': return 0x2588; case '`': return 0x25C6; case 'f': return 0x00B0; case 'g': return 0x00B1;
        case '~': return 0x00B7; case 'y': return 0x2264; case 'z': return 0x2265; case '{': return 0x03C0;
        case '}': return 0x00A3; case ',': return 0x2190; case '+': return 0x2192; case '-': return 0x2191;
        case '.': return 0x2193;
        // clang-format on
        default: return letter;
    }
}

// Just enough of a terminal to follow what Picture sends: cursor moves,
// colours, text (UTF-8), clearing, cursor visibility and style. Autowrap is
// off, as the front end sets it.
struct TerminalModel {
    // A colour is held in one of three ranges that can't collide: -1 for the default, a palette
    // number from 0 to 255, or 0x1000000 plus the RGB value. Palette colour 5 is therefore never
    // mistaken for the 24-bit colour 0x000005.
    struct Cell {
        uint32_t glyph = ' ';
        int64_t fg = -1, bg = -1;  // -1: the terminal's default
    };
    // Rows and columns count from 0 here, while the sequences count from 1; Play converts. The
    // position, colours, character sets and scrolling region last from one Play to the next, as on
    // a real terminal, so updates must be played in the order they were produced.
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    int64_t fg = -1, bg = -1;
    bool cursorVisible = true;
    int cursorStyle = 0;
    bool bold = false, reverse = false;
    bool latin1 = false;  // bytes are ISO 8859-1 rather than UTF-8
    bool g0Graphics = false, g1Graphics = false, shiftedOut = false;
    int top = 0, bottom;  // the scrolling region

    // The region starts as the whole screen. Its bottom is the last row itself, not the one after
    // it.
    TerminalModel(int c, int r) : columns(c), rows(r), cells(static_cast<size_t>(c * r)), bottom(r - 1) {}

    // There is no bounds check: callers keep r below rows and c below columns. Play asserts both
    // before it stores a character.
    Cell& At(int r, int c) { return cells[static_cast<size_t>(r * columns + c)]; }

    // Applies the parameters of one colour sequence from left to right, so a reset at the front
    // clears the pen before later parameters set it. Bold and reverse are merely noted and don't
    // alter the stored colours. A parameter outside the handled set fails the test, which keeps
    // the model from silently ignoring something Picture sends.
    void Sgr(const std::vector<int>& p) {
        for (size_t i = 0; i < p.size(); ++i) {
            int n = p[i];
            if (n == 0) fg = bg = -1, bold = reverse = false;
            else if (n == 1) bold = true;
            else if (n == 7) reverse = true;
            else if ((n == 38 || n == 48) && i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
                // The shifts bind tighter than the ors. With 38;2;170;0;0 this gives 0x1AA0000,
                // the same value True(0xAA0000) returns, so the two compare directly.
                int64_t rgb = 0x1000000 | p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
                (n == 38 ? fg : bg) = rgb;
                // Skips the 2 and the three components; the loop's own increment then steps past
                // the 38 or 48. Without this the components would be read as colour codes
                // themselves.
                i += 4;
            } else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                (n == 38 ? fg : bg) = p[i + 2];
                // Skips the 5 and the palette number in the same way: in 38;5;227;48;5;124 the
                // loop goes on at the 48.
                i += 2;
            } else if (n >= 30 && n <= 37) fg = n - 30;
            else if (n >= 90 && n <= 97) fg = n - 90 + 8;
            else if (n >= 40 && n <= 47) bg = n - 40;
            else if (n >= 100 && n <= 107) bg = n - 100 + 8;
            else ADD_FAILURE() << "unexpected SGR " << n;
        }
    }

    // Reads the bytes once, taking at each turn a shift, a character set choice, a CSI sequence, a
    // newline or a character. A sequence has to be complete within one call, since no half-read
    // state is kept. A failed ASSERT leaves this function only: the rest of the bytes is not
    // played, and the calling test continues with the screen as it then stands.
    void Play(const std::string& bytes) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned char* end = p + bytes.size();
        while (p < end) {
            // Shift Out (0x0E) selects G1 and Shift In (0x0F) goes back to G0. Which of them shows
            // line drawing is set separately below, so a shift alone changes nothing until its set
            // has been designated as graphics.
            if (*p == 0x0E || *p == 0x0F) {
                shiftedOut = *p++ == 0x0E;
                continue;
            }
            // This has to come before the general escape branch, which accepts nothing but '['
            // after the escape. The final '0' designates the line-drawing set; another letter
            // designates ordinary text.
            if (*p == 0x1B && p + 2 < end && (p[1] == '(' || p[1] == ')')) {
                (p[1] == '(' ? g0Graphics : g1Graphics) = p[2] == '0';
                p += 3;
                continue;
            }
            if (*p == 0x1B) {
                ASSERT_LT(p + 1, end);
                ASSERT_EQ(p[1], '[') << "only CSI sequences are sent";
                p += 2;
                bool priv = p < end && *p == '?';
                if (priv) ++p;
                std::vector<int> params;
                // -1 means that no digit has been seen yet, so an omitted parameter is stored as
                // 0. ESC[;5H gives {0, 5}.
                int value = -1;
                // The space is let through for the cursor style sequence, which has one before its
                // final q.
                while (p < end && ((*p >= '0' && *p <= '9') || *p == ';' || *p == ' ')) {
                    if (*p == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else if (*p != ' ') {
                        // Builds the number digit by digit: for 25 the value goes from -1 to 2 and
                        // then to 25.
                        value = (value < 0 ? 0 : value * 10) + (*p - '0');
                    }
                    ++p;
                }
                // The last parameter has no semicolon after it and is added here. The list
                // therefore has at least one entry, which makes params[0] and params.back() valid
                // below, and a bare ESC[m acts as a reset.
                params.push_back(value < 0 ? 0 : value);
                ASSERT_LT(p, end);
                unsigned char final = *p++;
                // Takes the private modes first, then the plain sequences. Whatever matches no
                // branch fails the test, so a new sequence sent by Picture has to be taught to the
                // model here.
                if (priv && final == 'h' && params.back() == 25) cursorVisible = true;
                else if (priv && final == 'l' && params.back() == 25) cursorVisible = false;
                else if (priv && (final == 'l' || final == 'h') && params[0] == 12) continue;  // blinking
                else if (!priv && (final == 'l' || final == 'h') && params[0] == 34)
                    continue;  // screen's very visible cursor
                else if (final == 'K') {
                    // Erasing fills the rest of the row with the pen's current colours and leaves
                    // the cursor where it is. Blanks made this way count as coloured cells when
                    // the test compares backgrounds.
                    for (int c = column; c < columns; ++c) At(row, c) = Cell{' ', fg, bg};
                } else if (final == 'r') {
                    // ESC[1;25r gives top 0 and bottom 24. With fewer than two parameters the
                    // region becomes the whole screen again.
                    top = params.size() > 1 ? params[0] - 1 : 0;
                    bottom = params.size() > 1 ? params[1] - 1 : rows - 1;
                    // Setting the region also sends the cursor home, so a cursor move has to
                    // follow before anything is drawn elsewhere.
                    row = column = 0;
                } else if (final == 'H') {
                    // A position counts from 1, and 0 or a missing value means the first row or
                    // column: ESC[4;11H becomes row 3, column 10.
                    row = params[0] > 0 ? params[0] - 1 : 0;
                    column = params.size() > 1 && params[1] > 0 ? params[1] - 1 : 0;
                    ASSERT_TRUE(row >= 0 && row < rows && column >= 0 && column < columns)
                        << row << "," << column;
                } else if (final == 'J' && (params[0] == 2 || (params[0] == 0 && row == 0 && column == 0))) {
                    // Clearing takes the current background and doesn't move the cursor. The form
                    // that clears from the cursor onward is accepted only at the top left corner,
                    // where it covers the whole screen.
                    for (Cell& c : cells) c = Cell{' ', fg, bg};
                } else if (final == 'm') {
                    Sgr(params);
                } else if (final == 'q') {
                    // The plain number of the style: 1 for a block and 3 for an underline in the
                    // tests below.
                    cursorStyle = params[0];
                } else if (priv && final == 'c') {
                    // The offset keeps these apart from the styles set with q: ESC[?8c is stored
                    // as 108.
                    cursorStyle = 100 + params[0];  // the Linux console's own
                } else {
                    ADD_FAILURE() << "unexpected sequence ending " << final;
                }
                continue;
            }
            // On the region's bottom row a newline scrolls the region, and rows outside it stay
            // put. Anywhere else the cursor moves down one row, stopping at the last row of the
            // screen.
            if (*p == '\n') {
                ++p;
                if (row == bottom) {
                    // Copies upward from the top, so each row is read before it is overwritten.
                    for (int r = top; r < bottom; ++r)
                        for (int c = 0; c < columns; ++c) At(r, c) = At(r + 1, c);
                    for (int c = 0; c < columns; ++c) At(bottom, c) = Cell{' ', fg, bg};
                } else if (row + 1 < rows) {
                    ++row;
                }
                column = 0;  // the line discipline adds the carriage return
                continue;
            }
            uint32_t u = *p++;
            // The lead byte tells how many continuation bytes follow. In Latin-1 there are none,
            // and each byte is a character of its own.
            int extra = latin1 ? 0 : u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
            // Leaves the lead byte's payload: five bits with one byte to follow, four with two,
            // three with three. For E2 94 8C the 2 is kept, and the loop then builds 0x94 and
            // 0x250C, a corner.
            if (extra) u &= 0x3Fu >> extra;
            for (; extra > 0 && p < end; --extra) u = u << 6 | (*p++ & 0x3F);
            ASSERT_GE(u, 0x20u) << "no control characters are sent";
            ASSERT_TRUE(u < 0x80 || u >= 0xA0) << "no C1 controls are sent";
            // Only 7-bit codes pass through the graphics set. A UTF-8 or Latin-1 character keeps
            // its own glyph whichever set is shifted in.
            if (u < 0x80 && (shiftedOut ? g1Graphics : g0Graphics))
                u = LineDrawingGlyph(static_cast<unsigned char>(u));
            ASSERT_LT(row, rows);
            ASSERT_LT(column, columns);
            At(row, column) = Cell{u, fg, bg};
            // At the last column the cursor stays, so a further character would overwrite that
            // cell instead of starting a new row.
            if (column + 1 < columns) ++column;
        }
    }
};

// Marks a 24-bit colour as Sgr does, so that expected and stored colours compare as plain numbers.
int64_t True(uint32_t rgb) { return 0x1000000 | rgb; }

// A page of mode 3's colours, every cell distinct: character from its
// place, attribute varying by row and column.
TextPage SamplePage() {
    // Clearing the whole structure first gives the fields not set below a known value, among them
    // a presetRowScan of 0, which means no scroll.
    TextPage page;
    std::memset(&page, 0, sizeof page);
    // The character runs from 1 to 254, leaving out the two codes that show as blank, 0 and 255.
    // The background is r % 8, so neighbouring rows differ and a picture one row off is noticed;
    // it also leaves bit 7 clear, so nothing blinks. Row 1, column 3 has foreground 10, background
    // 1 and character 84: 0x1A54.
    for (int r = 0; r < term::kPageRows; ++r)
        for (int c = 0; c < term::kColumns; ++c)
            page.cells[r][c] =
                static_cast<uint16_t>(((r * 7 + c) % 16 | (r % 8) << 4) << 8 | ((r * 80 + c) % 254 + 1));
    constexpr uint32_t kMode3[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    std::memcpy(page.colours, kMode3, sizeof kMode3);
    page.charHeight = 16;
    page.blinkEnabled = true;
    page.blinkVisible = true;
    page.cursorShown = true;
    page.cursorRow = 3;
    page.cursorColumn = 10;
    page.cursorStart = 13;
    page.cursorEnd = 14;
    return page;
}

// What a cell of the page should look like on a 24-bit terminal.
void ExpectShows(TerminalModel& model, const TextPage& page, int shift = 0) {
    for (int r = 0; r < term::kRows; ++r) {
        for (int c = 0; c < term::kColumns; ++c) {
            uint16_t cell = page.cells[r + shift][c];
            uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            // Text is invisible in the dark half of its blink or when its two colours are equal.
            // The colours are compared by value, not by number, so a fade that makes two entries
            // alike hides the text too. While blinking is on, bit 7 isn't part of the background.
            bool hidden = (page.blinkEnabled && (attr & 0x80) && !page.blinkVisible) ||
                          page.colours[attr & 15] == page.colours[(attr >> 4) & (page.blinkEnabled ? 7 : 15)];
            uint32_t glyph = ch == 0 || ch == 0xFF || hidden ? ' ' : pc::Cp437ToUnicode(ch);
            const TerminalModel::Cell& shown = model.At(r, c);
            ASSERT_EQ(shown.glyph, glyph) << r << "," << c;
            ASSERT_EQ(shown.bg, True(page.colours[(attr >> 4) & (page.blinkEnabled ? 7 : 15)]))
                << r << "," << c;
            // The foreground of a blank can't be seen, and the picture may leave it as it was, so
            // it is checked only where a glyph shows.
            if (glyph != ' ' && glyph != 0xA0) {
                ASSERT_EQ(shown.fg, True(page.colours[attr & 15])) << r << "," << c;
            }
        }
    }
}

// COLORTERM counts only with a value that means 24-bit colour and on a terminal that has colour:
// "yes" leaves screen at 8 colours, and vt100 stays without colour despite "truecolor".
TEST(TerminalCodes, FromTheTerminfoEntry) {
    struct Case {
        const char* term;
        const char* colorterm;
        ColourMode mode;
        bool addresses, alternateScreen, cursorShape, lineDrawing, answers;
    } cases[] = {
        {"xterm-256color", "truecolor", ColourMode::kTrue, true, true, true, true, true},
        {"xterm-256color", nullptr, ColourMode::k256, true, true, true, true, true},
        {"screen", "24bit", ColourMode::kTrue, true, true, false, true, true},
        {"screen", "yes", ColourMode::k8, true, true, false, true, true},
        {"xterm-16color", nullptr, ColourMode::k16, true, true, true, true, true},
        {"linux", nullptr, ColourMode::k8, true, false, false, true, true},
        {"vt100", "truecolor", ColourMode::kNone, true, false, false, true, true},
        {"dumb", nullptr, ColourMode::kNone, false, false, false, false, false},
        {"no-such-terminal", nullptr, ColourMode::k8, true, true, true, true, true},  // taken as xterm
        {nullptr, nullptr, ColourMode::k8, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        term::Codes codes = CodesOf(c.term, c.colorterm);
        std::string name = std::string(c.term ? c.term : "(none)") + " " + (c.colorterm ? c.colorterm : "-");
        EXPECT_EQ(codes.colours, c.mode) << name;
        EXPECT_EQ(codes.CanAddress(), c.addresses) << name;
        EXPECT_EQ(!codes.enterScreen.empty(), c.alternateScreen) << name;
        EXPECT_EQ(!codes.cursorShape.empty(), c.cursorShape) << name;
        // The table is indexed by the VT100 letter; q, the horizontal line, serves as the probe
        // for the whole set.
        EXPECT_EQ(codes.lineDrawing[static_cast<unsigned char>('q')] != 0, c.lineDrawing) << name;
        EXPECT_EQ(codes.answersStatus, c.answers) << name;
        if (c.addresses) {
            EXPECT_FALSE(codes.pasteOn.empty()) << name;
        }
    }
    // Padding is never sent; the keypad's own mode where the entry has one.
    term::Codes vt100 = CodesOf("vt100");
    // In a terminfo string "$<" begins a delay, as in "$<5>", which would appear on the screen if
    // it were sent as text.
    EXPECT_EQ(vt100.cup.find("$<"), std::string::npos) << vt100.cup;
    EXPECT_EQ(vt100.keypadOn, "\x1b[?1h\x1b=");
    EXPECT_EQ(CodesOf("linux").blockCursor, "\x1b[?25h\x1b[?8c");
}

// The 256-colour results lie in the cube and the grey ramp, so black is 16 and white 231. A cube
// entry is 16 + 36r + 6g + b: 0xAA0000 takes red level 3 and gives 124. Ramp entry n has the grey
// 8 + 10(n - 232), so 0x808080 is exactly 244. The 16 colours are in ANSI order, where red is 1
// and blue 4.
TEST(TerminalColours, NearestOfThePalettes) {
    struct Case {
        uint32_t rgb;
        uint8_t of256, of16;
    } cases[] = {
        {0x000000, 16, 0},   {0xFFFFFF, 231, 15}, {0xAA0000, 124, 1}, {0x0000AA, 19, 4},
        {0x00AAAA, 37, 6},   {0xAA5500, 130, 3},  {0x555555, 240, 8}, {0x808080, 244, 7},
        {0xFFFF55, 227, 11}, {0x5555FF, 63, 12},  {0x0C0C0C, 232, 0}, {0xAAAAAA, 248, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(term::Nearest256(c.rgb), c.of256) << std::hex << c.rgb;
        EXPECT_EQ(term::Nearest16(c.rgb), c.of16) << std::hex << c.rgb;
    }
}

TEST(TerminalColours, AFadeDimsStepByStepTo256ColoursAndEndsBlackOn16) {
    // The fade takes the DAC's 6-bit components down one step at a time.
    uint8_t last = 0;
    int changes = 0;
    for (int level = 63; level >= 0; --level) {
        // Widens six bits to eight by repeating the top two bits at the bottom, so both ends are
        // exact: 63 becomes 255, 32 becomes 130 and 0 stays 0.
        uint32_t v = static_cast<uint32_t>(level << 2 | level >> 4);
        uint8_t shown = term::Nearest256(v << 16 | v << 8 | v);
        // The first level has no predecessor to differ from and isn't counted.
        if (level < 63 && shown != last) ++changes;
        last = shown;
    }
    EXPECT_GE(changes, 20);  // the grey ramp follows the fade closely
    EXPECT_EQ(last, 16);
    EXPECT_EQ(term::Nearest16(0x030303), 0);
}

// The shift is the preset divided by the character height, rounded to the nearest row with halves
// going up: 7 of 16 gives 0, 8 gives 1 and 24 gives 2. A height of 0 has to give 0 rather than a
// division by zero.
TEST(TerminalPicture, RowStepsForThePresetRowScan) {
    struct Case {
        uint8_t preset, height;
        int shift;
    } cases[] = {{0, 16, 0},  {7, 16, 0},  {8, 16, 1}, {15, 16, 1}, {16, 16, 1},
                 {24, 16, 2}, {31, 16, 2}, {4, 8, 1},  {3, 8, 0},   {5, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(term::RowShift(c.preset, c.height), c.shift) << int(c.preset) << "/" << int(c.height);
}

// A Picture and the terminal it draws on.
struct Drawn {
    // Both halves keep their state between updates. Picture sends differences from what it
    // believes is on the screen, so each update has to be played on this same model, or the two
    // drift apart.
    Picture picture;
    TerminalModel model;
    std::string out;  // the bytes of the last update

    explicit Drawn(ColourMode mode = ColourMode::kTrue, int columns = 80, int rows = 25)
        : Drawn(CodesFor(mode), term::Charset(), columns, rows) {}
    Drawn(const term::Codes& codes, const term::Charset& charset, int columns = 80, int rows = 25)
        : picture(codes, charset), model(columns, rows) {
        // The picture gets the model's size before the first update, so both agree on where the
        // edges are.
        picture.Resize(columns, rows);
        // Any character set other than UTF-8 is played byte by byte. The line-drawing set isn't
        // enabled here; a test that needs it sets g1Graphics itself.
        model.latin1 = !charset.Utf8();
    }
    void Show(const TextPage& page) {
        // Emptied first, so that out holds the bytes of this update alone and an empty string
        // means nothing was sent.
        out.clear();
        picture.Update(page, &out);
        model.Play(out);
    }
};

TEST(TerminalPicture, FirstFrameDrawsEverythingThenOnlyChanges) {
    Drawn drawn;
    TextPage page = SamplePage();
    drawn.Show(page);
    ExpectShows(drawn.model, page);
    EXPECT_TRUE(drawn.model.cursorVisible);
    EXPECT_EQ(drawn.model.row, 3);
    EXPECT_EQ(drawn.model.column, 10);
    EXPECT_EQ(drawn.model.cursorStyle, 3);  // underline

    drawn.Show(page);
    EXPECT_EQ(drawn.out, "") << "nothing changed, nothing is sent";

    // One cell changes: a few bytes, and the cursor goes back to its place.
    page.cells[20][70] = 0x4F41;
    drawn.Show(page);
    // Room for a cursor move, the colours, one character and the way back, but far from a redraw
    // of 2000 cells.
    EXPECT_LT(drawn.out.size(), 80u);
    ExpectShows(drawn.model, page);
    EXPECT_EQ(drawn.model.row, 3);
    EXPECT_EQ(drawn.model.column, 10);
    EXPECT_TRUE(drawn.model.cursorVisible);
}

TEST(TerminalPicture, ColourChangesAloneAreSent) {
    Drawn drawn;
    TextPage page = SamplePage();
    drawn.Show(page);
    for (int step = 0; step < 4; ++step) {  // a fade: the DAC dims, the cells stay
        // Halves the three components at once. The mask drops the bit each one shifts into its
        // neighbour: 0xAA5500 becomes 0x552A80 and then 0x552A00.
        for (uint32_t& c : page.colours) c = (c >> 1) & 0x7F7F7F;
        drawn.Show(page);
        ExpectShows(drawn.model, page);
    }
}

TEST(TerminalPicture, BlanksKeepTheirColourWithoutResendingIt) {
    Drawn drawn(ColourMode::k16);
    TextPage page = SamplePage();
    // With nothing but spaces on the page, each m in the output ends a colour sequence, which is
    // what makes the count below valid.
    for (auto& row : page.cells)
        for (uint16_t& cell : row) cell = 0x1F20;  // white on blue, blank
    drawn.Show(page);
    // One pen for the whole screen: blue background, the foreground never needed.
    size_t count = 0;
    for (size_t at = drawn.out.find('m'); at != std::string::npos; at = drawn.out.find('m', at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "a reset and one pen";
    // Blue is 1 in the PC's order and 4 in ANSI order, hence 44.
    EXPECT_NE(drawn.out.find("\x1b[44m"), std::string::npos);
    // Only the foreground of blanks changes: nothing to send.
    for (auto& row : page.cells)
        for (uint16_t& cell : row) cell = 0x1E20;
    drawn.Show(page);
    EXPECT_EQ(drawn.out, "");
}

TEST(TerminalPicture, PaletteModesSendTheirOwnCodes) {
    TextPage page = SamplePage();
    // Foreground 14 is 0xFFFF55, which is 11 of the 16 colours and is sent as 93. Background 4 is
    // 0xAA0000, which is 1 and is sent as 41. The 256-colour numbers are 227 and 124.
    for (auto& row : page.cells)
        for (uint16_t& cell : row) cell = 0x4E41;  // yellow on red
    Drawn of16(ColourMode::k16);
    of16.Show(page);
    EXPECT_NE(of16.out.find("\x1b[93;41mA"), std::string::npos) << of16.out.substr(0, 40);
    Drawn of256(ColourMode::k256);
    of256.Show(page);
    EXPECT_NE(of256.out.find("\x1b[38;5;227;48;5;124mA"), std::string::npos) << of256.out.substr(0, 40);
}

TEST(TerminalPicture, BlinkingTextFollowsThePhaseAndCursorFollowsTheAdapter) {
    Drawn drawn;
    TextPage page = SamplePage();
    // Attribute 0x9F is the blink bit, background 1 and foreground 15.
    page.cells[5][5] = 0x9F42;  // blinking white on blue
    drawn.Show(page);
    EXPECT_EQ(drawn.model.At(5, 5).glyph, 'B');
    page.blinkVisible = false;
    drawn.Show(page);
    ExpectShows(drawn.model, page);
    EXPECT_EQ(drawn.model.At(5, 5).glyph, ' ');
    EXPECT_EQ(drawn.model.At(5, 5).bg, True(page.colours[1]));

    // Without blinking, bit 7 is a bright background.
    page.blinkEnabled = false;
    // blinkVisible is still false here, but it has no say once blinking is off: the B comes back,
    // now on background 9.
    drawn.Show(page);
    ExpectShows(drawn.model, page);
    EXPECT_EQ(drawn.model.At(5, 5).bg, True(page.colours[9]));

    // The cursor: a tall one is a block; hidden when the adapter hides it.
    page.cursorStart = 0;
    page.cursorEnd = 15;
    page.cursorRow = 24;
    page.cursorColumn = 79;
    // The bottom right cell is the hardest place for the cursor, because writing there leaves the
    // column at the edge.
    drawn.Show(page);
    EXPECT_EQ(drawn.model.cursorStyle, 1);
    EXPECT_EQ(drawn.model.row, 24);
    EXPECT_EQ(drawn.model.column, 79);
    EXPECT_TRUE(drawn.model.cursorVisible);
    page.cursorShown = false;
    drawn.Show(page);
    EXPECT_FALSE(drawn.model.cursorVisible);
}

TEST(TerminalPicture, TheLinuxConsoleGetsItsOwnCursorShapes) {
    Drawn drawn(CodesOf("linux"), term::Charset());
    TextPage page = SamplePage();
    drawn.Show(page);
    // Stored as 100 + 0, from the console's own sequence with parameter 0.
    EXPECT_EQ(drawn.model.cursorStyle, 100);  // its normal cursor, an underline
    EXPECT_EQ(drawn.out.find(" q"), std::string::npos);
    page.cursorStart = 2;
    drawn.Show(page);
    EXPECT_EQ(drawn.model.cursorStyle, 108);  // the very visible one, a block
}

TEST(TerminalPicture, ScrollMovesTheRowsAndTheCursorWithThem) {
    Drawn drawn;
    TextPage page = SamplePage();
    drawn.Show(page);
    // Covers each scan line of one character row. The picture can move by whole rows only, so
    // presets 1 to 7 leave it in place and 8 to 15 move it up by one, taking the cursor from row 3
    // to row 2.
    for (uint8_t preset = 1; preset < 16; ++preset) {
        page.presetRowScan = preset;
        drawn.Show(page);
        ExpectShows(drawn.model, page, preset >= 8 ? 1 : 0);
        EXPECT_EQ(drawn.model.row, preset >= 8 ? 2 : 3);
    }
    // The cursor's row scrolled out of view: no cursor.
    page.cursorRow = 0;
    // The preset is still 15 from the loop, so page row 0 lies one row above the screen.
    drawn.Show(page);
    EXPECT_FALSE(drawn.model.cursorVisible);
}

TEST(TerminalPicture, AScrollByARowMovesTheTerminalsRows) {
    Drawn drawn(ColourMode::kTrue, 80, 30);  // the rows below the picture stay as they are
    TextPage page = SamplePage();
    drawn.Show(page);
    size_t full = drawn.out.size();
    // The marks go straight into the model, so the picture doesn't know of them. If the scroll
    // moved the whole screen and not just the 25 rows of the picture, they would end up on row 26.
    for (int c = 0; c < 80; ++c) drawn.model.At(27, c).glyph = '#';
    page.presetRowScan = 8;
    drawn.Show(page);
    ExpectShows(drawn.model, page, 1);
    EXPECT_LT(drawn.out.size() * 10, full) << "one row and the scroll";
    EXPECT_EQ(drawn.model.At(27, 5).glyph, '#');
    EXPECT_EQ(drawn.model.row, 2);
    EXPECT_EQ(drawn.model.column, 10);
    EXPECT_TRUE(drawn.model.cursorVisible);
}

TEST(TerminalPicture, ResizeRedrawsOnAClearedScreen) {
    Drawn drawn;
    TextPage page = SamplePage();
    drawn.Show(page);
    drawn.picture.Resize(100, 30);
    // A fresh model of the new size, filled with marks, stands for a screen whose content can't be
    // relied on. The update passes only if it clears everything and draws the page again, without
    // counting on what it sent before.
    TerminalModel model(100, 30);
    for (auto& cell : model.cells) cell.glyph = '#';  // whatever the terminal made of it
    std::string out;
    drawn.picture.Update(page, &out);
    model.Play(out);
    ExpectShows(model, page);
    EXPECT_EQ(model.At(27, 90).glyph, ' ');
    EXPECT_EQ(model.At(27, 90).bg, -1);
}

TEST(TerminalPicture, ATooSmallTerminalShowsTheMessageUntilItGrows) {
    Drawn small(ColourMode::kTrue, 60, 20);
    TextPage page = SamplePage();
    small.Show(page);  // also checks that nothing is drawn outside 60x20
    std::string text;
    // Gathers the screen as plain text. The newline after each row means a message is found only
    // if it stands whole on one row; characters beyond ASCII become question marks.
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 60; ++c) {
            uint32_t glyph = small.model.At(r, c).glyph;
            text += static_cast<char>(glyph < 0x80 ? glyph : '?');
        }
        text += '\n';
    }
    EXPECT_NE(text.find("This terminal is 60x20; the vRK application needs 80x24."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Please enlarge it."), std::string::npos) << text;
    EXPECT_FALSE(small.model.cursorVisible);

    // Growing to 80x25 has to bring the page back in full, although the page itself hasn't changed
    // since the message was shown.
    small.picture.Resize(80, 25);
    TerminalModel model(80, 25);
    std::string out;
    small.picture.Update(page, &out);
    model.Play(out);
    ExpectShows(model, page);
    EXPECT_TRUE(model.cursorVisible);
}

// The character a cell of the page shows on a UTF-8 terminal.
uint32_t GlyphOf(const TextPage& page, int row, int column) {
    uint16_t cell = page.cells[row][column];
    uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
    bool hidden = page.colours[attr & 15] == page.colours[(attr >> 4) & (page.blinkEnabled ? 7 : 15)];
    return ch == 0 || ch == 0xFF || hidden ? ' ' : pc::Cp437ToUnicode(ch);
}

TEST(TerminalPicture, TwentyFourRowsShowTheRowsAroundTheCursor) {
    Drawn drawn(ColourMode::kTrue, 80, 24);
    TextPage page = SamplePage();
    // Checks that the screen's 24 rows show the page from row top onward. A failed ASSERT leaves
    // the lambda, not the test.
    auto expectTop = [&](int top) {
        for (int r = 0; r < 24; ++r)
            for (int c = 0; c < 80; ++c)
                ASSERT_EQ(drawn.model.At(r, c).glyph, GlyphOf(page, r + top, c))
                    << "top " << top << ", " << r << "," << c;
    };
    struct Step {
        int cursorRow;  // -1: hidden
        int top;        // the first row in view
    } steps[] = {{3, 0}, {23, 0}, {24, 1}, {10, 1}, {-1, 1}, {1, 1}, {0, 0}, {24, 1}};
    // The view moves only when the cursor would fall outside it. Row 24 pulls it down to 1, where
    // it stays for row 10 and row 1, and row 0 brings it back up.
    for (const Step& step : steps) {
        // A hidden cursor is given row 0 as well, which shows that its position must not pull the
        // view: top stays at 1.
        page.cursorShown = step.cursorRow >= 0;
        page.cursorRow = static_cast<uint8_t>(step.cursorRow >= 0 ? step.cursorRow : 0);
        drawn.Show(page);
        expectTop(step.top);
        EXPECT_EQ(drawn.picture.ViewTop(), step.top);
        EXPECT_EQ(drawn.model.cursorVisible, step.cursorRow >= 0);
        if (step.cursorRow >= 0) {
            EXPECT_EQ(drawn.model.row, step.cursorRow - step.top);
        }
    }
    // Only below 24 rows the message.
    drawn.picture.Resize(80, 23);
    drawn.Show(page);
    EXPECT_FALSE(drawn.model.cursorVisible);
}

// A frame that reached the terminal only in part, cut where the terminal
// is, then the next frame: the terminal shows the next frame exactly, in
// every colour mode and character set, wherever the cut came.
TEST(TerminalPicture, AFrameCutAnywhereThenTheNextShowsTheNext) {
    // The modes differ in how a cell is sent: colours as RGB, colours with bold, and bytes that
    // need a shift into line drawing. A cut can therefore leave the terminal with a different kind
    // of unfinished state in each.
    struct Mode {
        const char* name;
        term::Codes codes;
        bool latin1;
    } modes[] = {{"24-bit", CodesFor(ColourMode::kTrue), false},
                 {"8 colours, bold", CodesFor(ColourMode::k8), false},
                 {"Latin-1, line drawing", CodesOf("screen"), true}};
    for (const Mode& mode : modes) {
        term::Charset charset =
            mode.latin1 ? term::Charset::ForCodeset("ISO-8859-1", mode.codes) : term::Charset();
        for (double share : {0.0, 0.0001, 0.003, 0.1, 0.5, 0.77, 0.999}) {
            Drawn drawn(mode.codes, charset);
            // The model must know G1 as graphics before the first frame, or line-drawing letters
            // in the Latin-1 case would show as plain letters.
            drawn.model.g1Graphics = true;  // as the front end enables the line-drawing set
            TextPage page = SamplePage();
            drawn.Show(page);
            // A frame of new colours and characters, sent in part.
            TextPage next = page;
            // Dimming the palette changes cells all over the screen, so the frame is long and a
            // cut at any share falls among real changes. The corner character put into each row
            // makes the Latin-1 mode switch character sets.
            for (uint32_t& c : next.colours) c = (c >> 1) & 0x7F7F7F;
            for (int r = 0; r < 25; ++r) next.cells[r][(r * 3) % 80] = 0x0FC9;
            std::string out;
            // Update is called directly, not through Show, so the bytes can be held back and only
            // part of them played.
            drawn.picture.Update(next, &out);
            size_t sent = static_cast<size_t>(share * static_cast<double>(out.size()));
            // Cut takes the number of bytes already sent and returns how many must go out in all,
            // so that the frame ends at a clean place. The result is never less than what has been
            // sent, since those bytes can't be called back.
            size_t keep = drawn.picture.Cut(sent);
            ASSERT_GE(keep, sent) << mode.name;
            ASSERT_LE(keep, out.size()) << mode.name;
            EXPECT_LT(keep - sent, 64u) << mode.name << ": to the end of one cell";
            drawn.model.Play(out.substr(0, keep));
            // The one after it.
            TextPage last = next;
            // Dims again and changes one more cell and the cursor row, so the frame after the cut
            // has changes of its own besides those that were dropped.
            for (uint32_t& c : last.colours) c = (c >> 1) & 0x7F7F7F;
            last.cells[12][40] = 0x1F82;
            last.cursorRow = 20;
            drawn.Show(last);
            // Latin-1 is checked at two telling cells: a letter with its own byte, and the corner
            // put at row 1, column 3 by the line above that uses (r * 3) % 80.
            if (mode.latin1) {
                EXPECT_EQ(drawn.model.At(12, 40).glyph, 0xE9u) << mode.name;
                EXPECT_EQ(drawn.model.At(1, 3).glyph, 0x250Cu) << mode.name << ": a corner as line drawing";
            } else if (mode.codes.colours == ColourMode::kTrue) {
                ExpectShows(drawn.model, last);
            } else {
                for (int r = 0; r < 25; ++r) {
                    for (int c = 0; c < 80; ++c) {
                        uint8_t attr = static_cast<uint8_t>(last.cells[r][c] >> 8);
                        // Two different page colours can fall on the same palette entry, and the
                        // text is then expected blank even though GlyphOf, which compares the
                        // exact colours, would show it.
                        bool same = term::Nearest16(last.colours[attr & 15]) ==
                                    term::Nearest16(last.colours[(attr >> 4) & 7]);
                        ASSERT_EQ(drawn.model.At(r, c).glyph, same ? ' ' : GlyphOf(last, r, c))
                            << mode.name << " " << share;
                    }
                }
            }
            // The cursor has to be right as well, whatever the cut did to it: shown, on the new
            // row and in the unchanged column.
            EXPECT_TRUE(drawn.model.cursorVisible) << mode.name;
            EXPECT_EQ(drawn.model.row, 20) << mode.name;
            EXPECT_EQ(drawn.model.column, 10) << mode.name;
        }
    }
}

TEST(TerminalCharset, EachCharacterAsTheSetHasIt) {
    term::Codes xterm = CodesOf("xterm"), dumb = CodesOf("dumb");
    term::Charset latin1 = term::Charset::ForCodeset("ISO-8859-1", xterm);
    term::Charset ascii = term::Charset::ForCodeset("ANSI_X3.4-1968", xterm);
    term::Charset plain = term::Charset::ForCodeset("ANSI_X3.4-1968", dumb);  // no line-drawing set
    // The set is held by reference, so the character sets above must outlive the table. The flag
    // matters as much as the byte: 0xB1 and 0xE0 both send an a in Latin-1, the first as the
    // line-drawing shade and the second as a plain letter.
    struct Case {
        uint8_t code;
        const term::Charset& set;
        char shown;
        bool lineDrawing;
    } cases[] = {
        {0x82, latin1, '\xe9', false}, {0xE1, latin1, '\xdf', false}, {0xF8, latin1, '\xb0', false},
        {0xC9, latin1, 'l', true},     {0xCD, latin1, 'q', true},     {0xB1, latin1, 'a', true},
        {0xDB, latin1, '#', false},    {0xE0, latin1, 'a', false},    {0x82, ascii, 'e', false},
        {0xF8, ascii, 'f', true},      {0xC9, plain, '+', false},     {0xCD, plain, '-', false},
        {0xBA, plain, '|', false},     {0xB1, plain, '#', false},     {'A', plain, 'A', false},
    };
    for (const Case& c : cases) {
        const term::Glyph& glyph = c.set.For(c.code);
        EXPECT_EQ(glyph.length, 1) << std::hex << int(c.code);
        EXPECT_EQ(glyph.bytes[0], c.shown) << std::hex << int(c.code);
        EXPECT_EQ(glyph.lineDrawing, c.lineDrawing) << std::hex << int(c.code);
    }
    // An ASSERT, because the next checks index the table. Its first entry belongs to byte 0x80.
    ASSERT_NE(latin1.InputTable(), nullptr);
    EXPECT_EQ(latin1.InputTable()[0xE9 - 0x80], 0x82);  // é
    EXPECT_EQ(latin1.InputTable()[0x85 - 0x80], 0);     // a C1 control: no key
    EXPECT_EQ(ascii.InputTable(), nullptr);             // read as UTF-8
    EXPECT_TRUE(term::Charset().Utf8());
}

TEST(TerminalPicture, FrameLimiterKeepsToSeventyASecond) {
    // Offers a frame at each step from from up to but not including to, and counts those let
    // through. Sent is called only after Ready agreed, so the limiter learns of frames that really
    // went out. It is passed by reference and keeps its state between calls.
    auto sendAll = [](term::FrameLimiter& limiter, uint64_t from, uint64_t to, uint64_t step) {
        int sent = 0;
        for (uint64_t t = from; t < to; t += step) {
            if (!limiter.Ready(t)) continue;
            limiter.Sent(t);
            ++sent;
        }
        return sent;
    };
    // Offered at the adapter's 70.09 Hz for ten seconds: hardly one held back.
    term::FrameLimiter atFrames;
    // 449 lines of 900 dots at 28.322 MHz take about 14.27 ms. Ten seconds then hold 701 offers,
    // counting the one at 0, so the bounds allow two to be held back. The product stays well
    // within 64 bits.
    uint64_t frameNs = 1000000000ull * 449 * 900 / 28322000;
    int sent = sendAll(atFrames, 0, 10000000000ull, frameNs);
    EXPECT_GE(sent, 699);
    EXPECT_LE(sent, 701);
    // Offered every millisecond: 70 a second, after a pause as before it.
    term::FrameLimiter fast;
    EXPECT_EQ(sendAll(fast, 5000000000ull, 6000000000ull, 1000000), 70);
    // Three idle seconds lie between the two runs. They must not be saved up as credit, which
    // would let a burst of more than 70 frames through here.
    EXPECT_EQ(sendAll(fast, 9000000000ull, 10000000000ull, 1000000), 70);
}

}  // namespace
