// What the program's parts share: the run sequence sets the applicant's
// position, the form reads it; both draw blocks of cells with BlitBlock
// (defined with the screen copies in shell/). The machine-level types (Cell, FarPointer)
// come from platform/types.h, the text layout and cursor shapes from
// platform/hardware.h.
#pragma once

#include "platform/hardware.h"
#include "platform/types.h"

// The applicant's chosen position: 1 Supplier, 2 Coder, 3 Artist,
// 4 Tracker, 5 Distro, 6 FTP Site Op. Holds 1 from program start; set by
// the menu, read by the position sections and the application file.
extern uint8_t Position;

enum {
    kPositionSupplier = 1,
    kPositionCoder = 2,
    kPositionArtist = 3,
    kPositionTracker = 4,
    kPositionDistro = 5,
    kPositionFtpSiteOp = 6
};

constexpr uint8_t kPositionAtLoad = kPositionSupplier;

// Copies a width x height block, stored row by row without gaps, into video
// memory with its top-left cell at row, column (row pitch 80 cells).
void BlitBlock(const Cell* block, uint8_t width, uint8_t height, uint8_t row, uint8_t column);
