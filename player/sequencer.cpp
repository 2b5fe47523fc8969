// The sequencer: counts the ticks of each line, reads pattern lines in
// place, moves through the order list and carries out pattern breaks.
#include "player/player_internal.h"

namespace {

// Whether the entry whose channel byte is at offset p lies wholly at or
// below offset FFFFh, the last byte a module can have. p 0 stands for an
// offset that has run past FFFFh.
bool EntryFits(uint16_t p) {
    if (p == 0 || p > 0xFFFD) return false;
    return (ModuleByte((uint16_t)(p + 2)) & 0x0F) == 0 || p != 0xFFFD;
}

// Length in bytes of the entry at p: 3, or 4 when its command is not 0.
uint16_t EntryLength(uint16_t p) { return (ModuleByte((uint16_t)(p + 2)) & 0x0F) != 0 ? 4 : 3; }

// Offset just past the stored line whose line byte is at offset, or 0 when
// the line runs past offset FFFFh.
uint16_t SkipLine(uint16_t offset) {
    uint16_t p = (uint16_t)(offset + 1);
    for (;;) {
        if (!EntryFits(p)) return 0;
        uint8_t channel = ModuleByte(p);
        p = (uint16_t)(p + EntryLength(p));
        if (channel & 0x80) return p;
    }
}

// Pattern break to line target: the order moves on and the new pattern is
// searched for its first stored line numbered target or more.
void PatternBreak(uint8_t target) {
    sequencerState.speedCountdown = sequencerState.speed;
    sequencerState.line = target;
    if (!AdvanceOrder()) return;
    uint16_t p = sequencerState.patternCursor;
    for (;;) {
        uint8_t lineByte = ModuleByte(p);
        if ((lineByte & 0x7F) >= target) break;
        if (lineByte & 0x80) {
            p = 0;
            break;
        }
        p = SkipLine(p);
        if (p == 0) break;
    }
    sequencerState.patternCursor = p;
}

}  // namespace

uint8_t AdvanceOrder() {
    uint16_t p = (uint16_t)(sequencerState.orderPosition + 1);
    if (p >= sequencerState.orderCount) p = 0;
    // Jumps are followed to the pattern entry they reach. A jump target at
    // or past the order count goes on at position 0, as the end of the list
    // does; a chain of more jumps than there are jump targets is a cycle
    // that reaches no pattern, and the order plays as an empty pattern.
    uint8_t entry;
    uint8_t jumps = 0;
    for (;;) {
        sequencerState.orderPosition = p;
        entry = ModuleByte((uint16_t)(sequencerState.orderListOffset + p));
        if ((entry & 0x80) == 0) break;
        if (++jumps > 128) {
            sequencerState.patternCursor = 0;
            return 0;
        }
        p = (uint16_t)(entry & 0x7F);
        if (p >= sequencerState.orderCount) p = 0;
    }
    sequencerState.patternCursor = PatternStart(entry);
    return sequencerState.patternCursor != 0;
}

void PlayerTick() {
    // After a refused module there is nothing to play.
    if (sequencerState.module == 0) return;

    if (sequencerState.speedCountdown != 0) {
        --sequencerState.speedCountdown;
        TickEffects();
        return;
    }

    for (uint8_t c = 0; c < kChannelCount; ++c) {
        channelState.pitchSlide[c] = 0;
        channelState.volumeSlide[c] = 0;
        channelState.portaActive[c] = 0;
    }

    uint16_t p = sequencerState.patternCursor;
    if (p != 0 && (ModuleByte(p) & 0x7F) == sequencerState.line) {
        uint8_t lastLine = (uint8_t)(ModuleByte(p) & 0x80);
        ++p;
        for (;;) {
            // A line that runs past offset FFFFh ends the pattern there.
            if (!EntryFits(p)) {
                sequencerState.patternCursor = 0;
                break;
            }
            uint8_t channel = ModuleByte(p);
            uint8_t note = ModuleByte((uint16_t)(p + 1));
            uint8_t instrumentCommand = ModuleByte((uint16_t)(p + 2));
            uint8_t parameter = 0;
            if ((instrumentCommand & 0x0F) != 0) {
                parameter = ModuleByte((uint16_t)(p + 3));
            }
            p = (uint16_t)(p + EntryLength(p));
            uint8_t result = PlayEntry((uint8_t)(channel & 0x7F), note, instrumentCommand, parameter);
            if (result != kEntryContinue) {
                PatternBreak(result);
                return;
            }
            if (channel & 0x80) {
                sequencerState.patternCursor = lastLine ? 0 : p;
                break;
            }
        }
    }

    sequencerState.speedCountdown = (uint8_t)(sequencerState.speed - 1);
    sequencerState.line = (uint8_t)(sequencerState.line + 1);
    if (sequencerState.line == 64) {
        sequencerState.line = 0;
        AdvanceOrder();
    }
}
