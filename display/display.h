// Display effects: the pixel-smooth vertical scroll of the text page and the
// palette capture and fade to black.
//
// Every adapter write that belongs to a vertical retrace (or to the active
// display) is made with maskable interrupts disabled from the end of its
// wait until the write is done; they are enabled again right after it.
#pragma once

#include "platform/types.h"

// The display start in cells from the start of the text window. 0 at program
// start; ScrollOneRow adds 80 per call, 1040 after the 13 rows of the form.
extern uint16_t startAddress;
constexpr uint16_t kStartAddressAtLoad = 0;

// The captured colour registers: entry i at bytes 3i (red), 3i+1 (green),
// 3i+2 (blue), 6-bit intensities. All zero until CapturePalette; FadeToBlack
// counts it down to zero in place.
extern uint8_t paletteBuffer[768];

// Host tools and tests: the display effects' globals as at program load.
inline void ResetDisplayState() {
    startAddress = kStartAddressAtLoad;
    for (uint16_t i = 0; i < 768; ++i) paletteBuffer[i] = 0;
}

// Returns as the next vertical retrace begins; a retrace already under way
// when it is called does not count. Busy-waits on input status 1 with no
// time limit.
void WaitForRetraceStart();

// Moves the displayed picture up one text row (16 scan lines), one scan line
// per frame, over 17 vertical retraces. Leaves the preset row scan at 0 and
// the adapter's start address equal to startAddress.
void ScrollOneRow();

// Adds 80 to startAddress and writes it to the adapter while the display is
// active, high byte first, with the preset row scan cleared in the same
// masked writes, so that the next frame takes both. Used by ScrollOneRow
// only.
void AdvanceStartAddress();

// Fills paletteBuffer from the adapter's 256 colour registers.
void CapturePalette();

// 64 steps, one per vertical retrace: every nonzero byte of paletteBuffer is
// lowered by one, then all 768 are written to the adapter. Returns with all
// 256 colour registers black and paletteBuffer all zero.
void FadeToBlack();
