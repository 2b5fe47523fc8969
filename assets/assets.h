// The program's built-in images, font and tune. Each is made at build time
// from an editable source in its folder under assets/.
#pragma once

#include "platform/types.h"

// 256 glyphs of 16 scan lines, top line first, bit 7 the leftmost pixel.
extern const uint8_t ScreenFont[4096];

// 80 x 25 cells, row by row.
extern const Cell TitleScreen[2000];

// 23 x 8 cells, drawn at row 9, column 29 over the title screen.
extern const Cell MenuBox[184];

// 80 x 43 cells, the whole form page.
extern const Cell FormScreen[3440];

// Six 74 x 12 overlays back to back, in the order Artist, Coder, Distro,
// FTP Site Op, Supplier, Tracker.
extern const Cell PositionOverlays[6 * 888];

// The embedded module, read in place through 16-bit offsets.
extern const uint8_t ModuleImage[];
extern const uint16_t ModuleImageLength;
