// Sound to the host's speakers: mono 16-bit samples at the chip's rate,
// resampled to the device's rate and played with little delay. The caller
// pushes samples as virtual time advances in real time, a slice at a time
// and up to a slice ahead of their moment.
//
// Where a sound server that speaks PulseAudio's protocol answers (and
// SDL_AUDIODRIVER names no other way), the sound goes straight to it from
// the caller's thread (frontends/pulse_stream.h); otherwise to SDL's audio
// device, whose thread takes it from an AudioQueue. Either way the rate
// control of frontends/audio_queue.h keeps what waits at its target by
// nudging the resampling ratio, so that no sample is dropped or repeated
// while the two clocks part, and Open returns only once the device plays.
//
// Without an audio device (no audio subsystem, SDL_AUDIODRIVER=dummy or
// none, no device) everything is a silent no-op: nothing fails or waits.
//
// VRK_SOUND_LOG=FILE writes a line a second of sound pushed: the level
// waiting as new sound came (least, mean, most, in ms), the rate
// adjustment (least and most, in parts per million) and the counts of
// running dry and of cuts so far; and a last line when the sound closes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "frontends/audio_queue.h"
#include "frontends/resampler.h"

namespace frontend {

class PulseStream;

class AudioOut {
 public:
    AudioOut();
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Opens the default device and starts playing (silence until samples
    // come). Returns false if there is no device to play on; the object then
    // swallows samples silently, which callers need not treat as an error.
    bool Open(uint32_t sourceRate);
    void Push(const int16_t* samples, size_t count);
    void Close();
    // Sound waiting to be played, in milliseconds (0 when closed or silent).
    size_t QueuedMs() const;
    bool Playing() const { return pulse_ != nullptr || device_ != 0; }
    uint32_t DeviceRate() const { return deviceRate_; }

    // The least level held just before new sound comes. Straight to the
    // server it is all that waits to be played, the sink's part (which it
    // takes ahead, up to about 10 ms) included: a key's sound is heard that
    // long after it is handed on. Through SDL it is the margin in front of
    // the device's buffer, which the device takes at once (10.7 ms) and
    // the system plays after that.
    static constexpr uint32_t kServerTargetMs = 20;
    static constexpr uint32_t kDeviceMarginMs = 7;

 private:
    bool OpenDevice();
    static void Callback(void* self, uint8_t* stream, int bytes);
    void Fill(int16_t* out, size_t frames);
    void Log(size_t pushed);

    std::unique_ptr<PulseStream> pulse_;
    uint32_t device_ = 0;  // SDL audio device id, 0 = none
    uint32_t deviceRate_ = 0;
    bool sdlAudioUp_ = false;
    std::atomic<uint32_t> fills_{0};  // device buffers taken, for the start
    AudioQueue queue_;                // guarded by the device lock
    Resampler resampler_;
    std::vector<int16_t> resampled_;  // Push's output, kept between calls
    FILE* log_ = nullptr;
    uint64_t pushed_ = 0, loggedAt_ = 0;
};

}  // namespace frontend
