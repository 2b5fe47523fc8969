// See render.h.
#include "apps/radplay/render.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/host/machine.h"
#include "platform/host/sound_output.h"
#include "player/player.h"
#include "player/player_reset.h"

namespace radplay {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnInterrupt(int) {
    stopRequested = 1;
    host::RequestBreak();
}

// Stand-in WAV output (mono, 16-bit PCM, linear resampling) for as long as
// the host's own recording is not available.
// TODO(radplay): drop once host::SoundOutput::ToWav is implemented.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
    std::vector<uint8_t> header;
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    PutLe(&header, 36 + dataBytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(&header, 16, 4);
    PutLe(&header, 1, 2);  // PCM
    PutLe(&header, 1, 2);  // mono
    PutLe(&header, rate, 4);
    PutLe(&header, rate * 2, 4);
    PutLe(&header, 2, 2);
    PutLe(&header, 16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLe(&header, dataBytes, 4);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    for (int16_t s : samples) {
        uint8_t b[2] = {static_cast<uint8_t>(s), static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8)};
        ok = ok && std::fwrite(b, 1, 2, f) == 2;
    }
    return std::fclose(f) == 0 && ok;
}

void CollectSamples(void* context, const int16_t* samples, size_t count) {
    auto* out = static_cast<std::vector<int16_t>*>(context);
    out->insert(out->end(), samples, samples + count);
}

void ToOutput(void* context, const int16_t* samples, size_t count) {
    static_cast<host::SoundOutput*>(context)->Push(samples, count);
}

// Linear interpolation from the chip's rate to rate.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t rate) {
    const double sourceRate = double(host::kChipClockHz) / host::kChipSampleDivider;
    size_t count = static_cast<size_t>(double(in.size()) * rate / sourceRate);
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        double x = double(i) * sourceRate / rate;
        size_t j = static_cast<size_t>(x);
        double frac = x - double(j);
        double a = in[j];
        double b = j + 1 < in.size() ? in[j + 1] : a;
        out[i] = static_cast<int16_t>(a + (b - a) * frac);
    }
    return out;
}

}  // namespace

int PlayLive(const uint8_t* module) {
    host::MachineOptions options;
    options.realTime = true;
    host::MachineReset(options);
    host::SoundOutput* speakers = host::SoundOutput::ToSpeakers();
    if (speakers) {
        host::SetSoundSink(ToOutput, speakers);
    } else {
        std::fprintf(stderr, "radplay: no audio output available; playing silently\n");
    }
    PlayerResetForTest();
    PlayerInit(module);
    InstallTimerHook();
    stopRequested = 0;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // The display shows the line last played. The clock goes on in steps
    // of 1 ms, far shorter than a tick; a tick taken in a step that began
    // with the countdown at 0 was a line tick, and played the line the
    // step began with.
    const host::Picos start = host::Now();
    host::Picos nextDisplay = start;
    host::Picos nextFlush = start;
    bool played = false;
    uint16_t shownPosition = 0;
    uint8_t shownPattern = 0, shownLine = 0;
    const SequencerState& s = sequencerState;
    while (!stopRequested) {
        const uint16_t position = s.orderPosition;
        const uint8_t pattern = s.module[(uint16_t)(s.orderListOffset + position)] & 0x7F;
        const uint8_t line = s.line;
        const bool lineTick = s.speedCountdown == 0;
        const uint32_t ticks = host::TimerTicksTaken();
        host::IdleUntil(host::Now() + host::kPicosPerMs);
        if (lineTick && host::TimerTicksTaken() != ticks) {
            played = true;
            shownPosition = position;
            shownPattern = pattern;
            shownLine = line;
        }
        if (host::Now() >= nextFlush) {
            host::FlushSound();
            nextFlush = host::Now() + 10 * host::kPicosPerMs;
        }
        if (host::Now() < nextDisplay || !played) continue;
        nextDisplay = host::Now() + 100 * host::kPicosPerMs;
        uint64_t tenths = (host::Now() - start) / (host::kPicosPerSecond / 10);
        std::printf("\rorder %3u/%-3u  pattern %2u  line %2u  time %u:%02u.%u ", shownPosition,
                    s.orderCount, shownPattern, shownLine, unsigned(tenths / 600),
                    unsigned(tenths / 10 % 60), unsigned(tenths % 10));
        std::fflush(stdout);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    RemoveTimerHook();
    PlayerSilence();
    host::FlushSound();
    host::SetSoundSink(nullptr, nullptr);
    std::printf("\n");
    if (speakers) {
        std::string error;
        bool ok = speakers->Finish(&error);
        delete speakers;
        if (!ok) {
            std::fprintf(stderr, "radplay: audio output: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

namespace {

// Runs the player from the timer for seconds of virtual time, the sound
// going to sink.
void RunTimed(const uint8_t* module, uint32_t seconds, host::SoundSink sink, void* context) {
    host::MachineReset();
    const host::Picos start = host::Now();
    host::SetSoundSink(sink, context);
    PlayerResetForTest();
    PlayerInit(module);
    InstallTimerHook();
    host::IdleUntil(start + seconds * host::kPicosPerSecond);
    RemoveTimerHook();
    host::FlushSound();
    host::SetSoundSink(nullptr, nullptr);
}

}  // namespace

int RenderWav(const uint8_t* module, const std::string& path, uint32_t seconds, uint32_t rate) {
    std::string error;
    host::SoundOutput* wav = host::SoundOutput::ToWav(path, rate, &error);
    if (wav) {
        RunTimed(module, seconds, ToOutput, wav);
        bool ok = wav->Finish(&error);
        delete wav;
        if (!ok) {
            std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    std::vector<int16_t> samples;
    RunTimed(module, seconds, CollectSamples, &samples);
    const uint32_t chipRate = host::kChipClockHz / host::kChipSampleDivider;
    if (rate != 0 && rate != chipRate) samples = Resample(samples, rate);
    if (!WriteWavFile(path, samples, rate != 0 ? rate : chipRate)) {
        std::fprintf(stderr, "radplay: %s: cannot write\n", path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace radplay
