// Helpers shared by the player's own sources.
#pragma once

#include "player/player.h"

// The byte at a 16-bit offset from the accepted module's first byte.
inline uint8_t ModuleByte(uint16_t offset) {
    return sequencerState.module[offset];
}

// The little-endian word at a 16-bit offset; the second byte's offset wraps
// at 16 bits like the first.
inline uint16_t ModuleWord(uint16_t offset) {
    return (uint16_t)(ModuleByte(offset) |
                      (ModuleByte((uint16_t)(offset + 1)) << 8));
}

// The pattern table word of pattern number n, or 0 for numbers above 31
// (no such pattern: it is played as one without stored lines).
inline uint16_t PatternStart(uint8_t n) {
    if (n > 31) return 0;
    return ModuleWord((uint16_t)(sequencerState.patternTableOffset + n * 2));
}
