// The terminal front end's picture: the adapter's visible text page turned
// into the escape sequences that bring a terminal from what it shows to
// what the adapter shows. Pure code over plain data; the front end fills a
// TextPage from the emulated PC at each frame it sends and writes the bytes.
#pragma once

#include <cstdint>
#include <string>

namespace term {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// Rows after the start address that a preset row scan of up to 31 scan
// lines can bring into view.
constexpr int kPageRows = kRows + 2;

// How many colours the terminal can show.
enum class ColourMode : uint8_t { k16, k256, kTrue };

// From the environment's COLORTERM and TERM (either may be null): 24-bit
// where COLORTERM says truecolor or 24bit, 256 where TERM names them, else 16.
ColourMode ColourModeFor(const char* colorterm, const char* term);

// The Linux console (TERM=linux...): it sets the cursor's shape its own way
// and would print the xterm way's final letter.
bool IsLinuxConsole(const char* term);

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
    uint8_t cursorStart;    // scan lines of the cursor
    uint8_t cursorEnd;
};

// The rows of cells[] the terminal shows for a preset row scan. A terminal
// moves by whole rows only, so a partly scrolled picture is shown as the row
// that covers most of each terminal row: the picture steps one row each
// time the scroll passes half a row.
int RowShift(uint8_t presetRowScan, uint8_t charHeight);

// The message shown over the picture while the terminal is too small.
std::string TooSmallMessage(int columns, int rows);

class Picture {
 public:
    explicit Picture(ColourMode mode, bool linuxConsole = false) : mode_(mode), linuxConsole_(linuxConsole) {}

    // The terminal's size; a change forgets what it shows (everything is
    // drawn again, on a cleared screen).
    void Resize(int columns, int rows);
    // Forgets what the terminal shows: the next Update draws everything.
    void Invalidate() { valid_ = false; }

    // Appends to out the bytes that make the terminal show page: only the
    // cells that differ from what it shows, then the cursor. Nothing is
    // appended when nothing changed.
    void Update(const TextPage& page, std::string* out);

 private:
    struct Cell {
        uint32_t glyph;  // Unicode
        uint32_t fg, bg; // colours as the terminal is told them
        bool operator==(const Cell&) const = default;
    };
    enum class CursorShape : uint8_t { kHidden, kBlock, kUnderline };

    static bool Shows(const Cell& have, const Cell& want);
    static bool RowShows(const Cell* have, const Cell* want);
    void ScrollIfMovedUp(const Cell grid[kRows][kColumns], std::string* out);
    uint32_t Pen(uint32_t rgb) const;
    void Compose(const TextPage& page, Cell grid[kRows][kColumns], int* cursorRow, int* cursorColumn,
                 CursorShape* shape) const;
    void OverlayMessage(Cell grid[kRows][kColumns]) const;
    void AppendPen(const Cell& cell, std::string* out);
    void MoveTo(int row, int column, std::string* out);
    void AppendCursor(int row, int column, CursorShape shape, std::string* out);

    ColourMode mode_;
    bool linuxConsole_;
    int termColumns_ = kColumns;
    int termRows_ = kRows;
    bool valid_ = false;  // shown_ and the pen and cursor fields are known
    Cell shown_[kRows][kColumns] = {};
    Cell pen_ = {};       // the terminal's current colours (glyph unused)
    bool penKnown_ = false;
    int atRow_ = -1, atColumn_ = -1;  // the terminal's cursor, -1 when unknown
    CursorShape shownShape_ = CursorShape::kHidden;  // the cursor the page last asked for
    int cursorRow_ = -1, cursorColumn_ = -1;
    CursorShape cursorStyle_ = CursorShape::kHidden;  // the terminal's cursor style, hidden: unknown
    bool cursorVisible_ = false;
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
