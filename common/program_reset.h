// Host tools and tests only: puts the program's globals back to their
// program-start values, as if the program had just been loaded. The program
// itself never calls this (its globals start that way), and the DOS build
// never includes it.
#pragma once

#include "common/shared.h"
#include "display/display.h"
#include "form/form.h"
#include "platform/hardware.h"
#include "player/player_internal.h"

// The player's globals alone (for builds that hold nothing but the player).
inline void ResetPlayerState() {
    sequencerState = SequencerState{};
    for (uint8_t i = 0; i < 31; ++i) instrumentTable[i] = 0;
    channelState = ChannelState{};
    for (uint8_t c = 0; c < kChannelCount; ++c) channelState.portaSpeed[c] = 1;
    savedTimerVector = FarPointer{0, 0};
    fmBasePort = kFmIndexPort;
}

// Every global of the program: the player's, the position, the display
// effects' and the form's (its answer slots zero again, its labels as they
// always are).
inline void ResetProgramState() {
    ResetPlayerState();
    Position = kPositionSupplier;
    startAddress = 0;
    for (uint8_t& b : paletteBuffer) b = 0;
    LineInputRecord = LineInput{31, 0, {}};
    for (const FieldSpec& field : CommonFields)
        for (uint8_t i = 0; i < field.slotWidth; ++i) field.slot[i] = 0;
    for (auto& slot : PositionSlots)
        for (uint8_t& b : slot) b = 0;
}
