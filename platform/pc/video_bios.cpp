// The video BIOS (INT 10h) of the emulated PC and the BIOS data it keeps
// about the cursor (0040:0050h positions, 0040:0060h shape).

#include "platform/video_bios.h"

#include "platform/hardware.h"
#include "platform/pc/devices.h"
#include "platform/pc/font/rom_font.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/text_window.h"

namespace pc {

namespace {

// Shared cursor record for this code: the services update it first, then copy it to the adapter
// through SyncCursor or VgaSetCursorShapeRegisters, so the two must be changed together.
Bios& bios = machine.bios;

constexpr uint8_t kColumns = 80;
constexpr uint8_t kRows = 25;

void ScrollUpOneLine() {
    // Ascending order matters because source and target overlap: each cell is read from the row
    // below before the loop overwrites it. Cells 0 to 1919 are moved.
    for (uint16_t i = 0; i < (kRows - 1) * kColumns; ++i)
        VgaWriteCell(i, VgaReadCell(static_cast<uint16_t>(i + kColumns)));
    // The bottom row, cells 1920 to 1999, is filled with spaces in attribute 07h.
    for (uint16_t i = (kRows - 1) * kColumns; i < kRows * kColumns; ++i) VgaWriteCell(i, 0x0720);
}

void SyncCursor() {
    // Only page 0 feeds the hardware cursor. Row 24, column 79 gives cell 24 * 80 + 79 = 1999.
    VgaSetCursorLocation(static_cast<uint16_t>(bios.cursorRow[0] * kColumns + bios.cursorColumn[0]));
}

}  // namespace

void BiosCursor(uint8_t* row, uint8_t* column) {
    *row = bios.cursorRow[0];
    *column = bios.cursorColumn[0];
}

void BiosCursorShape(uint8_t* start, uint8_t* end) {
    *start = bios.shapeStart;
    *end = bios.shapeEnd;
}

// Control codes are stored as ordinary characters here, and a line wrap advances the row without
// scrolling; BiosTeletype handles both cases differently.
void BiosWriteCharAtCursor(uint8_t ch) {
    uint16_t at = static_cast<uint16_t>(bios.cursorRow[0] * kColumns + bios.cursorColumn[0]);
    // The high byte is kept, so the new character takes the colours already there: 1F41h with ch
    // 42h becomes 1F42h.
    VgaWriteCell(at, static_cast<uint16_t>((VgaReadCell(at) & 0xFF00) | ch));
    if (++bios.cursorColumn[0] == kColumns) {
        bios.cursorColumn[0] = 0;
        ++bios.cursorRow[0];
    }
    SyncCursor();
    Spend(kServiceCost);
}

// Teletype output (function 0Eh) as DOS uses it for console output.
void BiosTeletype(uint8_t ch) {
    switch (ch) {
        case 0x0D: bios.cursorColumn[0] = 0; break;
        case 0x0A:
            // On row 24 the text moves up and the cursor row stays at 24. The column is untouched,
            // so a new line at the left edge also needs 0Dh.
            if (bios.cursorRow[0] + 1 >= kRows) ScrollUpOneLine();
            else ++bios.cursorRow[0];
            break;
        case 0x08:
            // Backspace only moves the cursor: it erases nothing and stops at column 0.
            if (bios.cursorColumn[0] > 0) --bios.cursorColumn[0];
            break;
        case 0x07: break;
        default: {
            uint16_t at = static_cast<uint16_t>(bios.cursorRow[0] * kColumns + bios.cursorColumn[0]);
            VgaWriteCell(at, static_cast<uint16_t>((VgaReadCell(at) & 0xFF00) | ch));
            // Writing in column 79 wraps at once, so filling the last cell of row 24 already
            // scrolls the screen.
            if (++bios.cursorColumn[0] == kColumns) {
                bios.cursorColumn[0] = 0;
                if (bios.cursorRow[0] + 1 >= kRows) ScrollUpOneLine();
                else ++bios.cursorRow[0];
            }
        }
    }
    SyncCursor();
    Spend(kServiceCost);
}

}  // namespace pc

void VideoSetMode(uint8_t mode) {
    (void)mode;  // the adapter is driven in mode 3 only
    pc::VgaSetMode3();
    // All eight pages are reset, although only page 0 reaches the adapter.
    for (int page = 0; page < 8; ++page) {
        pc::bios.cursorRow[page] = 0;
        pc::bios.cursorColumn[page] = 0;
    }
    pc::bios.shapeStart = kDefaultCursorStart;
    pc::bios.shapeEnd = kDefaultCursorEnd;
    pc::VgaSetCursorShapeRegisters(kDefaultCursorStart, kDefaultCursorEnd);
    pc::SyncCursor();
    pc::Spend(2 * pc::kPicosPerMs);
}

void VideoLoadUserFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph,
                       uint8_t block) {
    pc::VgaLoadFont(glyphs, count, first, bytesPerGlyph, block);
    // The cost grows with the bytes loaded: 256 glyphs of 16 bytes are charged as 4096 memory
    // accesses.
    pc::Spend(pc::kServiceCost + count * bytesPerGlyph * pc::kMemoryCost);
}

void VideoLoadRomFont8x16(uint8_t block) {
    pc::VgaLoadFont(pc::RomFont8x16, 256, 0, 16, block);
    pc::Spend(pc::kServiceCost + 4096 * pc::kMemoryCost);
}

void VideoSetCursorShape(uint8_t start, uint8_t end) {
    pc::bios.shapeStart = start;
    pc::bios.shapeEnd = end;
    pc::VgaSetCursorShapeRegisters(start, end);
    pc::Spend(pc::kServiceCost);
}

void VideoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    // Keeps the index inside the eight page entries; page 9 becomes page 1.
    page &= 7;
    pc::bios.cursorRow[page] = row;
    pc::bios.cursorColumn[page] = column;
    // Positions of other pages are just remembered, leaving the visible cursor where it is.
    if (page == 0) pc::SyncCursor();
    pc::Spend(pc::kServiceCost);
}

// --- The text window -------------------------------------------------------------

void TextWindowWrite(uint16_t index, Cell cell) {
    pc::VgaWriteCell(index, cell);
    pc::Spend(pc::kMemoryCost);
}

Cell TextWindowRead(uint16_t index) {
    Cell cell = pc::VgaReadCell(index);
    pc::Spend(pc::kMemoryCost);
    return cell;
}
