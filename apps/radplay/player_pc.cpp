// See player_pc.h.
#include "apps/radplay/player_pc.h"

#include "platform/cpu.h"
#include "platform/pc/front_end.h"
#include "player/player_internal.h"
#include "shell/program_reset.h"

namespace radplay {

namespace {

// Play moves on to order position order (a jump there followed) as the
// sequencer's AdvanceOrder would move to it, line 0 with the countdown at 0.
void MoveTo(uint16_t order, uint8_t speed) {
    sequencerState.orderPosition = static_cast<uint16_t>(order - 1);
    AdvanceOrder();
    sequencerState.line = 0;
    sequencerState.speedCountdown = 0;
    sequencerState.speed = speed;
}

}  // namespace

// The PC's front end while the player runs: the real-time slices (live
// play) and the sound, each where asked for.
class PlayerPc::Slices : public pc::FrontEnd {
 public:
    Slices(SliceFn slice, SoundFn* sound) : slice_(std::move(slice)), sound_(sound) {}
    void RealTimeSlice(pc::Picos at) override {
        if (slice_) slice_(at);
    }
    bool WantsSound() const override { return sound_ != nullptr && *sound_; }
    void Sound(const int16_t* samples, size_t count) override {
        if (sound_ && *sound_) (*sound_)(samples, count);
    }
    // Left without Stop (an exception on its way up): the machine winds
    // down without handing on sound, which could fail again.
    void Unhook() { sound_ = nullptr; }

 private:
    SliceFn slice_;
    SoundFn* sound_;
};

PlayerPc::~PlayerPc() {
    if (running_ && slices_) slices_->Unhook();
    Stop();
}

bool PlayerPc::Start(const uint8_t* module, uint16_t startOrder, int startSpeed, SoundFn sound,
                     SliceFn slice) {
    Stop();
    pc::MachineOptions options;
    options.realTime = slice != nullptr;
    pc::MachineReset(options);
    sound_ = std::move(sound);
    slices_ = new Slices(std::move(slice), &sound_);
    pc::SetFrontEnd(slices_);
    pc::SetFmChannelMask(mask_);
    ResetProgramState();
    const bool took = PlayerInit(module) != 0;
    if (took && (startOrder != 0 || startSpeed >= 0)) {
        MoveTo(startOrder, startSpeed >= 0 ? static_cast<uint8_t>(startSpeed) : sequencerState.speed);
    }
    InstallTimerHook();
    running_ = true;
    return took;
}

void PlayerPc::Stop() {
    if (!running_) return;
    running_ = false;
    RemoveTimerHook();
    PlayerSilence();
    pc::FlushSound();
    pc::SetFrontEnd(nullptr);
    delete slices_;
    slices_ = nullptr;
    sound_ = nullptr;
}

void PlayerPc::SetChannelMask(uint16_t mask) {
    mask_ = mask & 0x1FF;
    if (running_) pc::SetFmChannelMask(mask_);
}

void PlayerPc::RunUntil(pc::Picos t) { pc::IdleUntil(t); }

pc::Picos PlayerPc::Now() const { return pc::Now(); }

void PlayerPc::FlushSound() { pc::FlushSound(); }

uint64_t PlayerPc::Ticks() const { return pc::TimerTicksTaken(); }

pc::Picos PlayerPc::TickTime(uint64_t tick) { return pc::StandardTimerTickTime(tick); }

uint64_t PlayerPc::SamplesAt(pc::Picos t) { return pc::ChipSamplesAt(t); }

pc::Picos PlayerPc::SampleTime(uint64_t sample) { return pc::ChipSampleTime(sample); }

PlayerPc::Position PlayerPc::Where() const {
    const SequencerState& s = sequencerState;
    Position p{s.orderPosition, 0, s.line, s.speed, s.speedCountdown == 0};
    if (s.module) p.pattern = s.module[static_cast<uint16_t>(s.orderListOffset + s.orderPosition)];
    return p;
}

void PlayerPc::Seek(uint16_t order, uint8_t speed) {
    if (!running_ || !sequencerState.module) return;
    // Between two ticks: the timer waits until play stands at its new place.
    InterruptsOff();
    for (uint8_t c = 0; c < kChannelCount; ++c) {
        channelState.keyBlock[c] = static_cast<uint8_t>(channelState.keyBlock[c] & ~0x20);
        FmWrite(static_cast<uint8_t>(0xB0 + c), channelState.keyBlock[c]);
        channelState.pitchSlide[c] = 0;
        channelState.volumeSlide[c] = 0;
        channelState.portaActive[c] = 0;
    }
    MoveTo(order, speed);
    InterruptsOn();
}

namespace {

// Hands each FM register write on with the tick it came in.
class Trace : public pc::FrontEnd {
 public:
    explicit Trace(const std::function<void(uint64_t, uint8_t, uint8_t)>* write) : write_(write) {}
    void FmWritten(const pc::FmWrite& write) override { (*write_)(tick, write.reg, write.value); }
    uint64_t tick = 0;

 private:
    const std::function<void(uint64_t, uint8_t, uint8_t)>* write_;
};

}  // namespace

void PlayerPc::TraceRegisterWrites(const uint8_t* module, uint64_t ticks,
                                   const std::function<void(uint64_t, uint8_t, uint8_t)>& write,
                                   const std::function<bool()>& stop) {
    Trace trace(&write);
    pc::MachineReset();
    ResetProgramState();
    pc::SetFrontEnd(&trace);
    PlayerInit(module);
    for (trace.tick = 1; trace.tick <= ticks && !stop(); ++trace.tick) PlayerTick();
    pc::SetFrontEnd(nullptr);
}

}  // namespace radplay
