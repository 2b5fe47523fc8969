#include "frontends/audio_out.h"

#include <SDL.h>
#include <soxr.h>

#include <algorithm>
#include <vector>

namespace host {
namespace {

constexpr uint32_t kWantedRate = 48000;
constexpr uint16_t kDeviceBufferFrames = 512;  // ~10.7 ms at 48 kHz
constexpr uint32_t kMaxLatencyMs = 40;
// An underrun lets the last sample fade instead of stopping dead, and a jump
// in the stream (after an underrun or a trim) is blended over this many
// frames.
constexpr int kBlendFrames = 96;
constexpr float kFadePerFrame = 0.995f;

}  // namespace

// Samples at the device rate waiting for the audio thread. Guarded by the
// device lock.
struct AudioOut::Ring {
  std::vector<int16_t> data;
  size_t read = 0, size = 0;
  size_t maxFrames = 0;       // more than this is trimmed from the oldest end
  float last = 0;             // last value sent to the device
  int blend = 0;              // frames left of a blend from `blendFrom`
  float blendFrom = 0;
  bool starved = true;        // the ring ran dry (or nothing came yet)
};

AudioOut::AudioOut() = default;

AudioOut::~AudioOut() { Close(); }

bool AudioOut::Open(uint32_t sourceRate, uint32_t aheadMs) {
  Close();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  sdlAudioUp_ = true;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(kWantedRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceBufferFrames;
  want.callback = &AudioOut::Callback;
  want.userdata = this;
  ring_ = new Ring;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0 || have.freq <= 0) {
    Close();
    return false;
  }
  deviceRate_ = static_cast<uint32_t>(have.freq);
  deviceBufferFrames_ = have.samples;
  // What may wait in the ring: the latency budget less the device's own
  // buffer (and a little for the resampler's filter), plus what the caller
  // hands on ahead of its moment.
  const uint32_t budgetFrames = deviceRate_ * kMaxLatencyMs / 1000;
  const uint32_t resamplerFrames = deviceRate_ * 3 / 1000;
  const uint32_t aheadFrames = static_cast<uint32_t>(uint64_t{deviceRate_} * aheadMs / 1000);
  ring_->maxFrames = (budgetFrames > deviceBufferFrames_ + resamplerFrames
                          ? budgetFrames - deviceBufferFrames_ - resamplerFrames
                          : deviceBufferFrames_) +
                     aheadFrames;
  ring_->data.assign(ring_->maxFrames + deviceRate_ / 10, 0);

  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  // The two rates lie close together (49.7 kHz to 44.1 or 48 kHz): what the
  // quick interpolating resampler folds back lies above 20 kHz, and it costs
  // a fraction of a filtering one, which matters while the program idles.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
  resampler_ = soxr_create(sourceRate, deviceRate_, 1, &error, &io, &quality, nullptr);
  if (error || !resampler_) {
    Close();
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::Close() {
  if (device_) {
    SDL_CloseAudioDevice(device_);  // stops the callback
    device_ = 0;
  }
  if (resampler_) {
    soxr_delete(static_cast<soxr_t>(resampler_));
    resampler_ = nullptr;
  }
  delete ring_;
  ring_ = nullptr;
  if (sdlAudioUp_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlAudioUp_ = false;
  }
  deviceRate_ = 0;
  deviceBufferFrames_ = 0;
}

void AudioOut::Push(const int16_t* samples, size_t count) {
  if (!device_ || count == 0) return;
  // Resample outside the lock, taking all the output there is so far.
  std::vector<int16_t>& out = resampled_;
  const size_t room = count * deviceRate_ / 40000 + 256;
  if (out.size() < room) out.resize(room);
  size_t produced = 0;
  for (;;) {
    size_t used = 0, done = 0;
    const size_t space = out.size() - produced;
    soxr_process(static_cast<soxr_t>(resampler_), samples, count, &used, out.data() + produced, space,
                 &done);
    produced += done;
    samples += used;
    count -= used;
    if (done == space) {
      out.resize(out.size() * 2);
    } else if (count == 0 || (used == 0 && done == 0)) {
      break;
    }
  }
  if (produced == 0) return;
  SDL_LockAudioDevice(device_);
  Ring& r = *ring_;
  const size_t cap = r.data.size();
  const int16_t* src = out.data();
  if (produced > r.maxFrames) {  // more than fits at all: keep the newest
    src += produced - r.maxFrames;
    produced = r.maxFrames;
  }
  if (r.size + produced > r.maxFrames) {
    // Too far behind: drop the oldest waiting sound and blend over the jump.
    const size_t drop = r.size + produced - r.maxFrames;
    r.read = (r.read + drop) % cap;
    r.size -= drop;
    r.blend = kBlendFrames;
    r.blendFrom = r.last;
  }
  size_t write = (r.read + r.size) % cap;
  for (size_t i = 0; i < produced; ++i) {
    r.data[write] = src[i];
    write = write + 1 == cap ? 0 : write + 1;
  }
  r.size += produced;
  SDL_UnlockAudioDevice(device_);
}

size_t AudioOut::QueuedMs() const {
  if (!device_) return 0;
  SDL_LockAudioDevice(device_);
  const size_t frames = ring_->size;
  SDL_UnlockAudioDevice(device_);
  return frames * 1000 / deviceRate_;
}

void AudioOut::Callback(void* self, uint8_t* stream, int bytes) {
  static_cast<AudioOut*>(self)->Fill(reinterpret_cast<int16_t*>(stream),
                                     static_cast<size_t>(bytes) / sizeof(int16_t));
}

// On the audio thread, with the device lock held by SDL.
void AudioOut::Fill(int16_t* out, size_t frames) {
  Ring& r = *ring_;
  const size_t cap = r.data.size();
  for (size_t i = 0; i < frames; ++i) {
    float v;
    if (r.size > 0) {
      if (r.starved) {  // resuming: blend in from where the fade stands
        r.starved = false;
        r.blend = kBlendFrames;
        r.blendFrom = r.last;
      }
      v = r.data[r.read];
      r.read = r.read + 1 == cap ? 0 : r.read + 1;
      --r.size;
      if (r.blend > 0) {
        const float w = static_cast<float>(r.blend) / kBlendFrames;
        v = v * (1 - w) + r.blendFrom * w;
        --r.blend;
      }
    } else {
      r.starved = true;  // silence, reached smoothly
      v = r.last * kFadePerFrame;
    }
    r.last = v;
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

}  // namespace host
