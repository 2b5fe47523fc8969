// The colour text window of the adapter (segment B800h): 16 KB cells,
// row pitch 80 cells. Called by the screen copies, the menu highlight and
// the position overlays.
#pragma once

#include "platform/types.h"

// Number of cells in the 32 KB text window.
enum { kTextWindowCells = 16384 };

// Stores one cell (character byte, then attribute byte) at cell index.
void TextWindowWrite(uint16_t index, Cell cell);

// Reads back the cell at cell index.
Cell TextWindowRead(uint16_t index);
