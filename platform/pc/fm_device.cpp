// The FM sound card at ports 388h/389h and the sound output of the
// emulated PC. Every port access first brings the chip's output up to the
// current virtual time, so a register write lands on its own sample and a
// status read sees the chip's timers as they stand at that moment.

#include <cstring>

#include "platform/hardware.h"
#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/pc/opl2.h"
#include "platform/pc/pc.h"

namespace pc {
namespace {

constexpr size_t kChunk = 512;
constexpr int16_t kSpeakerLevel = 6000;

FmDevice& device = machine.fm;

uint64_t SampleAt(Picos t) { return CyclesAt(t, kSampleClock); }

Picos SampleTime(uint64_t sample) { return TimeOfCycles(sample, kSampleClock); }

void MixSpeaker(int16_t* samples, size_t count) {
    uint32_t milliHz = SpeakerFrequencyMilliHz();
    if (milliHz == 0) return;
    // A square wave: the phase counts milli-cycles in units of 1/rate.
    const uint64_t period = static_cast<uint64_t>(kChipClockHz / kChipSampleDivider) * 1000;
    for (size_t i = 0; i < count; ++i) {
        device.speakerPhase = (device.speakerPhase + milliHz) % period;
        int32_t v = samples[i] + (device.speakerPhase < period / 2 ? kSpeakerLevel : -kSpeakerLevel);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        samples[i] = static_cast<int16_t>(v);
    }
}

}  // namespace

void FmReset() { device.nextSampleAt = SampleTime(1); }

void SoundRunTo(Picos now) {
    if (now < device.nextSampleAt) return;
    uint64_t target = SampleAt(now);
    int16_t buffer[kChunk];
    FrontEnd* frontEnd = attached.frontEnd && attached.frontEnd->WantsSound() ? attached.frontEnd : nullptr;
    while (device.samplesDone < target) {
        size_t n =
            static_cast<size_t>(target - device.samplesDone < kChunk ? target - device.samplesDone : kChunk);
        if (frontEnd) {
            device.chip.Generate(buffer, n);
            MixSpeaker(buffer, n);
            frontEnd->Sound(buffer, n);
        } else {
            device.chip.Skip(n);  // the chip's timers run on; nobody hears it
        }
        device.samplesDone += n;
    }
    device.nextSampleAt = SampleTime(device.samplesDone + 1);
}

uint8_t FmPortRead(uint16_t port) {
    if (port != kFmIndexPort) return 0xFF;
    SoundRunTo(Now());
    return device.chip.ReadStatus();
}

void FmPortWrite(uint16_t port, uint8_t value) {
    SoundRunTo(Now());
    if (port == kFmIndexPort) {
        device.index = value;
        device.chip.WriteIndex(value);
        return;
    }
    device.chip.WriteData(value);
    device.registers[device.index] = value;
    if (attached.frontEnd)
        attached.frontEnd->FmWritten(FmWrite{Now(), TimerTicksTaken(), device.index, value});
}

uint8_t FmRegister(uint8_t reg) { return device.registers[reg]; }

void FlushSound() { SoundRunTo(Now()); }

void SetFmChannelMask(uint16_t mask) {
    SoundRunTo(Now());  // the samples made so far had the channels as they were
    device.chip.SetChannelMask(mask);
}

}  // namespace pc
