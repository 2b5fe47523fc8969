// The program shell: the run sequence, the screen copies and the position
// menu.
#pragma once

#include "platform/types.h"

// The applicant's chosen position: 1 Supplier, 2 Coder, 3 Artist,
// 4 Tracker, 5 Distro, 6 FTP Site Op. Holds 1 from program start.
extern uint8_t Position;

enum {
    kPositionSupplier = 1,
    kPositionCoder = 2,
    kPositionArtist = 3,
    kPositionTracker = 4,
    kPositionDistro = 5,
    kPositionFtpSiteOp = 6
};

// Copies count cells of image into video memory from cell 0 on.
void ShowScreen(const Cell* image, uint16_t count);

// Copies a width x height block, stored row by row without gaps, into video
// memory with its top-left cell at row, column (row pitch 80 cells).
void BlitBlock(const Cell* block, uint8_t width, uint8_t height, uint8_t row,
               uint8_t column);

void DrawMenuBox();
void HighlightPosition();
uint8_t ReadMenuKey();
void ChoosePosition();

// The whole run, from start-up to exit with code 0. Does not return.
[[noreturn]] void RunProgram();
