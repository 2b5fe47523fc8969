#include "frontends/audio_out.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frontends/pulse_stream.h"

namespace frontend {
namespace {

constexpr uint32_t kWantedRate = 48000;
constexpr uint16_t kDeviceBufferFrames = 512;  // ~10.7 ms at 48 kHz
// The most that may ever wait: far beyond the target; only a flood of
// sound (the PC catching up after a stall) reaches it.
constexpr uint32_t kMostQueuedMs = 250;
// The start waits until the device has taken this many buffers (the
// first ones may go into the device's own buffer at once), or this long.
constexpr uint32_t kRunningAfterFills = 3;
constexpr uint32_t kMostStartMs = 3000;

// The server straight, unless SDL is told to use another way.
bool ServerWanted() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "pulse") == 0;
}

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
        if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(&Quiet);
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
    if (ServerWanted()) {
        pulse_ = std::make_unique<PulseStream>();
        if (pulse_->Open("vRK application", kServerTargetMs)) {
            deviceRate_ = pulse_->Rate();
        } else {
            pulse_.reset();
        }
    }
    if (!pulse_ && !OpenDevice()) {
        Close();
        return false;
    }
    resampler_.Reset(sourceRate, deviceRate_);
    if (const char* path = std::getenv("VRK_SOUND_LOG")) {
        log_ = std::fopen(path, "w");
        if (log_) {
            std::setvbuf(log_, nullptr, _IOLBF, 0);
            std::fprintf(log_, "# %s at %u Hz\n", pulse_ ? "sound server" : SDL_GetCurrentAudioDriver(),
                         deviceRate_);
        }
    }
    return true;
}

bool AudioOut::OpenDevice() {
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
    if (device_ == 0 || have.freq <= 0) return false;
    deviceRate_ = static_cast<uint32_t>(have.freq);
    const size_t target = static_cast<size_t>(deviceRate_) * kDeviceMarginMs / 1000;
    queue_.Reset(deviceRate_, target, static_cast<size_t>(deviceRate_) * kMostQueuedMs / 1000, have.samples);
    fills_ = 0;
    SDL_PauseAudioDevice(device_, 0);
    // The start waits until the device plays: before that, whatever came
    // would only pile up.
    for (uint32_t waited = 0; fills_ < kRunningAfterFills && waited < kMostStartMs; ++waited) SDL_Delay(1);
    return true;
}

void AudioOut::Close() {
    if (log_) {
        Log(pushed_);
        std::fclose(log_);
        log_ = nullptr;
    }
    pulse_.reset();
    if (device_) {
        SDL_CloseAudioDevice(device_);  // stops the callback
        device_ = 0;
    }
    if (sdlAudioUp_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlAudioUp_ = false;
    }
    deviceRate_ = 0;
    pushed_ = loggedAt_ = 0;
}

void AudioOut::Push(const int16_t* samples, size_t count) {
    if (!Playing() || count == 0) return;
    double adjust;
    if (pulse_) {
        adjust = pulse_->Adjust();
    } else {
        SDL_LockAudioDevice(device_);
        adjust = queue_.Adjust();
        SDL_UnlockAudioDevice(device_);
    }
    resampled_.clear();
    resampler_.Process(samples, count, adjust, &resampled_);
    if (resampled_.empty()) return;
    if (pulse_) {
        pulse_->Write(resampled_.data(), resampled_.size());
    } else {
        SDL_LockAudioDevice(device_);
        queue_.Put(resampled_.data(), resampled_.size());
        SDL_UnlockAudioDevice(device_);
    }
    pushed_ += resampled_.size();
    if (log_ && pushed_ - loggedAt_ >= deviceRate_) Log(pushed_);
}

// One line of what the sound did since the last.
void AudioOut::Log(size_t pushed) {
    RateControl::Seen seen;
    uint64_t underruns, cuts, dropped, padded;
    if (pulse_) {
        seen = pulse_->TakeSeen();
        underruns = pulse_->Underruns();
        cuts = pulse_->Cuts();
        dropped = pulse_->Dropped();
        padded = pulse_->Padded();
    } else if (device_) {
        SDL_LockAudioDevice(device_);
        seen = queue_.TakeSeen();
        underruns = queue_.Underruns();
        cuts = queue_.Cuts();
        dropped = queue_.Dropped();
        padded = queue_.Padded();
        SDL_UnlockAudioDevice(device_);
    } else {
        return;
    }
    loggedAt_ = pushed;
    const double ms = 1000.0 / deviceRate_;
    std::fprintf(log_,
                 "%.2f s: level %.1f %.1f %.1f ms, adjust %+.0f %+.0f ppm, dry %llu, cuts %llu (%llu "
                 "samples), padded %llu\n",
                 static_cast<double>(pushed) / deviceRate_,
                 seen.looks ? static_cast<double>(seen.least) * ms : 0.0,
                 seen.looks ? seen.sum / static_cast<double>(seen.looks) * ms : 0.0,
                 static_cast<double>(seen.most) * ms, seen.adjustLeast * 1e6, seen.adjustMost * 1e6,
                 static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(cuts),
                 static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(padded));
}

size_t AudioOut::QueuedMs() const {
    if (pulse_) return pulse_->Level() * 1000 / deviceRate_;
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
void AudioOut::Fill(int16_t* out, size_t frames) {
    queue_.Take(out, frames);
    ++fills_;
}

}  // namespace frontend
