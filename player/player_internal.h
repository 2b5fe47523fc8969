// The music player's state and all its routines, for its own sources, the
// host tools and the tests (the run sequence needs player/player.h alone):
// plays one module in RAD format version 1.0 on the OPL2 FM chip, one step
// per system timer tick.
//
// The module is read in place through 16-bit offsets from its first byte;
// every read wraps at 16 bits, so the player never reaches more than the
// 65,536 bytes that start at the module. The player's state lives in the
// globals below, constant-initialised to their program-start values (the
// k...AtLoad constants, which ResetPlayerState puts back).
#pragma once

#include "platform/hardware.h"
#include "platform/types.h"
#include "player/player.h"

// --- FM chip access ----------------------------------------------------------

// I/O port of the OPL2 index (address and status) port; data is one above.
extern uint16_t fmBasePort;
constexpr uint16_t kFmBasePortAtLoad = kFmIndexPort;

// Writes value into OPL2 register reg: index, 6 reads of the index port,
// data, 22 reads of the index port.
void FmWrite(uint8_t reg, uint8_t value);

// --- Loader and sequencer -----------------------------------------------------

struct SequencerState {
    const uint8_t* module;        // the accepted module, 0 until one is
    uint8_t speed;                // ticks per line
    uint8_t speedCountdown;       // ticks still to run before the next line
    uint16_t orderCount;          // number of order entries
    uint16_t orderListOffset;     // module offset of the first order entry
    uint16_t orderPosition;       // index of the current order entry
    uint16_t patternTableOffset;  // module offset of the pattern table
    uint16_t patternCursor;       // next stored line's line byte, 0 for none
    uint8_t line;                 // line the next line tick plays, 0-63
};

extern SequencerState sequencerState;
constexpr SequencerState kSequencerStateAtLoad = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // no module

// Entry i: module offset of instrument i + 1's 11-byte record, 0 if absent.
// All 0 at load.
constexpr uint8_t kInstrumentCount = 31;
extern uint16_t instrumentTable[kInstrumentCount];

// One timer tick: a line tick reads the current pattern line, a countdown
// tick runs the effects. Does nothing while no module is set.
void PlayerTick();

// Moves to the next pattern entry of the order list and sets patternCursor
// from the pattern table. Returns 1 when the new pattern has stored lines.
uint8_t AdvanceOrder();

// --- Channels, notes and line commands ----------------------------------------

constexpr uint8_t kChannelCount = 9;

// One array of nine per field. portaTarget is kept as two byte arrays, the
// low bytes (portaTarget[0]) before the high bytes (portaTarget[1]).
struct ChannelState {
    uint8_t carrierLevel[kChannelCount];    // shadow of 40h + carrier
    uint8_t freqLow[kChannelCount];         // shadow of A0h + channel
    uint8_t keyBlock[kChannelCount];        // shadow of B0h + channel
    uint8_t portaSpeed[kChannelCount];      // portamento step per tick
    uint8_t portaTarget[2][kChannelCount];  // portamento target pitch
    uint8_t portaActive[kChannelCount];     // 1 while a portamento runs
    int8_t pitchSlide[kChannelCount];       // pitch change per effect tick
    int8_t volumeSlide[kChannelCount];      // >0 lowers, <0 raises volume
};

extern ChannelState channelState;
// Every shadow and slide 0, every portamento step 1.
constexpr ChannelState kChannelStateAtLoad = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

inline uint16_t PortaTarget(uint8_t channel) {
    return (uint16_t)(channelState.portaTarget[0][channel] | (channelState.portaTarget[1][channel] << 8));
}

inline void SetPortaTarget(uint8_t channel, uint16_t pitch) {
    channelState.portaTarget[0][channel] = (uint8_t)pitch;
    channelState.portaTarget[1][channel] = (uint8_t)(pitch >> 8);
}

// F-numbers of note values 1-12.
extern const uint16_t FNumberTable[12];

// Modulator operator register of channels 0-8 in the 20h group.
extern const uint8_t OperatorTable[kChannelCount];

// PlayEntry's result when the line goes on; any other value is the target
// line (0-63) of a pattern break.
constexpr uint8_t kEntryContinue = 0xFF;

// A line command handler: channel, parameter; returns kEntryContinue or a
// pattern break target.
typedef uint8_t (*CommandHandler)(uint8_t channel, uint8_t parameter);
extern const CommandHandler CommandTable[16];

// Applies one pattern entry to its channel. parameter is 0 for an entry
// whose command is 0.
uint8_t PlayEntry(uint8_t channel, uint8_t note, uint8_t instrumentCommand, uint8_t parameter);

void LoadInstrument(uint8_t channel, uint8_t instrument);
void SetVolume(uint8_t channel, uint8_t volume);

// --- Per-tick effects ------------------------------------------------------------

void TickEffects();
uint16_t GetLinearPitch(uint8_t channel);
void SetLinearPitch(uint8_t channel, uint16_t pitch);

// --- Timer hook --------------------------------------------------------------------

// The timer handler that was in vector 08h before InstallTimerHook.
extern FarPointer savedTimerVector;
constexpr FarPointer kSavedTimerVectorAtLoad = {0, 0};

void TimerInterruptHandler();
void ResetTimerRate();

// --- Helpers shared by the player's own sources ------------------------------

// The byte at a 16-bit offset from the accepted module's first byte.
inline uint8_t ModuleByte(uint16_t offset) { return sequencerState.module[offset]; }

// The little-endian word at a 16-bit offset; the second byte's offset wraps
// at 16 bits like the first.
inline uint16_t ModuleWord(uint16_t offset) {
    return (uint16_t)(ModuleByte(offset) | (ModuleByte((uint16_t)(offset + 1)) << 8));
}

// The pattern table word of pattern number n, or 0 for numbers above 31
// (no such pattern: it is played as one without stored lines).
inline uint16_t PatternStart(uint8_t n) {
    if (n > 31) return 0;
    return ModuleWord((uint16_t)(sequencerState.patternTableOffset + n * 2));
}

// --- Reset (host tools and tests) ----------------------------------------------------

// Puts the player's globals back to their values at program load. The
// program itself never calls this: its globals start that way.
inline void ResetPlayerState() {
    fmBasePort = kFmBasePortAtLoad;
    sequencerState = kSequencerStateAtLoad;
    for (uint8_t i = 0; i < kInstrumentCount; ++i) instrumentTable[i] = 0;
    channelState = kChannelStateAtLoad;
    savedTimerVector = kSavedTimerVectorAtLoad;
}
