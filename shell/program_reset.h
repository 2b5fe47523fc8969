// Host tools and tests only: puts every global of the program back to its
// value at program load, as if the program had just been loaded, each part
// by its own reset (the player, the display effects, the form, the shell).
// The program itself never calls this (its globals start that way), and the
// DOS build never includes it.
#pragma once

#include "display/display.h"
#include "form/form.h"
#include "player/player_internal.h"
#include "shell/shell.h"

inline void ResetProgramState() {
    ResetPlayerState();
    ResetDisplayState();
    ResetFormState();
    ResetShellState();
}
