// Per-tick effects (pitch slide, volume slide, tone portamento) and the
// linear pitch scale: block * 344 + F-number - 342, 16 bits unsigned.
#include "platform/hardware.h"
#include "player/player_internal.h"

uint16_t GetLinearPitch(uint8_t channel) {
    uint16_t fnumber =
        (uint16_t)(((channelState.keyBlock[channel] & 3) << 8) | channelState.freqLow[channel]);
    uint16_t block = (uint16_t)((channelState.keyBlock[channel] >> 2) & 7);
    return (uint16_t)(block * 344 + fnumber - 342);
}

void SetLinearPitch(uint8_t channel, uint16_t pitch) {
    uint16_t block;
    uint16_t fnumber;
    if (pitch <= 2751) {
        block = (uint16_t)(pitch / 344);
        fnumber = (uint16_t)(pitch % 344 + 342);
    } else if (pitch < 0x8000) {
        // Above block 7 (a slide past the top, or the target 2752 of note
        // 12 in octave 7): block 7 with the F-number running on above 685,
        // up to the largest the chip holds.
        block = 7;
        fnumber = (uint16_t)(pitch - 7 * 344 + 342);
        if (fnumber > 1023) fnumber = 1023;
    } else {
        // Below 0 (a slide past the bottom, or a channel never keyed, whose
        // F-number 0 reads as 65,194, that is -342): block 0 with the
        // F-number running on below 342, down to 0.
        block = 0;
        int16_t below = (int16_t)pitch;
        fnumber = below < -342 ? 0 : (uint16_t)(below + 342);
    }
    channelState.keyBlock[channel] =
        (uint8_t)((channelState.keyBlock[channel] & 0xE0) | (block << 2) | (fnumber >> 8));
    FmWrite((uint8_t)(kFmChannelKeyBlock + channel), channelState.keyBlock[channel]);
    channelState.freqLow[channel] = (uint8_t)(fnumber & 0xFF);
    FmWrite((uint8_t)(kFmChannelFrequencyLow + channel), channelState.freqLow[channel]);
}

void TickEffects() {
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        int8_t slide = channelState.pitchSlide[channel];
        if (slide != 0) {
            SetLinearPitch(channel, (uint16_t)(GetLinearPitch(channel) + (int16_t)slide));
        }

        int8_t volumeSlide = channelState.volumeSlide[channel];
        if (volumeSlide != 0) {
            int16_t volume = (int16_t)(63 - (channelState.carrierLevel[channel] & 0x3F));
            if (volumeSlide < 0) {
                volume = (int16_t)(volume - volumeSlide);
                if (volume > 63) volume = 63;
            } else {
                volume = (int16_t)(volume - volumeSlide);
                if (volume < 0) volume = 0;
            }
            SetVolume(channel, (uint8_t)volume);
        }

        if (channelState.portaActive[channel] != 0) {
            uint16_t current = GetLinearPitch(channel);
            uint16_t target = PortaTarget(channel);
            // The step is taken as an unsigned byte: 128 to 255 are large
            // steps toward the target, never away from it.
            uint16_t step = channelState.portaSpeed[channel];
            uint16_t next;
            if (current == target) {
                next = target;
                channelState.portaActive[channel] = 0;
            } else if (current > target) {
                if ((uint16_t)(current - target) <= step) {
                    next = target;
                    channelState.portaActive[channel] = 0;
                } else {
                    next = (uint16_t)(current - step);
                }
            } else {
                if ((uint16_t)(target - current) <= step) {
                    next = target;
                    channelState.portaActive[channel] = 0;
                } else {
                    next = (uint16_t)(current + step);
                }
            }
            SetLinearPitch(channel, next);
        }
    }
}
