// The music player as the run sequence uses it: plays one module in RAD
// format version 1.0 on the OPL2 FM chip, one step per system timer tick,
// from the timer interrupt. Its state and the rest of its routines are
// declared in player/player_internal.h.
#pragma once

#include "platform/types.h"

// Resets and sets up the chip, then indexes module. Returns 1 when the
// module is accepted, 0 when its signature or version is refused (the chip
// is set up all the same and the player state is left untouched).
uint8_t PlayerInit(const uint8_t* module);

// Points the timer interrupt at the player: from now on every tick runs
// PlayerTick, then the handler that was there before.
void InstallTimerHook();

// Puts the saved timer handler back and the timer to its standard rate.
void RemoveTimerHook();

// Writes 0 into every register from 20h through F5h, in ascending order.
void PlayerSilence();
