#include "frontends/terminal/picture.h"

#include <cstdio>
#include <cstring>

#include "platform/pc/cp437.h"

namespace term {
namespace {

// The adapter's 16 text colours in ANSI order (black, red, green, yellow,
// blue, magenta, cyan, white, then the bright ones).
constexpr uint32_t kAnsi16[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                  0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                  0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// The levels of each component in xterm's 6x6x6 colour cube.
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

constexpr uint32_t kTruePen = 0x1000000;  // marks a pen as 24-bit
constexpr uint32_t kBlank = ' ';
constexpr uint32_t kUnknownGlyph = 0xFFFFFFFF;

int Component(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// Squared distance, weighted roughly as the eye weighs red, green and blue.
uint32_t Distance(uint32_t a, uint32_t b) {
    int dr = Component(a, 16) - Component(b, 16);
    int dg = Component(a, 8) - Component(b, 8);
    int db = Component(a, 0) - Component(b, 0);
    return static_cast<uint32_t>(3 * dr * dr + 4 * dg * dg + 2 * db * db);
}

int NearestCubeLevel(int value) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        int d = value - kCubeLevels[i], bestD = value - kCubeLevels[best];
        if (d * d < bestD * bestD) best = i;
    }
    return best;
}

bool IsBlank(uint32_t glyph) { return glyph == kBlank || glyph == 0x00A0; }

void AppendNumber(std::string* out, unsigned value) {
    char text[12];
    int length = std::snprintf(text, sizeof text, "%u", value);
    out->append(text, static_cast<size_t>(length));
}

void AppendUnicode(std::string* out, uint32_t u) {
    if (u < 0x80) {
        *out += static_cast<char>(u);
    } else if (u < 0x800) {
        *out += static_cast<char>(0xC0 | u >> 6);
        *out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | u >> 12);
        *out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

ColourMode ColourModeFor(const char* colorterm, const char* term) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourMode::kTrue;
    if (term && std::strstr(term, "256")) return ColourMode::k256;
    return ColourMode::k16;
}

bool IsLinuxConsole(const char* term) { return term && std::strncmp(term, "linux", 5) == 0; }

uint8_t Nearest256(uint32_t rgb) {
    int r = NearestCubeLevel(Component(rgb, 16));
    int g = NearestCubeLevel(Component(rgb, 8));
    int b = NearestCubeLevel(Component(rgb, 0));
    uint32_t cube = static_cast<uint32_t>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);
    uint8_t best = static_cast<uint8_t>(16 + 36 * r + 6 * g + b);
    uint32_t bestDistance = Distance(rgb, cube);
    for (int i = 0; i < 24; ++i) {
        uint32_t level = static_cast<uint32_t>(8 + 10 * i);
        uint32_t grey = level << 16 | level << 8 | level;
        uint32_t d = Distance(rgb, grey);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint8_t>(232 + i);
        }
    }
    return best;
}

uint8_t Nearest16(uint32_t rgb) {
    uint8_t best = 0;
    for (uint8_t i = 1; i < 16; ++i) {
        if (Distance(rgb, kAnsi16[i]) < Distance(rgb, kAnsi16[best])) best = i;
    }
    return best;
}

int RowShift(uint8_t presetRowScan, uint8_t charHeight) {
    if (charHeight == 0) return 0;
    int shift = (presetRowScan + charHeight / 2) / charHeight;
    return shift < kPageRows - kRows ? shift : kPageRows - kRows;
}

std::string TooSmallMessage(int columns, int rows) {
    char text[96];
    std::snprintf(text, sizeof text, "This terminal is %dx%d; the vRK application needs %dx%d. Please enlarge it.",
                  columns, rows, kColumns, kRows);
    return text;
}

void Picture::Resize(int columns, int rows) {
    if (columns == termColumns_ && rows == termRows_) return;
    termColumns_ = columns;
    termRows_ = rows;
    valid_ = false;
}

uint32_t Picture::Pen(uint32_t rgb) const {
    switch (mode_) {
        case ColourMode::kTrue: return kTruePen | (rgb & 0xFFFFFF);
        case ColourMode::k256: return Nearest256(rgb);
        case ColourMode::k16: break;
    }
    return Nearest16(rgb);
}

void Picture::Compose(const TextPage& page, Cell grid[kRows][kColumns], int* cursorRow, int* cursorColumn,
                      CursorShape* shape) const {
    uint32_t pens[16];
    for (int i = 0; i < 16; ++i) pens[i] = Pen(page.colours[i]);
    int shift = RowShift(page.presetRowScan, page.charHeight);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            uint16_t cell = page.cells[row + shift][column];
            uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            uint8_t bg = (attr >> 4) & (page.blinkEnabled ? 0x07 : 0x0F);
            uint32_t glyph = ch == 0 ? kBlank : pc::Cp437ToUnicode(ch);
            if (page.blinkEnabled && (attr & 0x80) && !page.blinkVisible) glyph = kBlank;
            grid[row][column] = Cell{glyph, pens[attr & 0x0F], pens[bg]};
        }
    }
    *shape = CursorShape::kHidden;
    int row = page.cursorRow - shift;
    if (page.cursorShown && row >= 0 && row < kRows && page.cursorColumn < kColumns) {
        *cursorRow = row;
        *cursorColumn = page.cursorColumn;
        int lines = page.cursorEnd - page.cursorStart + 1;
        *shape = lines * 2 >= page.charHeight ? CursorShape::kBlock : CursorShape::kUnderline;
    }
}

void Picture::OverlayMessage(Cell grid[kRows][kColumns]) const {
    int width = termColumns_ < kColumns ? termColumns_ : kColumns;
    int height = termRows_ < kRows ? termRows_ : kRows;
    if (width <= 0 || height <= 0) return;
    // The message broken at spaces into lines that leave a margin each side.
    std::string text = TooSmallMessage(termColumns_, termRows_);
    int lineWidth = width > 4 ? width - 4 : width;
    std::string lines[kRows];
    int count = 0;
    size_t at = 0;
    while (at < text.size() && count < kRows) {
        size_t end = at + static_cast<size_t>(lineWidth);
        if (end >= text.size()) {
            end = text.size();
        } else {
            size_t space = text.rfind(' ', end);
            if (space != std::string::npos && space > at) end = space;
        }
        lines[count++] = text.substr(at, end - at);
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    int top = (height - count) / 2;
    if (top < 0) top = 0;
    Cell plate{kBlank, Pen(0xFFFFFF), Pen(0xAA0000)};
    for (int i = 0; i < count && top + i < height; ++i) {
        Cell* row = grid[top + i];
        for (int column = 0; column < width; ++column) row[column] = plate;
        int left = (width - static_cast<int>(lines[i].size())) / 2;
        for (size_t k = 0; k < lines[i].size() && left + static_cast<int>(k) < width; ++k)
            row[left + static_cast<int>(k)].glyph = static_cast<uint8_t>(lines[i][k]);
    }
}

void Picture::AppendPen(const Cell& cell, std::string* out) {
    bool fgWanted = !IsBlank(cell.glyph);  // a blank shows its background alone
    bool setFg = fgWanted && (!penKnown_ || pen_.fg != cell.fg);
    bool setBg = !penKnown_ || pen_.bg != cell.bg;
    if (!setFg && !setBg) return;
    *out += "\x1b[";
    auto colour = [&](uint32_t pen, bool background) {
        if (pen & kTruePen) {
            *out += background ? "48;2;" : "38;2;";
            AppendNumber(out, (pen >> 16) & 0xFF);
            *out += ';';
            AppendNumber(out, (pen >> 8) & 0xFF);
            *out += ';';
            AppendNumber(out, pen & 0xFF);
        } else if (mode_ == ColourMode::k256) {
            *out += background ? "48;5;" : "38;5;";
            AppendNumber(out, pen);
        } else {
            AppendNumber(out, (pen < 8 ? 30 : 82) + pen + (background ? 10 : 0));
        }
    };
    if (setFg) colour(cell.fg, false);
    if (setFg && setBg) *out += ';';
    if (setBg) colour(cell.bg, true);
    *out += 'm';
    if (setFg) pen_.fg = cell.fg;
    pen_.bg = cell.bg;
    // A pen first set on a blank has no known foreground yet.
    if (!penKnown_ && !setFg) pen_.fg = ~0u;
    penKnown_ = true;
}

void Picture::MoveTo(int row, int column, std::string* out) {
    if (atRow_ == row && atColumn_ == column) return;
    *out += "\x1b[";
    AppendNumber(out, static_cast<unsigned>(row + 1));
    *out += ';';
    AppendNumber(out, static_cast<unsigned>(column + 1));
    *out += 'H';
    atRow_ = row;
    atColumn_ = column;
}

void Picture::AppendCursor(int row, int column, CursorShape shape, std::string* out) {
    if (shape == CursorShape::kHidden) {
        if (cursorVisible_) *out += "\x1b[?25l";
        cursorVisible_ = false;
        return;
    }
    MoveTo(row, column, out);
    // Blinking block or blinking underline, as the adapter's cursor.
    if (shape != cursorStyle_) {
        if (linuxConsole_) *out += shape == CursorShape::kBlock ? "\x1b[?6c" : "\x1b[?2c";
        else *out += shape == CursorShape::kBlock ? "\x1b[1 q" : "\x1b[3 q";
    }
    cursorStyle_ = shape;
    if (!cursorVisible_) *out += "\x1b[?25h";
    cursorVisible_ = true;
}

bool Picture::Shows(const Cell& have, const Cell& want) {
    return want.glyph == have.glyph && want.bg == have.bg && (want.fg == have.fg || IsBlank(want.glyph));
}

bool Picture::RowShows(const Cell* have, const Cell* want) {
    for (int column = 0; column < kColumns; ++column)
        if (!Shows(have[column], want[column])) return false;
    return true;
}

void Picture::ScrollIfMovedUp(const Cell grid[kRows][kColumns], std::string* out) {
    // The smooth scroll moves the picture up a row at a time: the terminal
    // moves its rows itself, and only the new bottom row is sent.
    if (RowShows(shown_[0], grid[0])) return;
    for (int row = 0; row + 1 < kRows; ++row)
        if (!RowShows(shown_[row + 1], grid[row])) return;
    if (cursorVisible_) {
        *out += "\x1b[?25l";
        cursorVisible_ = false;
    }
    // A line feed on the last row of a scrolling region of the picture's rows.
    *out += "\x1b[1;25r\x1b[25;1H\n\x1b[r";
    atRow_ = atColumn_ = -1;
    for (int row = 0; row + 1 < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) shown_[row][column] = shown_[row + 1][column];
    for (Cell& cell : shown_[kRows - 1]) cell.glyph = kUnknownGlyph;
}

void Picture::Update(const TextPage& page, std::string* out) {
    Cell grid[kRows][kColumns];
    int cursorRow = -1, cursorColumn = -1;
    CursorShape shape;
    Compose(page, grid, &cursorRow, &cursorColumn, &shape);
    bool tooSmall = termColumns_ < kColumns || termRows_ < kRows;
    if (tooSmall) {
        OverlayMessage(grid);
        shape = CursorShape::kHidden;
    }
    if (!valid_) {
        // Everything again on a cleared screen.
        *out += "\x1b[0m\x1b[?25l\x1b[2J";
        for (auto& row : shown_)
            for (Cell& cell : row) cell.glyph = kUnknownGlyph;
        penKnown_ = false;
        atRow_ = atColumn_ = -1;
        cursorVisible_ = false;
        cursorStyle_ = CursorShape::kHidden;
        shownShape_ = CursorShape::kHidden;
        valid_ = true;
    }
    if (!tooSmall) ScrollIfMovedUp(grid, out);
    int width = tooSmall && termColumns_ < kColumns ? termColumns_ : kColumns;
    int height = tooSmall && termRows_ < kRows ? termRows_ : kRows;
    bool drew = false;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const Cell& want = grid[row][column];
            Cell& have = shown_[row][column];
            if (Shows(have, want)) continue;
            if (!drew && cursorVisible_) {
                *out += "\x1b[?25l";  // no cursor flying over the cells as they are drawn
                cursorVisible_ = false;
            }
            drew = true;
            MoveTo(row, column, out);
            AppendPen(want, out);
            AppendUnicode(out, want.glyph);
            have = want;
            if (IsBlank(want.glyph)) have.fg = pen_.fg;
            atRow_ = row;
            // After the last column the terminal's cursor place is not to be relied on.
            atColumn_ = column + 1 < kColumns ? column + 1 : -1;
        }
    }
    if (drew || cursorRow != cursorRow_ || cursorColumn != cursorColumn_ || shape != shownShape_)
        AppendCursor(cursorRow, cursorColumn, shape, out);
    shownShape_ = shape;
    cursorRow_ = cursorRow;
    cursorColumn_ = cursorColumn;
}

void FrameLimiter::Sent(uint64_t nowNs) {
    // A frame after a pause starts a new even run rather than a burst.
    if (next_ + kPeriodNs < nowNs) next_ = nowNs;
    next_ += kPeriodNs;
}

}  // namespace term
