// The interval timer (8253/8254) and the system control port 61h.
//
// Channel 0 drives IRQ 0: its terminal count is a scheduled event of the
// machine. Channel 2 with its gate and the speaker enabled in port 61h is a
// square wave that the sound output mixes in. Counts are read back through
// the counter latch.

#include "platform/hardware.h"
#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

namespace pc {
namespace {

Pit& pit = machine.pit;

// The time channel's periods-th period since its count began completes.
Picos PeriodTime(const PitChannel& ch, uint64_t periods) {
    return ch.base + TimeOfCycles(periods * ch.reload, kPitClock);
}

void ScheduleTimerTick() {
    machine.scheduler.Schedule(kEventTimerTick, PeriodTime(pit.channel[0], pit.ticksDone + 1));
}

// Latches channel's current count for the next two reads.
void Latch(uint8_t channel) {
    PitChannel& ch = pit.channel[channel];
    uint64_t cycles = CyclesAt(machine.cpu.now - ch.base, kPitClock);
    ch.latched = static_cast<uint16_t>(ch.reload - cycles % ch.reload);
    ch.latchState = 1;
}

void Start(uint8_t channel, uint32_t value) {
    PitChannel& ch = pit.channel[channel];
    ch.reload = value ? value : 65536;
    ch.base = machine.cpu.now;
    if (channel == 0) {
        pit.ticksDone = 0;
        ScheduleTimerTick();
    }
}

}  // namespace

void PitReset() { ScheduleTimerTick(); }

void PitTerminalCount() {
    ++pit.ticksDone;
    ScheduleTimerTick();
    machine.pic.irr |= kIrq0Mask;  // an edge latches the request; a held one stays one
}

// The low, then the high byte of the latched count; a read without a latch
// command latches the count first.
uint8_t PitRead(uint8_t channel) {
    PitChannel& ch = pit.channel[channel];
    if (ch.latchState == 0) Latch(channel);
    if (ch.latchState == 1) {
        ch.latchState = 2;
        return static_cast<uint8_t>(ch.latched);
    }
    ch.latchState = 0;
    return static_cast<uint8_t>(ch.latched >> 8);
}

void PitWrite(uint16_t port, uint8_t value) {
    if (port == kPitCommandPort) {
        uint8_t channel = value >> 6;
        if (channel == kPitSelectReadBack >> 6) return;  // read-back command: not used here
        PitChannel& ch = pit.channel[channel];
        uint8_t access = (value >> 4) & 3;
        if (access == kPitAccessLatch >> 4) {
            Latch(channel);
            return;
        }
        ch.accessMode = access;
        ch.mode = (value >> 1) & 7;
        ch.highNext = false;
        return;
    }
    uint8_t channel = static_cast<uint8_t>(port - kPitChannel0Port);
    PitChannel& ch = pit.channel[channel];
    switch (ch.accessMode) {
        case 1: Start(channel, value); break;
        case 2: Start(channel, static_cast<uint32_t>(value) << 8); break;
        default:
            if (!ch.highNext) {
                ch.lowByte = value;
                ch.highNext = true;
            } else {
                ch.highNext = false;
                Start(channel, ch.lowByte | (static_cast<uint32_t>(value) << 8));
            }
    }
}

uint32_t SpeakerFrequencyMilliHz() {
    if ((pit.port61 & kSpeakerOn) != kSpeakerOn) return 0;
    return static_cast<uint32_t>(kPitClock.hz * 1000 / pit.channel[2].reload);
}

}  // namespace pc
