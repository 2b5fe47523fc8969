#include "frontends/audio_out.h"

#include <SDL.h>
#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <vector>

namespace frontend {
namespace {

constexpr uint32_t kWantedRate = 48000;
constexpr uint16_t kDeviceBufferFrames = 512;  // ~10.7 ms at 48 kHz
// The most that may ever wait: far beyond what the two sides' rhythms swing
// by; only a flood of sound (the PC catching up after a stall) reaches it.
constexpr uint32_t kMostQueuedMs = 250;

void Quiet(const char*, int, const char*, int, const char*, ...) {}
void QuietText(const char*) {}

// The sound libraries under SDL print their own errors on standard error
// (a machine without a sound card gets eight lines of ALSA's before the
// picture); their handlers are set to print nothing. Each is the library
// SDL loads itself, so the handler holds for SDL's calls; the handles stay
// open for that.
void QuietSoundLibraries() {
  static bool done = false;
  if (done) return;
  done = true;
  if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
    typedef void (*Handler)(const char*, int, const char*, int, const char*, ...);
    if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&Quiet);
  }
  if (void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL)) {
    typedef void (*Handler)(const char*);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
      if (auto set = reinterpret_cast<void (*)(Handler)>(dlsym(jack, name))) set(&QuietText);
  }
}

}  // namespace

AudioOut::AudioOut() = default;

AudioOut::~AudioOut() { Close(); }

bool AudioOut::Open(uint32_t sourceRate) {
  Close();
  QuietSoundLibraries();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  sdlAudioUp_ = true;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(kWantedRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceBufferFrames;
  want.callback = &AudioOut::Callback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0 || have.freq <= 0) {
    Close();
    return false;
  }
  deviceRate_ = static_cast<uint32_t>(have.freq);
  deviceBufferFrames_ = have.samples;
  queue_.Reset(deviceRate_, static_cast<size_t>(deviceRate_) * kMostQueuedMs / 1000);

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
  queue_.Put(out.data(), produced);
  SDL_UnlockAudioDevice(device_);
}

size_t AudioOut::QueuedMs() const {
  if (!device_) return 0;
  SDL_LockAudioDevice(device_);
  const size_t frames = queue_.Size();
  SDL_UnlockAudioDevice(device_);
  return frames * 1000 / deviceRate_;
}

void AudioOut::Callback(void* self, uint8_t* stream, int bytes) {
  static_cast<AudioOut*>(self)->Fill(reinterpret_cast<int16_t*>(stream),
                                     static_cast<size_t>(bytes) / sizeof(int16_t));
}

// On the audio thread, with the device lock held by SDL.
void AudioOut::Fill(int16_t* out, size_t frames) { queue_.Take(out, frames); }

}  // namespace frontend
