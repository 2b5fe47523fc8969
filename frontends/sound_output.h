// Where a run's sound goes: an audio file at a chosen rate, or the speakers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/audio_file.h"

namespace frontend {

class SoundOutput {
 public:
    virtual ~SoundOutput() = default;
    // Samples at the chip's rate, mono.
    virtual void Push(const int16_t* samples, size_t count) = 0;
    // Hands on at once what was gathered so far (live sound does this at
    // each real-time slice, so the device gets one block per slice).
    virtual void Flush() {}
    // Completes the output; false with a reason when it could not be written.
    virtual bool Finish(std::string* error) = 0;
    // True when the samples go nowhere (live sound without an audio device).
    virtual bool Silent() const { return false; }
    // True when the output has failed and takes nothing more (Finish says why).
    virtual bool Failed() const { return false; }

    // A recording to an audio file (frontends/audio_file.h) at rate (0: the
    // chip's own, 49,716 Hz as the file states it; for Opus 48,000 Hz),
    // resampled where another rate is asked for. chipFrames, where known
    // before, is the length in samples at the chip's rate: the file then
    // holds exactly that length at its own rate (a stream's header declares
    // it, a WAV file that would pass 4 GB is RF64). The file is complete
    // at Finish; deleting the output before that discards it. Null with a
    // reason on failure.
    struct FileSettings {
        uint32_t rate = 0;
        uint64_t chipFrames = AudioFileWriter::kUnknownLength;
        bool allowStdout = false;  // "-" is standard output
        bool formatGiven = false;  // format, not the name's extension
        AudioFormat format = AudioFormat::kWav;
    };
    static SoundOutput* ToFile(const std::string& path, const FileSettings& settings, std::string* error);
    // The same where a name with no audio format's extension still makes a
    // WAV file (vrkapp's --wav).
    static SoundOutput* ToWav(const std::string& path, uint32_t rate, std::string* error) {
        FileSettings settings;
        settings.rate = rate;
        std::string unknown;
        settings.formatGiven = !AudioFormatOfName(path, &settings.format, &unknown);
        return ToFile(path, settings, error);
    }
    // The rate a file of that settings is written at.
    static uint32_t FileRate(const std::string& path, const FileSettings& settings);
    // Live sound; Silent() where no audio device can be had.
    static SoundOutput* ToSpeakers();
};

}  // namespace frontend
