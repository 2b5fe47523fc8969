/*
 * Turns a text page into the bytes that change a terminal from what it shows to that page. Update
 * composes the page into a grid of glyphs and pens, compares it with shown_, and appends codes for
 * the cells that differ, while the pen, cursor and character set fields follow the state those
 * bytes leave the terminal in. As it goes it notes where each cell or sequence ends, and keeps a
 * copy of the picture from before the frame. Cut replays those notes up to the place the sending
 * stopped, so it has to come before the next Update, which overwrites both. The frame limiter at
 * the end stands alone and only spaces frames in time.
 */
#include "frontends/terminal/picture.h"

#include <cstdio>
#include <cstring>

namespace term {
namespace {

// The adapter's 16 text colours in ANSI order (black, red, green, yellow,
// blue, magenta, cyan, white, then the bright ones).
constexpr uint32_t kAnsi16[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                  0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                  0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// The levels of each component in xterm's 6x6x6 colour cube.
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The bit lies above the 24 colour bits, so true black (0x1000000) is never mistaken for palette
// index 0.
constexpr uint32_t kTruePen = 0x1000000;  // marks a pen as 24-bit
constexpr uint16_t kBlank = ' ';
// Cells composed from a page hold 8-bit glyphs, so this value equals none of them and a cell
// marked with it is always drawn again.
constexpr uint16_t kUnknown = 0xFFFF;

int Component(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// Squared distance, weighted roughly as the eye weighs red, green and blue.
uint32_t Distance(uint32_t a, uint32_t b) {
    int dr = Component(a, 16) - Component(b, 16);
    int dg = Component(a, 8) - Component(b, 8);
    int db = Component(a, 0) - Component(b, 0);
    // The largest result, black against white, is 9 * 255 * 255 = 585225, well within an int.
    return static_cast<uint32_t>(3 * dr * dr + 4 * dg * dg + 2 * db * db);
}

// The comparison is strict, so a tie keeps the lower level: 115 lies 20 from both 95 and 135 and
// gives 95.
int NearestCubeLevel(int value) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        int d = value - kCubeLevels[i], bestD = value - kCubeLevels[best];
        if (d * d < bestD * bestD) best = i;
    }
    return best;
}

// Space, 00h and FFh show nothing but their background.
bool IsBlank(uint16_t glyph) { return glyph == kBlank || glyph == 0x00 || glyph == 0xFF; }

void AppendNumber(std::string* out, unsigned value) {
    char text[12];
    int length = std::snprintf(text, sizeof text, "%u", value);
    out->append(text, static_cast<size_t>(length));
}

}  // namespace

// The distance is a sum of one term for each component, so the nearest level of each gives the
// nearest cube colour. 0xAA5500 takes levels 175, 95 and 0, indices 3, 1 and 0, which is 16 + 108
// + 6 = 130.
uint8_t Nearest256(uint32_t rgb) {
    int r = NearestCubeLevel(Component(rgb, 16));
    int g = NearestCubeLevel(Component(rgb, 8));
    int b = NearestCubeLevel(Component(rgb, 0));
    uint32_t cube = static_cast<uint32_t>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);
    uint8_t best = static_cast<uint8_t>(16 + 36 * r + 6 * g + b);
    uint32_t bestDistance = Distance(rgb, cube);
    // The grey ramp runs from 8 to 238 in steps of 10 and wins only when strictly nearer. For
    // 0x808080 the cube offers 135 each (distance 441), but grey 12 is exactly 128, so the result
    // is 244.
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

// On a tie the lower index stays.
uint8_t Nearest16(uint32_t rgb) {
    uint8_t best = 0;
    for (uint8_t i = 1; i < 16; ++i) {
        if (Distance(rgb, kAnsi16[i]) < Distance(rgb, kAnsi16[best])) best = i;
    }
    return best;
}

int RowShift(uint8_t presetRowScan, uint8_t charHeight) {
    if (charHeight == 0) return 0;
    // Adding half the height rounds to the nearest row: with 16 scan lines, a scan of 7 gives 0
    // and a scan of 8 gives 1.
    int shift = (presetRowScan + charHeight / 2) / charHeight;
    // The cap keeps row + shift inside cells[], which has only kPageRows - kRows spare rows, even
    // when characters are very low.
    return shift < kPageRows - kRows ? shift : kPageRows - kRows;
}

std::string TooSmallMessage(int columns, int rows) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "This terminal is %dx%d; the vRK application needs %dx%d. Please enlarge it.", columns,
                  rows, kColumns, kLeastRows);
    return text;
}

Picture::Picture(const Codes& codes, const Charset& charset) : codes_(codes), charset_(charset) {}

void Picture::Resize(int columns, int rows) {
    if (columns == termColumns_ && rows == termRows_) return;
    termColumns_ = columns;
    termRows_ = rows;
    // At least one row stays in view, even for a reported height of 0, so that the last row's
    // index, viewRows_ - 1, is valid.
    viewRows_ = rows >= kRows ? kRows : rows > 0 ? rows : 1;
    // Update reads viewRows_ rows from top_ on, so top_ + viewRows_ must not pass kRows. With 24
    // rows in view top_ is at most 1, with 25 it is 0.
    if (top_ > kRows - viewRows_) top_ = kRows - viewRows_;
    valid_ = false;
}

// The modes with fewer colours, and the one with none, all use the 16-colour index; AppendPen and
// AppendColour then express it with what the terminal has.
uint32_t Picture::Pen(uint32_t rgb) const {
    switch (codes_.colours) {
        case ColourMode::kTrue: return kTruePen | (rgb & 0xFFFFFF);
        case ColourMode::k256: return Nearest256(rgb);
        default: break;
    }
    return Nearest16(rgb);
}

// The cursor's row and column are written only when it is in view, so the caller sets them
// beforehand.
void Picture::Compose(const TextPage& page, Cell grid[kRows][kColumns], int* cursorRow, int* cursorColumn,
                      CursorShape* shape) const {
    uint32_t pens[16];
    for (int i = 0; i < 16; ++i) pens[i] = Pen(page.colours[i]);
    int shift = RowShift(page.presetRowScan, page.charHeight);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            uint16_t cell = page.cells[row + shift][column];
            uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            // With blinking on, bit 7 is no part of the background: attribute 0x9F has background
            // 1 then, and 9 otherwise.
            uint8_t bg = (attr >> 4) & (page.blinkEnabled ? 0x07 : 0x0F);
            uint16_t glyph = IsBlank(ch) ? kBlank : ch;
            if (page.blinkEnabled && (attr & 0x80) && !page.blinkVisible) glyph = kBlank;
            // A character in its own background colour shows nothing.
            if (pens[attr & 0x0F] == pens[bg]) glyph = kBlank;
            grid[row][column] = Cell{glyph, pens[attr & 0x0F], pens[bg]};
        }
    }
    *shape = CursorShape::kHidden;
    // The cursor's row counts from the start of cells[], so it turns negative when the shift has
    // moved its row out at the top, and the cursor is then hidden.
    int row = page.cursorRow - shift;
    if (page.cursorShown && row >= 0 && row < kRows && page.cursorColumn < kColumns) {
        *cursorRow = row;
        *cursorColumn = page.cursorColumn;
        // A cursor covering at least half the character is a block. Of 16 scan lines, 14 to 15 is
        // 2 lines and an underline, while 7 to 14 is 8 lines and a block.
        int lines = page.cursorEnd - page.cursorStart + 1;
        *shape = lines * 2 >= page.charHeight ? CursorShape::kBlock : CursorShape::kUnderline;
    }
}

// Writes over the composed grid from its first row, which is why Update sets top_ to 0 before
// calling it. Cells outside the message's lines keep the page's picture.
void Picture::OverlayMessage(Cell grid[kRows][kColumns]) const {
    int width = termColumns_ < kColumns ? termColumns_ : kColumns;
    int height = viewRows_;
    if (width <= 0 || height <= 0) return;
    // The message broken at spaces into lines that leave a margin each side.
    std::string text = TooSmallMessage(termColumns_, termRows_);
    // In a very narrow terminal the margins are given up, so that a line holds at least one
    // character and the loop below moves on.
    int lineWidth = width > 4 ? width - 4 : width;
    std::string lines[kRows];
    int count = 0;
    size_t at = 0;
    while (at < text.size() && count < kRows) {
        size_t end = at + static_cast<size_t>(lineWidth);
        if (end >= text.size()) {
            end = text.size();
        } else {
            // The search includes the place just past the line, so a word that ends exactly at the
            // limit stays whole. A space at or before the line's start is refused, and a word
            // longer than the line is split.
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
        // The plate spans the whole width, so no page text shows beside the message.
        for (int column = 0; column < width; ++column) row[column] = plate;
        int left = (width - static_cast<int>(lines[i].size())) / 2;
        for (size_t k = 0; k < lines[i].size() && left + static_cast<int>(k) < width; ++k)
            row[left + static_cast<int>(k)].glyph = static_cast<uint8_t>(lines[i][k]);
    }
}

namespace {

// "ESC [ parameters m" with digits and semicolons alone.
bool PlainSgr(const std::string& s) {
    // The shortest form accepted has one parameter character. AppendPen joins two sequences only
    // if both pass, because other codes cannot be merged by cutting off their ends.
    if (s.size() < 4 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'm') return false;
    for (size_t i = 2; i + 1 < s.size(); ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) return false;
    return true;
}

// The light ones of the 16 colours, shown in reverse video where the
// terminal has no colours.
bool Light(uint32_t pen) { return pen == 7 || pen >= 9; }

}  // namespace

void Picture::AppendColour(uint32_t pen, bool background, std::string* out) {
    if (pen & kTruePen) {
        *out += background ? "\x1b[48;2;" : "\x1b[38;2;";
        AppendNumber(out, (pen >> 16) & 0xFF);
        *out += ';';
        AppendNumber(out, (pen >> 8) & 0xFF);
        *out += ';';
        AppendNumber(out, pen & 0xFF);
        *out += 'm';
        return;
    }
    if (codes_.colours == ColourMode::k8) pen &= 7;  // the bright ones by bold, or as the normal ones
    // The expanded code is kept for each colour and ground, so the parameter string is worked out
    // once rather than at every change of pen.
    std::string& code = colourCodes_[background][pen & 0xFF];
    if (code.empty()) AppendParam(&code, background ? codes_.setab : codes_.setaf, static_cast<int>(pen));
    *out += code;
}

// Brings the terminal's colours to those of cell, sending only what differs from pen_. In the
// modes with few colours, bold stands for a bright foreground, and without any colours reverse
// video stands for a light background.
void Picture::AppendPen(const Cell& cell, std::string* out) {
    bool fgWanted = !IsBlank(cell.glyph);  // a blank shows its background alone
    ColourMode mode = codes_.colours;
    if (mode == ColourMode::k8 || mode == ColourMode::kNone) {
        // A blank keeps the bold the terminal already has, so that spaces between bright words do
        // not cause a reset and a new bold each time.
        bool bold = fgWanted ? cell.fg >= 8 && cell.fg < 16 : penKnown_ && bold_;
        bool reverse = mode == ColourMode::kNone && Light(cell.bg);
        // Bold and reverse are turned off here only by resetting all attributes, so the reset is
        // sent when one must go or when the state is unknown.
        if (!penKnown_ || (bold_ && !bold) || (reverse_ && !reverse)) {
            *out += codes_.sgr0;
            bold_ = reverse_ = false;
            penKnown_ = true;
            // The reset also drops the colours. No pen has this value, so both count as changed
            // below.
            pen_.fg = pen_.bg = ~0u;
            // On some terminals the reset also ends line drawing, so AppendGlyph must select the
            // character set again.
            if (!charset_.Utf8()) lineDrawing_ = Tristate::kUnknown;
        }
        if (bold && !bold_) *out += codes_.bold;
        if (reverse && !reverse_) *out += codes_.reverse;
        bold_ = bold;
        reverse_ = reverse;
        if (mode == ColourMode::kNone) {
            // After a blank the foreground field stays as it was, since that is still what the
            // terminal holds.
            if (fgWanted) pen_.fg = cell.fg;
            pen_.bg = cell.bg;
            return;
        }
    }
    bool setFg = fgWanted && (!penKnown_ || pen_.fg != cell.fg);
    bool setBg = !penKnown_ || pen_.bg != cell.bg;
    if (!setFg && !setBg) return;
    std::string fg, bg;
    if (setFg) AppendColour(cell.fg, false, &fg);
    if (setBg) AppendColour(cell.bg, true, &bg);
    if (setFg && setBg && PlainSgr(fg) && PlainSgr(bg)) {
        // One sequence for both.
        out->append(fg, 0, fg.size() - 1);
        *out += ';';
        // The first loses its final m and the second its ESC [, so ESC [ 31 m and ESC [ 44 m
        // become ESC [ 31 ; 44 m.
        out->append(bg, 2, std::string::npos);
    } else {
        *out += fg;
        *out += bg;
    }
    if (setFg) pen_.fg = cell.fg;
    pen_.bg = cell.bg;
    // A pen first set on a blank has no known foreground yet.
    if (!penKnown_ && !setFg) pen_.fg = ~0u;
    penKnown_ = true;
}

// Outside UTF-8 a glyph may need the line drawing set, and the switch is sent only when the wanted
// set differs from the last one or that is unknown.
void Picture::AppendGlyph(uint16_t glyph, std::string* out) {
    const Glyph& g = charset_.For(static_cast<uint8_t>(glyph));
    if (!charset_.Utf8()) {
        Tristate wanted = g.lineDrawing ? Tristate::kYes : Tristate::kNo;
        if (lineDrawing_ != wanted) *out += g.lineDrawing ? codes_.lineDrawingOn : codes_.lineDrawingOff;
        lineDrawing_ = wanted;
    }
    out->append(g.bytes, g.length);
}

void Picture::MoveTo(int row, int column, std::string* out) {
    if (atRow_ == row && atColumn_ == column) return;
    // The common ANSI form is written directly, without going through the parameter expansion. Its
    // %i makes both numbers count from 1, hence the added ones: row 0, column 9 becomes ESC [ 1 ;
    // 10 H.
    if (codes_.cup == "\x1b[%i%p1%d;%p2%dH") {
        *out += "\x1b[";
        AppendNumber(out, static_cast<unsigned>(row + 1));
        *out += ';';
        AppendNumber(out, static_cast<unsigned>(column + 1));
        *out += 'H';
    } else {
        AppendParam(out, codes_.cup, row, column);
    }
    atRow_ = row;
    atColumn_ = column;
}

void Picture::HideCursor(std::string* out) {
    // An unknown state counts as visible, so the code is left out only when the cursor is known to
    // be hidden.
    if (cursorVisible_ != Tristate::kNo) *out += codes_.hideCursor;
    cursorVisible_ = Tristate::kNo;
}

void Picture::AppendCursor(int row, int column, CursorShape shape, std::string* out) {
    if (shape == CursorShape::kHidden) {
        HideCursor(out);
        return;
    }
    MoveTo(row, column, out);
    // Blinking block or blinking underline, as the adapter's cursor.
    if (shape != cursorStyle_) {
        if (!codes_.cursorShape.empty()) {
            AppendParam(out, codes_.cursorShape, shape == CursorShape::kBlock ? 1 : 3);
        } else if (!codes_.blockCursor.empty()) {
            *out += shape == CursorShape::kBlock ? codes_.blockCursor : codes_.showCursor;
            // Both of these codes also make the cursor visible, so no second showCursor follows
            // below.
            cursorVisible_ = Tristate::kYes;
        }
    }
    // Noted even where the terminal has no code for the style, as cursorStyle_ is only compared
    // with the next shape asked for.
    cursorStyle_ = shape;
    if (cursorVisible_ != Tristate::kYes) *out += codes_.showCursor;
    cursorVisible_ = Tristate::kYes;
}

bool Picture::Shows(const Cell& have, const Cell& want) {
    // A blank's foreground cannot be seen, so a difference there alone sends nothing.
    return want.glyph == have.glyph && want.bg == have.bg && (want.fg == have.fg || IsBlank(want.glyph));
}

bool Picture::RowShows(const Cell* have, const Cell* want) const {
    for (int column = 0; column < kColumns; ++column)
        if (!Shows(have[column], want[column])) return false;
    return true;
}

void Picture::Note(const std::string& out, uint16_t what) {
    // Ends are counted from the frame's start, since out may already hold other bytes. A frame
    // leaves at most one mark for each cell and a few for other sequences, which kMarks has room
    // for.
    if (markCount_ < kMarks)
        marks_[markCount_++] = Mark{static_cast<uint32_t>(out.size() - frameStart_), what};
}

void Picture::ScrollIfMovedUp(const Cell view[][kColumns], std::string* out) {
    // The smooth scroll moves the picture up a row at a time: the terminal
    // moves its rows itself, and only the new bottom row is sent.
    if (codes_.scrollRegion.empty() || viewRows_ < 2) return;
    // With the top row already right, the rows are compared in place instead; this also keeps a
    // page of equal rows from scrolling at every frame.
    if (RowShows(shown_[0], view[0])) return;
    for (int row = 0; row + 1 < viewRows_; ++row)
        if (!RowShows(shown_[row + 1], view[row])) return;
    HideCursor(out);
    // A line feed on the last row of a scrolling region of the picture's rows.
    AppendParam(out, codes_.scrollRegion, 0, viewRows_ - 1);
    // Setting the region moves the terminal's cursor, so its place is taken as unknown and MoveTo
    // is made to send it.
    atRow_ = -1;
    MoveTo(viewRows_ - 1, 0, out);
    *out += '\n';
    // The region goes back to the whole terminal, which may have more rows than the picture; this
    // moves the cursor again.
    AppendParam(out, codes_.scrollRegion, 0, termRows_ - 1);
    atRow_ = atColumn_ = -1;
    for (int row = 0; row + 1 < viewRows_; ++row)
        for (int column = 0; column < kColumns; ++column) shown_[row][column] = shown_[row + 1][column];
    // What the new bottom row holds depends on the terminal, so all of it is drawn. That also
    // makes Update bring back the cursor hidden above.
    for (Cell& cell : shown_[viewRows_ - 1]) cell.glyph = kUnknown;
    // A single mark covers the whole scroll, so Cut never stops with the region still set or
    // between the region and the line feed.
    Note(*out, kMarkScroll);
}

// Drops what is known of pen, cursor and character set, but not the cells in shown_. The next
// codes for these are then sent whatever they were before.
void Picture::ForgetTerminalState() {
    penKnown_ = false;
    atRow_ = atColumn_ = -1;
    cursorVisible_ = Tristate::kUnknown;
    cursorStyle_ = CursorShape::kUnknown;
    shownShape_ = CursorShape::kUnknown;
    cursorRow_ = cursorColumn_ = -1;
    lineDrawing_ = Tristate::kUnknown;
}

void Picture::Update(const TextPage& page, std::string* out) {
    frameStart_ = out->size();
    markCount_ = 0;
    // Kept before anything changes, as the point from which Cut starts again.
    std::memcpy(before_, shown_, sizeof shown_);
    beforeValid_ = valid_;
    Cell grid[kRows][kColumns];
    int cursorRow = -1, cursorColumn = -1;
    CursorShape shape;
    Compose(page, grid, &cursorRow, &cursorColumn, &shape);
    bool tooSmall = termColumns_ < kColumns || termRows_ < kLeastRows;
    if (tooSmall) {
        top_ = 0;
        OverlayMessage(grid);
        shape = CursorShape::kHidden;
    } else if (shape != CursorShape::kHidden) {
        // The view follows the cursor.
        if (cursorRow < top_) top_ = cursorRow;
        // With 24 rows in view and the cursor on row 24, top_ becomes 1. While the cursor is
        // hidden the view stays where it was.
        if (cursorRow >= top_ + viewRows_) top_ = cursorRow - viewRows_ + 1;
    }
    const Cell(*view)[kColumns] = grid + top_;
    // From here on the row counts from the top of the terminal, as in shown_ and MoveTo.
    cursorRow -= top_;
    if (!valid_) {
        // Everything again on a cleared screen.
        *out += codes_.sgr0;
        if (!charset_.Utf8()) *out += codes_.lineDrawingOff;
        // Must come before HideCursor, which would otherwise send nothing if the cursor was last
        // known to be hidden.
        ForgetTerminalState();
        HideCursor(out);
        *out += codes_.clear;
        for (auto& row : shown_)
            for (Cell& cell : row) cell.glyph = kUnknown;
        // The line drawing set was just switched off above, so this one field is known again after
        // the rest was forgotten.
        lineDrawing_ = Tristate::kNo;
        valid_ = true;
        Note(*out, kMarkClear);
    }
    if (!tooSmall) ScrollIfMovedUp(view, out);
    int width = termColumns_ < kColumns ? termColumns_ : kColumns;
    // An erase runs to the terminal's edge, so on a wider terminal it would colour the columns
    // beside the picture.
    bool erase = codes_.backgroundErase && !codes_.clearToEnd.empty() && termColumns_ == kColumns;
    bool drew = false;
    for (int row = 0; row < viewRows_; ++row) {
        // Where the row ends in blanks of one colour, on a terminal that
        // erases in the current colour, one erase to its end does for them.
        int blankFrom = width;
        if (erase) {
            while (blankFrom > 0 && IsBlank(view[row][blankFrom - 1].glyph) &&
                   view[row][blankFrom - 1].bg == view[row][width - 1].bg)
                --blankFrom;
            int changed = 0;
            for (int column = blankFrom; column < width; ++column)
                changed += !Shows(shown_[row][column], view[row][column]);
            // For fewer than 8 changed cells the blanks are drawn one by one. Setting blankFrom to
            // width means that no column matches it below.
            if (changed < 8) blankFrom = width;
        }
        for (int column = 0; column < width; ++column) {
            const Cell& want = view[row][column];
            Cell& have = shown_[row][column];
            if (Shows(have, want)) continue;
            if (!drew) {
                HideCursor(out);  // no cursor flying over the cells as they are drawn
                Note(*out, kMarkSequence);
            }
            drew = true;
            MoveTo(row, column, out);
            // Comes before the erase as well, since the erase fills with the current background.
            AppendPen(want, out);
            if (column == blankFrom) {
                *out += codes_.clearToEnd;
                for (int c = column; c < width; ++c) {
                    shown_[row][c] = view[row][c];
                    // No foreground was sent for the blanks, so the one recorded is the
                    // terminal's, not the page's.
                    shown_[row][c].fg = pen_.fg;
                }
                // Cell indices end at 1999, below the erase bit, so both fit in one value: an
                // erase from row 2, column 10 is index 170, noted as 0x40AA.
                Note(*out, static_cast<uint16_t>(kMarkErase | (row * kColumns + column)));
                break;
            }
            AppendGlyph(want.glyph, out);
            have = want;
            if (IsBlank(want.glyph)) have.fg = pen_.fg;
            atRow_ = row;
            // After the last column the terminal's cursor place is not to be relied on.
            atColumn_ = column + 1 < kColumns ? column + 1 : -1;
            Note(*out, static_cast<uint16_t>(row * kColumns + column));
        }
    }
    // Drawing hides and moves the cursor, so it is placed again after any drawn cell, even if the
    // page's cursor did not change.
    if (drew || cursorRow != cursorRow_ || cursorColumn != cursorColumn_ || shape != shownShape_) {
        AppendCursor(cursorRow, cursorColumn, shape, out);
        Note(*out, kMarkSequence);
    }
    shownShape_ = shape;
    cursorRow_ = cursorRow;
    cursorColumn_ = cursorColumn;
}

size_t Picture::NextBoundary(size_t offset) const {
    if (offset == 0) return 0;
    // Marks are in rising order, so the first that reaches offset is the nearest. With marks at 4
    // and 9, offset 5 gives 9 and offset 4 gives 4; past the last mark, the last one is returned.
    for (int i = 0; i < markCount_; ++i)
        if (marks_[i].end >= offset) return marks_[i].end;
    return markCount_ > 0 ? marks_[markCount_ - 1].end : 0;
}

// Meant to be called once after an Update: it goes back to before_ and uses up the marks, so a
// second call would lose the part already sent. It also sets valid_ again, so a Resize or
// Invalidate belongs after it.
size_t Picture::Cut(size_t sent) {
    size_t keep = NextBoundary(sent);
    // What the terminal holds after keep: what it showed before the frame,
    // with what the frame did up to there.
    Cell after[kRows][kColumns];
    // Holds the frame's finished picture, from which the cells that were sent are copied back one
    // by one.
    std::memcpy(after, shown_, sizeof shown_);
    std::memcpy(shown_, before_, sizeof shown_);
    // If the frame began with a clear that does not go out, the picture stays invalid and the next
    // Update clears again.
    valid_ = beforeValid_;
    for (int i = 0; i < markCount_ && marks_[i].end <= keep; ++i) {
        uint16_t what = marks_[i].what;
        if (what == kMarkClear) {
            valid_ = true;
            for (auto& row : shown_)
                for (Cell& cell : row) cell.glyph = kUnknown;
        } else if (what == kMarkScroll) {
            // Scroll and clear are replayed in the order they were sent, so cells drawn after them
            // land on the moved or emptied rows.
            for (int row = 0; row + 1 < viewRows_; ++row)
                for (int column = 0; column < kColumns; ++column)
                    shown_[row][column] = shown_[row + 1][column];
            for (Cell& cell : shown_[viewRows_ - 1]) cell.glyph = kUnknown;
        } else if (what != kMarkSequence) {
            // A cell, or an erase from it to the row's end.
            int cell = what & ~kMarkErase;
            int row = cell / kColumns, column = cell % kColumns;
            int end = what & kMarkErase ? kColumns : column + 1;
            for (; column < end; ++column) shown_[row][column] = after[row][column];
        }
    }
    markCount_ = 0;
    // Marks carry no pen, cursor or character set, so these are unknown at the cut and the next
    // frame sets them anew.
    ForgetTerminalState();
    return keep;
}
void FrameLimiter::Sent(uint64_t nowNs) {
    // A frame after a pause starts a new even run rather than a burst.
    if (next_ + kPeriodNs < nowNs) next_ = nowNs;
    // Counted from the due time, not from now, so a slightly late frame does not slow the average:
    // due at 100 ms and sent at 105 ms, the next is due at about 114.3 ms. After a pause, next_
    // has just been set to now.
    next_ += kPeriodNs;
}

}  // namespace term
