// The terminal front end's picture: colours, the row steps of the scroll,
// and the bytes sent, played on a small model of a terminal.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontends/terminal/picture.h"
#include "platform/pc/cp437.h"

namespace {

using term::ColourMode;
using term::Picture;
using term::TextPage;

// Just enough of a terminal to follow what Picture sends: cursor moves,
// colours, text (UTF-8), clearing, cursor visibility and style. Autowrap is
// off, as the front end sets it.
struct TerminalModel {
    struct Cell {
        uint32_t glyph = ' ';
        int64_t fg = -1, bg = -1;  // -1: the terminal's default
    };
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    int64_t fg = -1, bg = -1;
    bool cursorVisible = true;
    int cursorStyle = 0;
    int top = 0, bottom;  // the scrolling region

    TerminalModel(int c, int r) : columns(c), rows(r), cells(static_cast<size_t>(c * r)), bottom(r - 1) {}

    Cell& At(int r, int c) { return cells[static_cast<size_t>(r * columns + c)]; }

    void Sgr(const std::vector<int>& p) {
        for (size_t i = 0; i < p.size(); ++i) {
            int n = p[i];
            if (n == 0) fg = bg = -1;
            else if ((n == 38 || n == 48) && i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
                int64_t rgb = 0x1000000 | p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
                (n == 38 ? fg : bg) = rgb;
                i += 4;
            } else if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                (n == 38 ? fg : bg) = p[i + 2];
                i += 2;
            } else if (n >= 30 && n <= 37) fg = n - 30;
            else if (n >= 90 && n <= 97) fg = n - 90 + 8;
            else if (n >= 40 && n <= 47) bg = n - 40;
            else if (n >= 100 && n <= 107) bg = n - 100 + 8;
            else ADD_FAILURE() << "unexpected SGR " << n;
        }
    }

    void Play(const std::string& bytes) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned char* end = p + bytes.size();
        while (p < end) {
            if (*p == 0x1B) {
                ASSERT_LT(p + 1, end);
                ASSERT_EQ(p[1], '[') << "only CSI sequences are sent";
                p += 2;
                bool priv = p < end && *p == '?';
                if (priv) ++p;
                std::vector<int> params;
                int value = -1;
                while (p < end && ((*p >= '0' && *p <= '9') || *p == ';' || *p == ' ')) {
                    if (*p == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else if (*p != ' ') {
                        value = (value < 0 ? 0 : value * 10) + (*p - '0');
                    }
                    ++p;
                }
                params.push_back(value < 0 ? 0 : value);
                ASSERT_LT(p, end);
                unsigned char final = *p++;
                if (priv && final == 'h' && params[0] == 25) cursorVisible = true;
                else if (priv && final == 'l' && params[0] == 25) cursorVisible = false;
                else if (final == 'r') {
                    top = params.size() > 1 ? params[0] - 1 : 0;
                    bottom = params.size() > 1 ? params[1] - 1 : rows - 1;
                    row = column = 0;
                } else if (final == 'H') {
                    row = params[0] - 1;
                    column = params.size() > 1 ? params[1] - 1 : 0;
                    ASSERT_TRUE(row >= 0 && row < rows && column >= 0 && column < columns) << row << "," << column;
                } else if (final == 'J' && params[0] == 2) {
                    for (Cell& c : cells) c = Cell{' ', fg, bg};
                } else if (final == 'm') {
                    Sgr(params);
                } else if (final == 'q') {
                    cursorStyle = params[0];
                } else if (priv && final == 'c') {
                    cursorStyle = 100 + params[0];  // the Linux console's own
                } else {
                    ADD_FAILURE() << "unexpected sequence ending " << final;
                }
                continue;
            }
            if (*p == '\n') {
                ++p;
                if (row == bottom) {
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
            int extra = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
            if (extra) u &= 0x3Fu >> extra;
            for (; extra > 0 && p < end; --extra) u = u << 6 | (*p++ & 0x3F);
            ASSERT_GE(u, 0x20u) << "no control characters are sent";
            ASSERT_LT(row, rows);
            ASSERT_LT(column, columns);
            At(row, column) = Cell{u, fg, bg};
            if (column + 1 < columns) ++column;
        }
    }
};

int64_t True(uint32_t rgb) { return 0x1000000 | rgb; }

// A page of mode 3's colours, every cell distinct: character from its
// place, attribute varying by row and column.
TextPage SamplePage() {
    TextPage page;
    std::memset(&page, 0, sizeof page);
    for (int r = 0; r < term::kPageRows; ++r)
        for (int c = 0; c < term::kColumns; ++c)
            page.cells[r][c] = static_cast<uint16_t>(((r * 7 + c) % 16 | (r % 8) << 4) << 8 | ((r * 80 + c) % 254 + 1));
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
            bool hidden = page.blinkEnabled && (attr & 0x80) && !page.blinkVisible;
            uint32_t glyph = ch == 0 || hidden ? ' ' : pc::Cp437ToUnicode(ch);
            const TerminalModel::Cell& shown = model.At(r, c);
            ASSERT_EQ(shown.glyph, glyph) << r << "," << c;
            ASSERT_EQ(shown.bg, True(page.colours[(attr >> 4) & (page.blinkEnabled ? 7 : 15)])) << r << "," << c;
            if (glyph != ' ' && glyph != 0xA0) {
                ASSERT_EQ(shown.fg, True(page.colours[attr & 15])) << r << "," << c;
            }
        }
    }
}

TEST(TerminalColours, ModeFromTheEnvironment) {
    struct Case {
        const char* colorterm;
        const char* term;
        ColourMode mode;
    } cases[] = {
        {"truecolor", "xterm", ColourMode::kTrue},  {"24bit", nullptr, ColourMode::kTrue},
        {nullptr, "xterm-256color", ColourMode::k256}, {"", "screen-256color", ColourMode::k256},
        {nullptr, "linux", ColourMode::k16},       {nullptr, nullptr, ColourMode::k16},
        {"yes", "xterm", ColourMode::k16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term::ColourModeFor(c.colorterm, c.term), c.mode) << (c.colorterm ? c.colorterm : "-") << " "
                                                                    << (c.term ? c.term : "-");
}

TEST(TerminalColours, NearestOfThePalettes) {
    struct Case {
        uint32_t rgb;
        uint8_t of256, of16;
    } cases[] = {
        {0x000000, 16, 0},   {0xFFFFFF, 231, 15}, {0xAA0000, 124, 1},  {0x0000AA, 19, 4},
        {0x00AAAA, 37, 6},   {0xAA5500, 130, 3},  {0x555555, 240, 8},  {0x808080, 244, 7},
        {0xFFFF55, 227, 11}, {0x5555FF, 63, 12},  {0x0C0C0C, 232, 0},  {0xAAAAAA, 248, 7},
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
        uint32_t v = static_cast<uint32_t>(level << 2 | level >> 4);
        uint8_t shown = term::Nearest256(v << 16 | v << 8 | v);
        if (level < 63 && shown != last) ++changes;
        last = shown;
    }
    EXPECT_GE(changes, 20);  // the grey ramp follows the fade closely
    EXPECT_EQ(last, 16);
    EXPECT_EQ(term::Nearest16(0x030303), 0);
}

TEST(TerminalPicture, RowStepsForThePresetRowScan) {
    struct Case {
        uint8_t preset, height;
        int shift;
    } cases[] = {{0, 16, 0}, {7, 16, 0}, {8, 16, 1}, {15, 16, 1}, {16, 16, 1},
                 {24, 16, 2}, {31, 16, 2}, {4, 8, 1}, {3, 8, 0}, {5, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(term::RowShift(c.preset, c.height), c.shift) << int(c.preset) << "/" << int(c.height);
}

// A Picture and the terminal it draws on.
struct Drawn {
    Picture picture;
    TerminalModel model;
    std::string out;  // the bytes of the last update

    explicit Drawn(ColourMode mode = ColourMode::kTrue, int columns = 80, int rows = 25)
        : picture(mode), model(columns, rows) {
        picture.Resize(columns, rows);
    }
    void Show(const TextPage& page) {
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
        for (uint32_t& c : page.colours) c = (c >> 1) & 0x7F7F7F;
        drawn.Show(page);
        ExpectShows(drawn.model, page);
    }
}

TEST(TerminalPicture, BlanksKeepTheirColourWithoutResendingIt) {
    Drawn drawn(ColourMode::k16);
    TextPage page = SamplePage();
    for (auto& row : page.cells)
        for (uint16_t& cell : row) cell = 0x1F20;  // white on blue, blank
    drawn.Show(page);
    // One pen for the whole screen: blue background, the foreground never needed.
    size_t count = 0;
    for (size_t at = drawn.out.find('m'); at != std::string::npos; at = drawn.out.find('m', at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "a reset and one pen";
    EXPECT_NE(drawn.out.find("\x1b[44m"), std::string::npos);
    // Only the foreground of blanks changes: nothing to send.
    for (auto& row : page.cells)
        for (uint16_t& cell : row) cell = 0x1E20;
    drawn.Show(page);
    EXPECT_EQ(drawn.out, "");
}

TEST(TerminalPicture, PaletteModesSendTheirOwnCodes) {
    TextPage page = SamplePage();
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
    drawn.Show(page);
    ExpectShows(drawn.model, page);
    EXPECT_EQ(drawn.model.At(5, 5).bg, True(page.colours[9]));

    // The cursor: a tall one is a block; hidden when the adapter hides it.
    page.cursorStart = 0;
    page.cursorEnd = 15;
    page.cursorRow = 24;
    page.cursorColumn = 79;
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
    EXPECT_TRUE(term::IsLinuxConsole("linux"));
    EXPECT_TRUE(term::IsLinuxConsole("linux-16color"));
    EXPECT_FALSE(term::IsLinuxConsole("xterm"));
    EXPECT_FALSE(term::IsLinuxConsole(nullptr));
    Drawn drawn;
    drawn.picture = Picture(ColourMode::k16, true);
    TextPage page = SamplePage();
    drawn.Show(page);
    EXPECT_EQ(drawn.model.cursorStyle, 102);  // underline
    EXPECT_EQ(drawn.out.find(" q"), std::string::npos);
    page.cursorStart = 2;
    drawn.Show(page);
    EXPECT_EQ(drawn.model.cursorStyle, 106);  // full block
}

TEST(TerminalPicture, ScrollMovesTheRowsAndTheCursorWithThem) {
    Drawn drawn;
    TextPage page = SamplePage();
    drawn.Show(page);
    for (uint8_t preset = 1; preset < 16; ++preset) {
        page.presetRowScan = preset;
        drawn.Show(page);
        ExpectShows(drawn.model, page, preset >= 8 ? 1 : 0);
        EXPECT_EQ(drawn.model.row, preset >= 8 ? 2 : 3);
    }
    // The cursor's row scrolled out of view: no cursor.
    page.cursorRow = 0;
    drawn.Show(page);
    EXPECT_FALSE(drawn.model.cursorVisible);
}

TEST(TerminalPicture, AScrollByARowMovesTheTerminalsRows) {
    Drawn drawn(ColourMode::kTrue, 80, 30);  // the rows below the picture stay as they are
    TextPage page = SamplePage();
    drawn.Show(page);
    size_t full = drawn.out.size();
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
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 60; ++c) {
            uint32_t glyph = small.model.At(r, c).glyph;
            text += static_cast<char>(glyph < 0x80 ? glyph : '?');
        }
        text += '\n';
    }
    EXPECT_NE(text.find("This terminal is 60x20; the vRK application needs 80x25."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Please enlarge it."), std::string::npos) << text;
    EXPECT_FALSE(small.model.cursorVisible);

    small.picture.Resize(80, 25);
    TerminalModel model(80, 25);
    std::string out;
    small.picture.Update(page, &out);
    model.Play(out);
    ExpectShows(model, page);
    EXPECT_TRUE(model.cursorVisible);
}

TEST(TerminalPicture, FrameLimiterKeepsToSeventyASecond) {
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
    uint64_t frameNs = 1000000000ull * 449 * 900 / 28322000;
    int sent = sendAll(atFrames, 0, 10000000000ull, frameNs);
    EXPECT_GE(sent, 699);
    EXPECT_LE(sent, 701);
    // Offered every millisecond: 70 a second, after a pause as before it.
    term::FrameLimiter fast;
    EXPECT_EQ(sendAll(fast, 5000000000ull, 6000000000ull, 1000000), 70);
    EXPECT_EQ(sendAll(fast, 9000000000ull, 10000000000ull, 1000000), 70);
}

}  // namespace
