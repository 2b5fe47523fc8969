// The module loader: chip set-up, signature and version check, and the
// index of instruments, order list and pattern table.
#include "platform/hardware.h"
#include "player/player_internal.h"

SequencerState sequencerState = kSequencerStateAtLoad;
uint16_t instrumentTable[kInstrumentCount] = {0};

uint8_t PlayerInit(const uint8_t* module) {
    PlayerSilence();
    FmWrite(kFmTestRegister, kFmWaveformSelectEnable);
    FmWrite(kFmCsmNoteSelect, 0x00);  // composite sine mode and note select off
    FmWrite(kFmRhythm, 0x00);         // rhythm mode off, low depths

    if (module[0] != 'R' || module[1] != 'A' || module[2] != 'D' || module[3] != ' ' || module[16] != 0x10) {
        return 0;
    }
    sequencerState.module = module;
    uint8_t flags = ModuleByte(17);
    sequencerState.speed = (uint8_t)(flags & 0x1F);

    uint16_t p = 18;
    if (flags & 0x80) {
        // The description ends with its 0 byte; one that runs to the last
        // byte a module can have ends there.
        while (ModuleByte(p) != 0 && p != 0xFFFF) ++p;
        ++p;
    }

    // Instrument list. A number above 31 has no table entry: its record is
    // stepped over and not recorded. A list that would run past the last
    // byte a module can have ends there.
    for (;;) {
        uint8_t n = ModuleByte(p);
        ++p;
        if (n == 0 || p == 0) break;
        if (n <= 31) instrumentTable[n - 1] = p;
        if (p > 0xFFFF - 11) break;
        p = (uint16_t)(p + 11);
    }

    sequencerState.orderCount = ModuleByte(p);
    sequencerState.orderListOffset = (uint16_t)(p + 1);
    sequencerState.patternTableOffset = (uint16_t)(p + 1 + sequencerState.orderCount);
    // The first order entry is taken as a pattern number as it stands.
    sequencerState.patternCursor = PatternStart(ModuleByte(sequencerState.orderListOffset));
    sequencerState.orderPosition = 0;
    sequencerState.speedCountdown = 0;
    sequencerState.line = 0;
    return 1;
}
