// radplay's renders: the song played on the emulated PC, as fast as it
// goes, into audio files (frontends/audio_file.h): the mix, and a stem per
// channel (the song with only that channel heard, the chip's channel mask;
// the stems add up to the mix but for the DAC's rounding of each).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontends/sound_output.h"

namespace radplay {

struct RenderJob {
    const uint8_t* module = nullptr;  // a 65,536-byte buffer
    uint16_t startOrder = 0;
    int startSpeed = -1;
    // The length at the chip's rate, counted from the player's first tick,
    // and how many of its last samples fade out, down to silence.
    uint64_t samples = 0;
    uint64_t fadeSamples = 0;
    uint16_t mask = 0x1FF;  // the channels heard in the mix
};

struct FileTarget {
    std::string path;
    frontend::SoundOutput::FileSettings settings;
};

// The chip's samples in ticks ticks from the first tick on.
uint64_t SamplesOfTicks(uint64_t ticks);
// The chip's samples in seconds seconds, to the nearest.
uint64_t SamplesOfSeconds(double seconds);

// Renders the mix into mix (when it has a path) and each (channel, target)
// of stems with only that channel heard. Every file is complete when it
// is given its name, and none is when any fails or a stop signal comes:
// then one line on standard error says why. Returns the exit status.
int RenderFiles(const RenderJob& job, const FileTarget& mix,
                const std::vector<std::pair<int, FileTarget>>& stems);

}  // namespace radplay
