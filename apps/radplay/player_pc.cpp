// See player_pc.h.
#include "apps/radplay/player_pc.h"

#include "common/program_reset.h"
#include "platform/cpu.h"
#include "platform/pc/clock.h"
#include "platform/pc/front_end.h"
#include "player/player_internal.h"

namespace radplay {

namespace {

// The timer runs at its standard rate all along: a tick every 65,536 of
// its clock's cycles from power-on (the program does not reprogram it).
constexpr uint64_t kTimerReload = 65536;

void ToSound(void* context, const int16_t* samples, size_t count) {
    (*static_cast<PlayerPc::SoundFn*>(context))(samples, count);
}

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

class PlayerPc::Slices : public pc::FrontEnd {
 public:
    explicit Slices(SliceFn slice) : slice_(std::move(slice)) {}
    void RealTimeSlice(pc::Picos at) override { slice_(at); }

 private:
    SliceFn slice_;
};

// Left without Stop (an exception on its way up): the machine winds down
// without handing on sound, which could fail again.
PlayerPc::~PlayerPc() {
    if (running_) pc::SetSoundSink(nullptr, nullptr);
    Stop();
}

bool PlayerPc::Start(const uint8_t* module, uint16_t startOrder, int startSpeed, SoundFn sound, SliceFn slice) {
    Stop();
    pc::MachineOptions options;
    options.realTime = slice != nullptr;
    pc::MachineReset(options);
    sound_ = std::move(sound);
    if (sound_) pc::SetSoundSink(ToSound, &sound_);
    if (slice) {
        slices_ = new Slices(std::move(slice));
        pc::SetFrontEnd(slices_);
    }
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
    pc::SetSoundSink(nullptr, nullptr);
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

pc::Picos PlayerPc::TickTime(uint64_t tick) { return pc::TimeOfCycles(tick * kTimerReload, pc::kPitClock); }

uint64_t PlayerPc::SamplesAt(pc::Picos t) { return pc::CyclesAt(t, pc::kSampleClock); }

pc::Picos PlayerPc::SampleTime(uint64_t sample) { return pc::TimeOfCycles(sample, pc::kSampleClock); }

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

struct Trace {
    const std::function<void(uint64_t, uint8_t, uint8_t)>* write;
    uint64_t tick;
};

void TraceWrite(void* context, const pc::FmWrite& write) {
    const Trace* trace = static_cast<const Trace*>(context);
    (*trace->write)(trace->tick, write.reg, write.value);
}

}  // namespace

void PlayerPc::TraceRegisterWrites(const uint8_t* module, uint64_t ticks,
                                   const std::function<void(uint64_t, uint8_t, uint8_t)>& write,
                                   const std::function<bool()>& stop) {
    Trace trace{&write, 0};
    pc::MachineReset();
    ResetProgramState();
    pc::SetFmWriteObserver(TraceWrite, &trace);
    PlayerInit(module);
    for (trace.tick = 1; trace.tick <= ticks && !stop(); ++trace.tick) PlayerTick();
    pc::SetFmWriteObserver(nullptr, nullptr);
}

}  // namespace radplay
