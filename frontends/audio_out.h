// Sound to the host's speakers: mono 16-bit samples at the chip's rate,
// resampled to the audio device's rate and played with little delay: at
// most 40 ms from a sample's moment to the device's output. The caller
// pushes samples as virtual time advances in real time, each at most a set
// time ahead of its moment.
//
// Without an audio device (no audio subsystem, SDL_AUDIODRIVER=dummy or
// none, no device) everything is a silent no-op: nothing fails or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class AudioOut {
 public:
  AudioOut();
  ~AudioOut();
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // Opens the default device and starts playing (silence until samples
  // come). Samples come at most aheadMs before their moment (a caller paced
  // at real-time slices runs up to a slice ahead); that much more may wait
  // without adding to the delay. Returns false if there is no device to
  // play on; the object then swallows samples silently, which callers need
  // not treat as an error.
  bool Open(uint32_t sourceRate, uint32_t aheadMs = 0);
  void Push(const int16_t* samples, size_t count);
  void Close();
  // Sound waiting to be played, in milliseconds (0 when closed or silent).
  size_t QueuedMs() const;
  bool Playing() const { return device_ != 0; }
  uint32_t DeviceRate() const { return deviceRate_; }
  // The device's own buffer, what the audio thread takes at a time.
  uint32_t DeviceBufferMs() const { return deviceRate_ ? deviceBufferFrames_ * 1000 / deviceRate_ : 0; }

 private:
  struct Ring;
  static void Callback(void* self, uint8_t* stream, int bytes);
  void Fill(int16_t* out, size_t frames);

  uint32_t device_ = 0;  // SDL audio device id, 0 = none
  uint32_t deviceRate_ = 0;
  uint32_t deviceBufferFrames_ = 0;
  bool sdlAudioUp_ = false;
  void* resampler_ = nullptr;
  Ring* ring_ = nullptr;
  std::vector<int16_t> resampled_;  // Push's output, kept between calls
};

}  // namespace host
