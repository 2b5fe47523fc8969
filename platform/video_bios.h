// Video BIOS services (INT 10h) used by the run sequence and the form.
#pragma once

#include "platform/types.h"

// Function 00h: set video mode. Mode 3 clears the window to blanks in 07h,
// loads the standard palettes and the ROM font, puts the display start and
// preset row scan at 0, the cursor at row 0, column 0, in its standard shape.
void VideoSetMode(uint8_t mode);

// Function 11h, subfunction 00h: load count user glyphs of bytesPerGlyph
// bytes each, for codes first .. first+count-1, into character block block.
void VideoLoadUserFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph,
                       uint8_t block);

// Function 11h, subfunction 14h: load the ROM 8x16 font into block block.
void VideoLoadRomFont8x16(uint8_t block);

// Function 01h: set the cursor's start and end scan line. An end line above
// the start line shows no cursor.
void VideoSetCursorShape(uint8_t start, uint8_t end);

// Function 02h: set the cursor position of display page page.
void VideoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
