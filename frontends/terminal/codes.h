// What the terminal front end tells the terminal, as the terminal's own
// terminfo entry spells it (TERM, through the ncurses terminfo library):
// cursor addressing, the alternate screen, autowrap, keypad mode, cursor
// visibility and shape, colours, the line-drawing set, and whether the
// terminal answers a device status request. Nothing here writes to the
// terminal; the picture and the front end put the strings together.
#pragma once

#include <cstdint>
#include <string>

namespace term {

// How many colours the terminal can show: none (attributes only), the 8
// ANSI colours (bright foregrounds as bold), 16, 256, or 24-bit.
enum class ColourMode : uint8_t { kNone, k8, k16, k256, kTrue };

struct Codes {
    std::string name;  // the terminfo entry the codes come from
    // Empty where the terminal lacks the capability. cup, csr, setaf, setab
    // and cursorShape take parameters (terminfo's own notation, for Param).
    std::string cup;           // row, column from 0
    std::string clear;         // home the cursor and clear the screen
    std::string sgr0;          // all attributes and colours off
    std::string setaf, setab;  // foreground, background colour number
    std::string bold, reverse;
    std::string hideCursor, showCursor;
    std::string cursorShape;               // Ss: 1 blinking block, 3 blinking underline
    std::string resetCursorShape;          // Se
    std::string blockCursor;               // cvvis, where there is no Ss (the Linux console's block)
    std::string scrollRegion;              // csr: top, bottom row from 0
    std::string clearToEnd;                // el
    bool backgroundErase = false;          // bce: erasing fills with the current background
    std::string enterScreen, leaveScreen;  // smcup, rmcup: the alternate screen
    std::string keypadOn, keypadOff;       // smkx, rmkx
    std::string wrapOff, wrapOn;           // rmam, smam
    std::string lineDrawingEnable, lineDrawingOn, lineDrawingOff;  // enacs, smacs, rmacs
    // For each VT100 line-drawing letter (`q` for a horizontal line, ...),
    // the character that selects it on this terminal once lineDrawingOn was
    // sent; 0 where the terminal lacks it.
    char lineDrawing[128] = {};
    std::string pasteOn, pasteOff;  // bracketed paste
    bool answersStatus = false;     // answers a device status request (ESC [ 5 n)
    ColourMode colours = ColourMode::kNone;

    // The terminal places the cursor: the picture can be drawn.
    bool CanAddress() const { return !cup.empty(); }
};

// The codes of terminal type `term` from the terminfo database, with 24-bit
// colour where `colorterm` (COLORTERM) is truecolor or 24bit and the
// terminal has colours at all. A type the database lacks, or none, is taken
// as xterm. False (and error set) when there is no entry at all.
bool CodesFor(const char* term, const char* colorterm, Codes* codes, std::string* error);

// Appends a parameterised capability with up to two parameters.
void AppendParam(std::string* out, const std::string& capability, int first, int second = 0);

}  // namespace term
