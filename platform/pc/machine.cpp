// The emulated PC's core: the virtual clock, the processor's interrupt flag,
// the interrupt controller, the interval timer, the interrupt vector table
// and the port decoder.
//
// Timing model: every platform operation spends a fixed cost on the virtual
// clock; devices compute their state from the clock. Hardware interrupts
// are taken only at the end of an operation (Spend) or while the CPU idles
// (IdleUntil), and only while the interrupt flag is set.

#include "platform/pc/machine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/cpu.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"
#include "platform/vectors.h"

namespace host {

Pc pc;
Attachments attached;

namespace {

constexpr uint64_t kPitHz = 1193182;

// In real time the front end's pump (events, picture, sound) runs this
// often, and an idle CPU sleeps this long at most: short enough for keys
// and for the sound's 40 ms budget, long enough to keep the host idle.
constexpr Picos kRealTimeSlice = 8 * kPicosPerMs;

// The system's own handlers live in the BIOS segment.
constexpr FarPointer kBiosTimerEntry = {0xFEA5, 0xF000};
constexpr FarPointer kBiosIretEntry = {0xFF53, 0xF000};
// Program interrupt entries get addresses in the program's segment.
constexpr uint16_t kProgramSegment = 0x0B00;
constexpr uint16_t kProgramEntryBase = 0x0200;

// The host side of real time: where the wall clock stood against the
// virtual one.
struct RealTimeState {
    bool on = false;
    std::chrono::steady_clock::time_point wallBase;
    Picos virtualBase = 0;
    std::chrono::steady_clock::time_point lastPump;
    Picos nextPaceAt = 0;
};

RealTimeState realTime;

Cpu& cpu = pc.cpu;
Pit& pit = pc.pit;
Pic& pic = pc.pic;
Vectors& vectors = pc.vectors;

void ObservePort(bool write, uint16_t port, uint8_t value) {
    if (attached.port) attached.port(attached.portContext, PortAccess{write, port, value});
}

Picos PitPeriodTime(const PitChannel& ch, uint64_t periods) {
    unsigned __int128 p = static_cast<unsigned __int128>(periods) * ch.reload * kPicosPerSecond;
    return ch.base + static_cast<Picos>(p / kPitHz);
}

Picos NextTimerTick() { return pit.nextTickAt; }

void ScheduleTimerTick() { pit.nextTickAt = PitPeriodTime(pit.channel[0], pit.ticksDone + 1); }

void RaiseDueTimerTicks(Picos upTo) {
    while (pit.nextTickAt <= upTo) {
        ++pit.ticksDone;
        ScheduleTimerTick();
        pic.irr |= 1;  // an edge latches the request; a held one stays one
    }
}

void RunHandlerAt(FarPointer address);

void BiosTimerHandler() {
    ++pc.bios.ticks;
    Spend(kServiceCost);
    RunHandlerAt(vectors.table[0x1C]);  // user timer hook, normally an IRET
    PortWrite(0x20, 0x20);                // end of interrupt
}

void RunHandlerAt(FarPointer address) {
    if (address.segment == kBiosTimerEntry.segment && address.offset == kBiosTimerEntry.offset) {
        BiosTimerHandler();
        return;
    }
    if (address.segment == kProgramSegment && address.offset >= kProgramEntryBase) {
        int slot = (address.offset - kProgramEntryBase) / 4;
        if (slot < vectors.entryCount && vectors.entries[slot]) {
            const FarPointer* saved = vectors.chainTarget;
            vectors.chainTarget = nullptr;
            vectors.entries[slot]();
            const FarPointer* target = vectors.chainTarget;
            vectors.chainTarget = saved;
            // The handler's far jump: control passes on with the same frame.
            if (target) RunHandlerAt(*target);
            return;
        }
    }
    // Anything else behaves as a bare IRET.
}

void TakeInterrupts() {
    while (cpu.interruptFlag && (pic.irr & ~pic.imr & 1) && !(pic.isr & 1)) {
        pic.irr &= static_cast<uint8_t>(~1);
        pic.isr |= 1;
        ++cpu.ticksTaken;
        // INT 08h: flags pushed, interrupts disabled; IRET restores them.
        cpu.interruptFlag = false;
        ++cpu.interruptDepth;
        RunHandlerAt(vectors.table[8]);
        --cpu.interruptDepth;
        cpu.interruptFlag = true;
    }
}

// Brings every device up to time t, in time order, without taking
// interrupts.
void RunDevicesTo(Picos t) {
    VgaRunEvents(t);
    RaiseDueTimerTicks(t);
}

void PaceRealTime() {
    if (!realTime.on) return;
    // The wall clock is looked at once a virtual millisecond at most.
    if (cpu.now < realTime.nextPaceAt) return;
    realTime.nextPaceAt = cpu.now + kPicosPerMs;
    auto wall = std::chrono::steady_clock::now();
    Picos wallVirtual = realTime.virtualBase +
        static_cast<Picos>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - realTime.wallBase).count()) * 1000;
    if (cpu.now + 100 * kPicosPerMs < wallVirtual) {
        // Far behind (the host was busy): give up the lost time.
        realTime.wallBase = wall;
        realTime.virtualBase = cpu.now;
        wallVirtual = cpu.now;
    }
    if (cpu.now > wallVirtual + kPicosPerMs) {
        std::this_thread::sleep_for(std::chrono::nanoseconds((cpu.now - wallVirtual) / 1000));
        wall = std::chrono::steady_clock::now();
    }
    if (attached.pump && wall - realTime.lastPump >= std::chrono::nanoseconds(kRealTimeSlice / 1000)) {
        realTime.lastPump = wall;
        attached.pump(attached.pumpContext);
    }
}

// Advances the clock to t, taking interrupts as they fall while the flag
// allows.
void AdvanceTo(Picos t) {
    while (cpu.now < t) {
        Picos step = t;
        Picos tick = NextTimerTick();
        if (tick < step) step = tick;
        if (realTime.on) {
            Picos slice = cpu.now + kRealTimeSlice;
            if (slice < step) step = slice;
        }
        RunDevicesTo(step);
        cpu.now = step;
        TakeInterrupts();
        PaceRealTime();
    }
}

FarPointer VectorOf(uint8_t n) { return vectors.table[n]; }

}  // namespace

// --- Machine -----------------------------------------------------------------

void MachineReset(const MachineOptions& options) {
    // A fresh PC in the place of the old one: whatever the old one held
    // (open files included) goes with it.
    pc.~Pc();
    new (&pc) Pc();
    pc.options = options;
    for (auto& v : vectors.table) v = kBiosIretEntry;
    vectors.table[8] = kBiosTimerEntry;
    realTime.wallBase = std::chrono::steady_clock::now();
    realTime.lastPump = realTime.wallBase;
    ScheduleTimerTick();
    VgaReset();
    FmReset();
    VgaSetMode3();
    SetRealTime(options.realTime);
}

Picos Now() { return cpu.now; }

void Spend(Picos cost) {
    Picos target = cpu.now + cost;
    RunDevicesTo(target);
    cpu.now = target;
    TakeInterrupts();
    PaceRealTime();
}

void IdleUntil(Picos t) { AdvanceTo(t); }

bool InterruptsEnabled() { return cpu.interruptFlag; }

void SetPortObserver(PortObserver observer, void* context) {
    attached.port = observer;
    attached.portContext = context;
}
uint32_t TimerTicksTaken() { return cpu.ticksTaken; }
uint32_t BiosTickCount() { return pc.bios.ticks; }

void RequestBreak() { pc.keyboard.breakRequested = true; }
bool BreakRequested() { return pc.keyboard.breakRequested; }

void SetRealTimePump(RealTimePump pump, void* context) {
    attached.pump = pump;
    attached.pumpContext = context;
}

void SetRealTime(bool on) {
    realTime.on = on;
    realTime.wallBase = std::chrono::steady_clock::now();
    realTime.virtualBase = cpu.now;
}

bool RealTime() { return realTime.on; }

Picos MachineOptionsKeyDelay() { return pc.options.keyDelayMs * kPicosPerMs; }

uint32_t SpeakerFrequencyMilliHz() {
    if ((pit.port61 & 3) != 3) return 0;
    return static_cast<uint32_t>(kPitHz * 1000 / pit.channel[2].reload);
}

}  // namespace host

// --- Processor operations ------------------------------------------------------

using host::cpu;
using host::pic;
using host::pit;
using host::vectors;

namespace {

// Latches channel's current count for the next two reads.
void PitLatch(uint8_t channel) {
    host::PitChannel& ch = pit.channel[channel];
    host::Picos elapsed = cpu.now - ch.base;
    uint64_t cycles = static_cast<uint64_t>(
        static_cast<unsigned __int128>(elapsed) * host::kPitHz / host::kPicosPerSecond);
    ch.latched = static_cast<uint16_t>(ch.reload - cycles % ch.reload);
    ch.latchState = 1;
}

// The low, then the high byte of the latched count; a read without a latch
// command latches the count first.
uint8_t PitRead(uint8_t channel) {
    host::PitChannel& ch = pit.channel[channel];
    if (ch.latchState == 0) PitLatch(channel);
    if (ch.latchState == 1) {
        ch.latchState = 2;
        return static_cast<uint8_t>(ch.latched);
    }
    ch.latchState = 0;
    return static_cast<uint8_t>(ch.latched >> 8);
}

void PitStart(uint8_t channel, uint32_t value) {
    host::PitChannel& ch = pit.channel[channel];
    ch.reload = value ? value : 65536;
    ch.base = cpu.now;
    if (channel == 0) {
        pit.ticksDone = 0;
        host::ScheduleTimerTick();
    }
}

void PitWrite(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        uint8_t channel = value >> 6;
        if (channel == 3) return;  // read-back command: not used here
        host::PitChannel& ch = pit.channel[channel];
        uint8_t access = (value >> 4) & 3;
        if (access == 0) {  // counter latch
            PitLatch(channel);
            return;
        }
        ch.accessMode = access;
        ch.mode = (value >> 1) & 7;
        ch.highNext = false;
        return;
    }
    uint8_t channel = static_cast<uint8_t>(port - 0x40);
    host::PitChannel& ch = pit.channel[channel];
    switch (ch.accessMode) {
        case 1: PitStart(channel, value); break;
        case 2: PitStart(channel, static_cast<uint32_t>(value) << 8); break;
        default:
            if (!ch.highNext) {
                ch.lowByte = value;
                ch.highNext = true;
            } else {
                ch.highNext = false;
                PitStart(channel, ch.lowByte | (static_cast<uint32_t>(value) << 8));
            }
    }
}

}  // namespace

uint8_t PortRead(uint16_t port) {
    uint8_t value = 0xFF;
    if (port >= 0x3C0 && port <= 0x3DF) {
        value = host::VgaPortRead(port);
        // A program polling the status port sees nothing new until its next
        // change: let the clock run there instead of spinning the host.
        if (port == 0x3DA) {
            if (value == cpu.lastStatus && cpu.lastStatusTime + host::kIoCost == cpu.now) {
                host::IdleUntil(host::VgaNextStatusChange(cpu.now));
                value = host::VgaPortRead(port);
            }
            cpu.lastStatus = value;
        }
        host::ObservePort(false, port, value);
        host::Spend(host::kIoCost);
        if (port == 0x3DA) cpu.lastStatusTime = cpu.now;
        return value;
    }
    if (port == 0x388 || port == 0x389) {
        value = host::FmPortRead(port);
    } else if (port >= 0x40 && port <= 0x42) {
        value = PitRead(static_cast<uint8_t>(port - 0x40));
    } else if (port == 0x61) {
        value = pit.port61;
    } else if (port == 0x20) {
        value = pic.irr;
    } else if (port == 0x21) {
        value = pic.imr;
    }
    host::ObservePort(false, port, value);
    host::Spend(host::kIoCost);
    return value;
}

void PortWrite(uint16_t port, uint8_t value) {
    host::ObservePort(true, port, value);
    if (port >= 0x3C0 && port <= 0x3DF) {
        host::VgaPortWrite(port, value);
    } else if (port == 0x388 || port == 0x389) {
        host::FmPortWrite(port, value);
    } else if (port >= 0x40 && port <= 0x43) {
        host::SoundRunTo(cpu.now);
        PitWrite(port, value);
    } else if (port == 0x61) {
        host::SoundRunTo(cpu.now);
        pit.port61 = value;
    } else if (port == 0x20) {
        if (value == 0x20) {  // non-specific EOI: the highest level in service
            for (int level = 0; level < 8; ++level) {
                if (pic.isr & (1 << level)) {
                    pic.isr &= static_cast<uint8_t>(~(1 << level));
                    break;
                }
            }
        }
    } else if (port == 0x21) {
        pic.imr = value;
    }
    host::Spend(host::kIoCost);
}

void InterruptsOff() {
    cpu.interruptFlag = false;
    host::Spend(host::kIoCost / 4);
}

void InterruptsOn() {
    cpu.interruptFlag = true;
    host::Spend(host::kIoCost / 4);
}

// --- Interrupt vectors -----------------------------------------------------------

FarPointer ReadInterruptVector(uint8_t n) {
    host::Spend(host::kMemoryCost * 2);
    return host::VectorOf(n);
}

void WriteInterruptVector(uint8_t n, FarPointer address) {
    vectors.table[n] = address;
    host::Spend(host::kMemoryCost * 2);
}

FarPointer InterruptEntryAddress(InterruptHandler handler) {
    for (int i = 0; i < vectors.entryCount; ++i) {
        if (vectors.entries[i] == handler)
            return FarPointer{static_cast<uint16_t>(host::kProgramEntryBase + 4 * i), host::kProgramSegment};
    }
    if (vectors.entryCount == host::kMaxInterruptEntries) {
        std::fprintf(stderr, "vrkapp: too many interrupt entries\n");
        std::abort();
    }
    int i = vectors.entryCount++;
    vectors.entries[i] = handler;
    return FarPointer{static_cast<uint16_t>(host::kProgramEntryBase + 4 * i), host::kProgramSegment};
}

void ChainToInterrupt(const FarPointer* target) { vectors.chainTarget = target; }
