// Where a run's sound goes: a WAV file at a chosen rate, or the speakers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

    // A recording to path at rate (0: the chip's own, 49,716 Hz as the
    // header states it), resampled where another rate is asked for. Null
    // with a reason on failure.
    static SoundOutput* ToWav(const std::string& path, uint32_t rate, std::string* error);
    // Live sound; Silent() where no audio device can be had.
    static SoundOutput* ToSpeakers();
};

}  // namespace frontend
