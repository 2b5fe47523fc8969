// Host tools and tests only: puts every player global back to its
// program-start value, as if the program had just been loaded. The program
// itself never calls this (its globals start that way).
#pragma once

#include "player/player.h"

inline void PlayerResetForTest() {
    sequencerState = SequencerState{};
    for (uint8_t i = 0; i < 31; ++i) instrumentTable[i] = 0;
    channelState = ChannelState{};
    for (uint8_t c = 0; c < kChannelCount; ++c) channelState.portaSpeed[c] = 1;
    savedTimerVector = FarPointer{0, 0};
    fmBasePort = 0x388;
}
