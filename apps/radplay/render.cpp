// See render.h.
#include "apps/radplay/render.h"

#include <csignal>
#include <cstdio>

#include "shell/program_reset.h"
#include "frontends/pacer.h"
#include "frontends/sound_output.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "player/player_internal.h"

namespace radplay {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnInterrupt(int) {
    stopRequested = 1;
    pc::RequestBreak();
}

// Live play keeps the virtual clock in step with the wall clock, the sound
// going to the speakers.
class LiveFrontEnd : public pc::FrontEnd {
 public:
    explicit LiveFrontEnd(frontend::SoundOutput* speakers) : speakers_(speakers) {}
    void RealTimeSlice(pc::Picos at) override { pacer_.Pace(at); }
    bool WantsSound() const override { return true; }
    void Sound(const int16_t* samples, size_t count) override { speakers_->Push(samples, count); }

 private:
    frontend::Pacer pacer_;
    frontend::SoundOutput* speakers_;
};

}  // namespace

int PlayLive(const uint8_t* module) {
    pc::MachineOptions options;
    options.realTime = true;
    pc::MachineReset(options);
    frontend::SoundOutput* speakers = frontend::SoundOutput::ToSpeakers();
    LiveFrontEnd live(speakers);
    pc::SetFrontEnd(&live);
    if (speakers->Silent()) std::fprintf(stderr, "radplay: no audio device; playing silently\n");
    ResetProgramState();
    PlayerInit(module);
    InstallTimerHook();
    stopRequested = 0;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // The display shows the line last played. The clock goes on in steps
    // of 1 ms, far shorter than a tick; a tick taken in a step that began
    // with the countdown at 0 was a line tick, and played the line the
    // step began with.
    const pc::Picos start = pc::Now();
    pc::Picos nextDisplay = start;
    pc::Picos nextFlush = start;
    bool played = false;
    uint16_t shownPosition = 0;
    uint8_t shownPattern = 0, shownLine = 0;
    const SequencerState& s = sequencerState;
    while (!stopRequested) {
        const uint16_t position = s.orderPosition;
        const uint8_t pattern = s.module[(uint16_t)(s.orderListOffset + position)] & 0x7F;
        const uint8_t line = s.line;
        const bool lineTick = s.speedCountdown == 0;
        const uint32_t ticks = pc::TimerTicksTaken();
        pc::IdleUntil(pc::Now() + pc::kPicosPerMs);
        if (lineTick && pc::TimerTicksTaken() != ticks) {
            played = true;
            shownPosition = position;
            shownPattern = pattern;
            shownLine = line;
        }
        if (pc::Now() >= nextFlush) {
            pc::FlushSound();
            speakers->Flush();
            nextFlush = pc::Now() + 10 * pc::kPicosPerMs;
        }
        if (pc::Now() < nextDisplay || !played) continue;
        nextDisplay = pc::Now() + 100 * pc::kPicosPerMs;
        uint64_t tenths = (pc::Now() - start) / (pc::kPicosPerSecond / 10);
        std::printf("\rorder %3u/%-3u  pattern %2u  line %2u  time %u:%02u.%u ", shownPosition,
                    s.orderCount, shownPattern, shownLine, unsigned(tenths / 600),
                    unsigned(tenths / 10 % 60), unsigned(tenths % 10));
        std::fflush(stdout);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    RemoveTimerHook();
    PlayerSilence();
    pc::FlushSound();
    pc::SetFrontEnd(nullptr);
    std::printf("\n");
    std::string error;
    bool ok = speakers->Finish(&error);
    delete speakers;
    if (!ok) {
        std::fprintf(stderr, "radplay: audio output: %s\n", error.c_str());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "radplay: standard output: write error\n");
        return 1;
    }
    return 0;
}

namespace {

// The samples of the first seconds of the run and no more: setting up the
// player spends virtual time too, which a zero-second render must not keep.
class TimedOutput : public pc::FrontEnd {
 public:
    TimedOutput(frontend::SoundOutput* output, uint64_t samples) : output_(output), samplesLeft_(samples) {}
    bool WantsSound() const override { return true; }
    void Sound(const int16_t* samples, size_t count) override {
        if (count > samplesLeft_) count = static_cast<size_t>(samplesLeft_);
        samplesLeft_ -= count;
        if (count) output_->Push(samples, count);
    }

 private:
    frontend::SoundOutput* output_;
    uint64_t samplesLeft_;
};

// Runs the player from the timer for seconds of virtual time, the sound
// going to output.
void RunTimed(const uint8_t* module, uint32_t seconds, frontend::SoundOutput* output) {
    pc::MachineReset();
    const pc::Picos start = pc::Now();
    TimedOutput timed(output, uint64_t{seconds} * pc::kChipClockHz / pc::kChipSampleDivider);
    pc::SetFrontEnd(&timed);
    ResetProgramState();
    PlayerInit(module);
    InstallTimerHook();
    pc::IdleUntil(start + seconds * pc::kPicosPerSecond);
    RemoveTimerHook();
    pc::FlushSound();
    pc::SetFrontEnd(nullptr);
}

}  // namespace

int RenderWav(const uint8_t* module, const std::string& path, uint32_t seconds, uint32_t rate) {
    std::string error;
    frontend::SoundOutput* wav = frontend::SoundOutput::ToWav(path, rate, &error);
    if (!wav) {
        std::fprintf(stderr, "radplay: %s\n", error.c_str());
        return 1;
    }
    RunTimed(module, seconds, wav);
    bool ok = wav->Finish(&error);
    delete wav;
    if (!ok) {
        std::fprintf(stderr, "radplay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace radplay
