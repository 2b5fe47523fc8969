// Channel state, note keying, instrument loading and the line commands.
#include "platform/hardware.h"
#include "player/player_internal.h"

ChannelState channelState = kChannelStateAtLoad;

const uint16_t FNumberTable[12] = {0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5,
                                   0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};

const uint8_t OperatorTable[kChannelCount] = {0x20, 0x21, 0x22, 0x28, 0x29, 0x2A, 0x30, 0x31, 0x32};

namespace {

uint8_t CommandNothing(uint8_t, uint8_t) { return kEntryContinue; }

uint8_t CommandSlideUp(uint8_t channel, uint8_t p) {
    channelState.pitchSlide[channel] = (int8_t)p;
    return kEntryContinue;
}

uint8_t CommandSlideDown(uint8_t channel, uint8_t p) {
    channelState.pitchSlide[channel] = (int8_t)(uint8_t)(0 - p);
    return kEntryContinue;
}

// Reached only with a note byte of 0; the target stays as it was.
uint8_t CommandPortamento(uint8_t channel, uint8_t p) {
    if (p != 0) channelState.portaSpeed[channel] = p;
    channelState.portaActive[channel] = 1;
    return kEntryContinue;
}

// Below 50 the volume falls by p per effect tick; from 51 it rises by
// p - 50 (the negation wraps at 8 bits, as the field is a signed byte).
uint8_t CommandVolumeSlide(uint8_t channel, uint8_t p) {
    if (p < 50) {
        channelState.volumeSlide[channel] = (int8_t)p;
    } else {
        channelState.volumeSlide[channel] = (int8_t)(uint8_t)(0 - (p - 50));
    }
    return kEntryContinue;
}

uint8_t CommandPortamentoVolumeSlide(uint8_t channel, uint8_t p) {
    CommandVolumeSlide(channel, p);
    channelState.portaActive[channel] = 1;
    return kEntryContinue;
}

uint8_t CommandSetVolume(uint8_t channel, uint8_t p) {
    SetVolume(channel, p);
    return kEntryContinue;
}

uint8_t CommandPatternBreak(uint8_t, uint8_t p) {
    if (p < 64) return p;
    return kEntryContinue;
}

uint8_t CommandSetSpeed(uint8_t, uint8_t p) {
    sequencerState.speed = p;
    return kEntryContinue;
}

}  // namespace

const CommandHandler CommandTable[16] = {
    CommandNothing,                // 0
    CommandSlideUp,                // 1
    CommandSlideDown,              // 2
    CommandPortamento,             // 3
    CommandNothing,                // 4
    CommandPortamentoVolumeSlide,  // 5
    CommandNothing,                // 6
    CommandNothing,                // 7
    CommandNothing,                // 8
    CommandNothing,                // 9
    CommandVolumeSlide,            // A
    CommandNothing,                // B
    CommandSetVolume,              // C
    CommandPatternBreak,           // D
    CommandNothing,                // E
    CommandSetSpeed,               // F
};

uint8_t PlayEntry(uint8_t channel, uint8_t note, uint8_t instrumentCommand, uint8_t parameter) {
    // The chip has nine melodic channels; an entry for channel 9 or above
    // is ignored as a whole, its command included.
    if (channel >= kChannelCount) return kEntryContinue;

    uint8_t command = (uint8_t)(instrumentCommand & 0x0F);
    if (note != 0) {
        uint8_t value = (uint8_t)(note & 0x0F);
        uint8_t octave = (uint8_t)((note >> 4) & 0x07);
        uint8_t instrument = (uint8_t)(((note & 0x80) >> 3) | (instrumentCommand >> 4));

        if (command == 3) {
            // Tone portamento toward the given note: nothing is keyed.
            if (value >= 1 && value <= 12) {
                SetPortaTarget(channel, (uint16_t)(octave * 344 + FNumberTable[value - 1] - 342));
                channelState.portaActive[channel] = 1;
                if (parameter != 0) channelState.portaSpeed[channel] = parameter;
            }
            return kEntryContinue;
        }

        channelState.keyBlock[channel] = (uint8_t)(channelState.keyBlock[channel] & ~kFmKeyOn);
        FmWrite((uint8_t)(kFmChannelKeyBlock + channel), channelState.keyBlock[channel]);

        if (instrument != 0) LoadInstrument(channel, instrument);

        // Values 1-12 key a note; 15 is a key-off, and 0, 13 and 14 (which a
        // module does not use) leave the channel keyed off the same way.
        if (value >= 1 && value <= 12) {
            uint16_t f = FNumberTable[value - 1];
            channelState.freqLow[channel] = (uint8_t)(f & 0xFF);
            channelState.keyBlock[channel] = (uint8_t)(kFmKeyOn | (octave << 2) | (f >> 8));
            FmWrite((uint8_t)(kFmChannelFrequencyLow + channel), channelState.freqLow[channel]);
            FmWrite((uint8_t)(kFmChannelKeyBlock + channel), channelState.keyBlock[channel]);
        }
    }
    return CommandTable[command](channel, parameter);
}

void LoadInstrument(uint8_t channel, uint8_t instrument) {
    uint16_t record = instrumentTable[instrument - 1];
    if (record == 0) return;
    channelState.carrierLevel[channel] = ModuleByte((uint16_t)(record + 2));

    uint8_t m = (uint8_t)(OperatorTable[channel] - kFmOperatorFlags);
    uint8_t c = (uint8_t)(m + 3);
    // Register group and record byte of each write, modulator before carrier.
    FmWrite((uint8_t)(kFmOperatorFlags + m), ModuleByte((uint16_t)(record + 1)));
    FmWrite((uint8_t)(kFmOperatorFlags + c), ModuleByte(record));
    FmWrite((uint8_t)(kFmOperatorLevel + m), ModuleByte((uint16_t)(record + 3)));
    FmWrite((uint8_t)(kFmOperatorLevel + c), ModuleByte((uint16_t)(record + 2)));
    FmWrite((uint8_t)(kFmOperatorAttackDecay + m), ModuleByte((uint16_t)(record + 5)));
    FmWrite((uint8_t)(kFmOperatorAttackDecay + c), ModuleByte((uint16_t)(record + 4)));
    FmWrite((uint8_t)(kFmOperatorSustainRelease + m), ModuleByte((uint16_t)(record + 7)));
    FmWrite((uint8_t)(kFmOperatorSustainRelease + c), ModuleByte((uint16_t)(record + 6)));
    FmWrite((uint8_t)(kFmOperatorWaveform + m), ModuleByte((uint16_t)(record + 10)));
    FmWrite((uint8_t)(kFmOperatorWaveform + c), ModuleByte((uint16_t)(record + 9)));
    FmWrite((uint8_t)(kFmChannelFeedback + channel), ModuleByte((uint16_t)(record + 8)));
}

void SetVolume(uint8_t channel, uint8_t volume) {
    if (volume >= 64) volume = 63;
    channelState.carrierLevel[channel] =
        (uint8_t)((channelState.carrierLevel[channel] & 0xC0) | (63 - volume));
    FmWrite((uint8_t)(OperatorTable[channel] - kFmOperatorFlags + kFmOperatorLevel + 3),
            channelState.carrierLevel[channel]);
}
