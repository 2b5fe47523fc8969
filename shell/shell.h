// The program shell: the run sequence, the screen copies and the position
// menu.
#pragma once

#include "common/shared.h"
#include "platform/types.h"

// Copies count cells of image into video memory from cell 0 on.
void ShowScreen(const Cell* image, uint16_t count);

void DrawMenuBox();
void HighlightPosition();
uint8_t ReadMenuKey();
void ChoosePosition();

// The whole run, from start-up to exit with code 0. Does not return.
[[noreturn]] void RunProgram();

// Host tools and tests: the shell's global (the position) as at program
// load.
inline void ResetShellState() { Position = kPositionAtLoad; }
