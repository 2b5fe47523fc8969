// Sound to the host's speakers: mono 16-bit samples at the chip's rate,
// resampled to the audio device's rate (libsoxr) and played with little
// delay. The caller pushes samples as virtual time advances in real time,
// up to a real-time slice ahead of their moment; what waits for the device
// is an AudioQueue (frontends/audio_queue.h), which keeps the delay from a
// sample's moment to the device's buffer within a few milliseconds beyond
// the two sides' rhythms.
//
// Without an audio device (no audio subsystem, SDL_AUDIODRIVER=dummy or
// none, no device) everything is a silent no-op: nothing fails or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontends/audio_queue.h"

namespace frontend {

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
  bool Playing() const { return device_ != 0; }
  uint32_t DeviceRate() const { return deviceRate_; }

 private:
  static void Callback(void* self, uint8_t* stream, int bytes);
  void Fill(int16_t* out, size_t frames);

  uint32_t device_ = 0;  // SDL audio device id, 0 = none
  uint32_t deviceRate_ = 0;
  uint32_t deviceBufferFrames_ = 0;
  bool sdlAudioUp_ = false;
  void* resampler_ = nullptr;
  AudioQueue queue_;  // guarded by the device lock
  std::vector<int16_t> resampled_;  // Push's output, kept between calls
};

}  // namespace frontend
