// The terminal front end's picture: the adapter's visible text page turned
// into the bytes that bring a terminal from what it shows to what the
// adapter shows, in the terminal's own codes (codes.h) and character set
// (charset.h). Pure code over plain data; the front end fills a TextPage
// from the emulated PC at each frame and writes the bytes.
//
// The bytes of a frame may reach the terminal only in part before the next
// frame is due (a slow link): Cut then says how much of them must still go
// to finish what the terminal is in the middle of, and takes what the
// terminal will hold after that as the starting point of the next Update,
// so that only the latest picture is sent, as a change of what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/terminal/charset.h"
#include "frontends/terminal/codes.h"

namespace term {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// The smallest terminal the picture is shown in: with 24 rows, 24 of the
// 25 rows are in view, and the view follows the cursor.
constexpr int kLeastRows = 24;
// Rows after the start address that a preset row scan of up to 31 scan
// lines can bring into view.
constexpr int kPageRows = kRows + 2;

// The nearest colour of xterm's 256 (the 6x6x6 cube and the grey ramp; the
// first 16 vary too much between terminals to be relied on).
uint8_t Nearest256(uint32_t rgb);
// The nearest of the 16 ANSI colours (0-7 normal, 8-15 bright, ANSI order),
// taken as the adapter's own 16 text colours.
uint8_t Nearest16(uint32_t rgb);

// What the adapter shows, as the front end reads it off the emulated PC.
struct TextPage {
    // Character and attribute (high byte) of each cell, row by row from the
    // latched start address on, each row one row pitch further.
    uint16_t cells[kPageRows][kColumns];
    uint32_t colours[16];   // each attribute colour as 0xRRGGBB, from the DAC
    uint8_t presetRowScan;  // as latched for the frame
    uint8_t charHeight;     // scan lines per character row
    bool blinkEnabled;      // attribute bit 7 blinks (else it is bright background)
    bool blinkVisible;      // the blink phase of the frame shows blinking text
    bool cursorShown;       // enabled, start <= end, and inside cells[]
    uint8_t cursorRow;      // within cells[]
    uint8_t cursorColumn;
    uint8_t cursorStart;  // scan lines of the cursor
    uint8_t cursorEnd;
};

// The rows of cells[] the terminal shows for a preset row scan. A terminal
// moves by whole rows only, so a partly scrolled picture is shown as the row
// that covers most of each terminal row: the picture steps one row each
// time the scroll passes half a row.
int RowShift(uint8_t presetRowScan, uint8_t charHeight);

// The message shown over the picture while the terminal is too small.
// (smaller than kColumns x kLeastRows)
std::string TooSmallMessage(int columns, int rows);

class Picture {
 public:
    Picture(const Codes& codes, const Charset& charset);

    // The terminal's size; a change forgets what it shows (everything is
    // drawn again, on a cleared screen).
    void Resize(int columns, int rows);
    // Forgets what the terminal shows: the next Update draws everything.
    void Invalidate() { valid_ = false; }

    // Appends to out the bytes that make the terminal show page: only the
    // cells that differ from what it shows, then the cursor. Nothing is
    // appended when nothing changed.
    void Update(const TextPage& page, std::string* out);
    // Of the last Update's bytes, sent have reached the terminal: returns
    // how many of them must go all the same (to the end of the cell or
    // sequence under way), and takes what the terminal holds after those
    // as what it shows. The rest of them is not to be sent.
    size_t Cut(size_t sent);
    // The first place at or after offset in the last Update's bytes where
    // the terminal is between cells and sequences.
    size_t NextBoundary(size_t offset) const;
    // The first of the 25 rows in view (1 where 24 rows show the lower ones).
    int ViewTop() const { return top_; }

 private:
    struct Cell {
        uint16_t glyph;   // code page 437, or kUnknown
        uint32_t fg, bg;  // colours as the terminal is told them
        bool operator==(const Cell&) const = default;
    };
    enum class CursorShape : uint8_t { kHidden, kBlock, kUnderline, kUnknown };
    enum class Tristate : uint8_t { kNo, kYes, kUnknown };
    // A place in the bytes of the last Update where a cell or a sequence ends.
    struct Mark {
        uint32_t end;
        uint16_t what;  // a cell's index, or one of the events below
    };
    static constexpr uint16_t kMarkSequence = 0xFFFF, kMarkScroll = 0xFFFE, kMarkClear = 0xFFFD;
    static constexpr uint16_t kMarkErase = 0x4000;  // with a cell's index: erased from it to the row's end
    static constexpr int kMarks = kRows * kColumns + 64;

    static bool Shows(const Cell& have, const Cell& want);
    bool RowShows(const Cell* have, const Cell* want) const;
    void ScrollIfMovedUp(const Cell view[][kColumns], std::string* out);
    uint32_t Pen(uint32_t rgb) const;
    void Compose(const TextPage& page, Cell grid[kRows][kColumns], int* cursorRow, int* cursorColumn,
                 CursorShape* shape) const;
    void OverlayMessage(Cell grid[kRows][kColumns]) const;
    void AppendPen(const Cell& cell, std::string* out);
    void AppendColour(uint32_t pen, bool background, std::string* out);
    void AppendGlyph(uint16_t glyph, std::string* out);
    void MoveTo(int row, int column, std::string* out);
    void AppendCursor(int row, int column, CursorShape shape, std::string* out);
    void HideCursor(std::string* out);
    void Note(const std::string& out, uint16_t what);
    void ForgetTerminalState();

    Codes codes_;
    Charset charset_;
    int termColumns_ = kColumns;
    int termRows_ = kRows;
    int viewRows_ = kRows;              // rows of the picture in view
    int top_ = 0;                       // the first of them
    bool valid_ = false;                // shown_ and the pen and cursor fields are known
    Cell shown_[kRows][kColumns] = {};  // by terminal row
    Cell pen_ = {};                     // the terminal's current colours (glyph unused)
    bool penKnown_ = false;
    bool bold_ = false, reverse_ = false;  // attributes standing for colours
    Tristate lineDrawing_ = Tristate::kUnknown;
    int atRow_ = -1, atColumn_ = -1;                  // the terminal's cursor, -1 when unknown
    CursorShape shownShape_ = CursorShape::kUnknown;  // the cursor the page last asked for
    int cursorRow_ = -1, cursorColumn_ = -1;
    CursorShape cursorStyle_ = CursorShape::kUnknown;  // the terminal's cursor style
    Tristate cursorVisible_ = Tristate::kUnknown;
    std::string colourCodes_[2][256];  // setaf and setab of each colour, as they are needed
    // The last Update: where it began in its string, what the terminal
    // showed before it, and its marks.
    size_t frameStart_ = 0;
    Cell before_[kRows][kColumns] = {};
    bool beforeValid_ = false;
    Mark marks_[kMarks];
    int markCount_ = 0;
};

// Allows at most 70 frames a second on average, without ever holding back
// a frame that comes after a pause; times in nanoseconds of a steady clock.
class FrameLimiter {
 public:
    // A frame may be sent now.
    bool Ready(uint64_t nowNs) const { return nowNs >= next_; }
    // A frame was sent now.
    void Sent(uint64_t nowNs);

 private:
    static constexpr uint64_t kPeriodNs = 1000000000ull / 70;
    uint64_t next_ = 0;
};

}  // namespace term
