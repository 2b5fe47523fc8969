// The emulated PC's core: the virtual clock, the processor's interrupt flag,
// the interrupt controller, the interval timer, the interrupt vector table
// and the port decoder.
//
// Timing model: every platform operation spends a fixed cost on the virtual
// clock; devices compute their state from the clock. Hardware interrupts
// are taken only at the end of an operation (Spend) or while the CPU idles
// (IdleUntil), and only while the interrupt flag is set.

#include "platform/pc/machine.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/cpu.h"
#include "platform/pc/devices.h"
#include "platform/vectors.h"

namespace host {
namespace {

// --- Interval timer (8253/8254) ---------------------------------------------
constexpr uint64_t kPitHz = 1193182;

// In real time the front end's pump (events, picture, sound) runs this
// often, and an idle CPU sleeps this long at most: short enough for keys
// and for the sound's 40 ms budget, long enough to keep the host idle.
constexpr Picos kRealTimeSlice = 8 * kPicosPerMs;

struct PitChannel {
    uint32_t reload = 65536;   // 0 written means 65,536
    uint8_t accessMode = 3;    // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode = 3;
    bool highNext = false;     // the next data byte is the high byte
    uint8_t lowByte = 0;
    Picos base = 0;            // time the current count started
    uint8_t latchState = 0;    // 0 none, 1 low pending, 2 high pending
    uint16_t latched = 0;
};

// --- Interrupt controller (8259), IRQ 0 is all this machine raises ----------
struct Pic {
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t imr = 0;
};

// The system's own handlers live in the BIOS segment.
constexpr FarPointer kBiosTimerEntry = {0xFEA5, 0xF000};
constexpr FarPointer kBiosIretEntry = {0xFF53, 0xF000};
// Program interrupt entries get addresses in the program's segment.
constexpr uint16_t kProgramSegment = 0x0B00;
constexpr uint16_t kProgramEntryBase = 0x0200;
constexpr int kMaxEntries = 8;

struct Machine {
    MachineOptions options;
    Picos now = 0;
    bool interruptFlag = true;
    int interruptDepth = 0;
    uint32_t ticksTaken = 0;
    uint32_t biosTicks = 0;
    PitChannel pit[3];
    uint64_t pitTicksDone = 0;  // channel 0 periods completed since base
    Picos nextTickAt = 0;       // when the next of them completes
    Pic pic;
    uint8_t port61 = 0;
    FarPointer vectors[256];
    InterruptHandler entries[kMaxEntries] = {};
    int entryCount = 0;
    const FarPointer* chainTarget = nullptr;
    // The last read of input status 1, to see a program polling it.
    uint8_t lastStatus = 0xFF;
    Picos lastStatusTime = 0;
    // Real time.
    bool realTime = false;
    std::chrono::steady_clock::time_point wallBase;
    Picos virtualBase = 0;
    std::chrono::steady_clock::time_point lastPump;
    Picos nextPaceAt = 0;
    RealTimePump pump = nullptr;
    void* pumpContext = nullptr;
};

PortObserver portObserver = nullptr;
void* portObserverContext = nullptr;

void ObservePort(bool write, uint16_t port, uint8_t value) {
    if (portObserver) portObserver(portObserverContext, PortAccess{write, port, value});
}

Machine machine;
std::atomic<bool> breakRequested{false};

Picos PitPeriodTime(const PitChannel& ch, uint64_t periods) {
    unsigned __int128 p = static_cast<unsigned __int128>(periods) * ch.reload * kPicosPerSecond;
    return ch.base + static_cast<Picos>(p / kPitHz);
}

Picos NextTimerTick() { return machine.nextTickAt; }

void ScheduleTimerTick() { machine.nextTickAt = PitPeriodTime(machine.pit[0], machine.pitTicksDone + 1); }

void RaiseDueTimerTicks(Picos upTo) {
    while (machine.nextTickAt <= upTo) {
        ++machine.pitTicksDone;
        ScheduleTimerTick();
        machine.pic.irr |= 1;  // an edge latches the request; a held one stays one
    }
}

void RunHandlerAt(FarPointer address);

void BiosTimerHandler() {
    ++machine.biosTicks;
    Spend(kServiceCost);
    RunHandlerAt(machine.vectors[0x1C]);  // user timer hook, normally an IRET
    PortWrite(0x20, 0x20);                // end of interrupt
}

void RunHandlerAt(FarPointer address) {
    if (address.segment == kBiosTimerEntry.segment && address.offset == kBiosTimerEntry.offset) {
        BiosTimerHandler();
        return;
    }
    if (address.segment == kProgramSegment && address.offset >= kProgramEntryBase) {
        int slot = (address.offset - kProgramEntryBase) / 4;
        if (slot < machine.entryCount && machine.entries[slot]) {
            const FarPointer* saved = machine.chainTarget;
            machine.chainTarget = nullptr;
            machine.entries[slot]();
            const FarPointer* target = machine.chainTarget;
            machine.chainTarget = saved;
            // The handler's far jump: control passes on with the same frame.
            if (target) RunHandlerAt(*target);
            return;
        }
    }
    // Anything else behaves as a bare IRET.
}

void TakeInterrupts() {
    while (machine.interruptFlag && (machine.pic.irr & ~machine.pic.imr & 1) && !(machine.pic.isr & 1)) {
        machine.pic.irr &= static_cast<uint8_t>(~1);
        machine.pic.isr |= 1;
        ++machine.ticksTaken;
        // INT 08h: flags pushed, interrupts disabled; IRET restores them.
        machine.interruptFlag = false;
        ++machine.interruptDepth;
        RunHandlerAt(machine.vectors[8]);
        --machine.interruptDepth;
        machine.interruptFlag = true;
    }
}

// Brings every device up to time t, in time order, without taking
// interrupts.
void RunDevicesTo(Picos t) {
    VgaRunEvents(t);
    RaiseDueTimerTicks(t);
}

void PaceRealTime() {
    if (!machine.realTime) return;
    // The wall clock is looked at once a virtual millisecond at most.
    if (machine.now < machine.nextPaceAt) return;
    machine.nextPaceAt = machine.now + kPicosPerMs;
    auto wall = std::chrono::steady_clock::now();
    Picos wallVirtual = machine.virtualBase +
        static_cast<Picos>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - machine.wallBase).count()) * 1000;
    if (machine.now + 100 * kPicosPerMs < wallVirtual) {
        // Far behind (the host was busy): give up the lost time.
        machine.wallBase = wall;
        machine.virtualBase = machine.now;
        wallVirtual = machine.now;
    }
    if (machine.now > wallVirtual + kPicosPerMs) {
        std::this_thread::sleep_for(std::chrono::nanoseconds((machine.now - wallVirtual) / 1000));
        wall = std::chrono::steady_clock::now();
    }
    if (machine.pump && wall - machine.lastPump >= std::chrono::nanoseconds(kRealTimeSlice / 1000)) {
        machine.lastPump = wall;
        machine.pump(machine.pumpContext);
    }
}

// Advances the clock to t, taking interrupts as they fall while the flag
// allows.
void AdvanceTo(Picos t) {
    while (machine.now < t) {
        Picos step = t;
        Picos tick = NextTimerTick();
        if (tick < step) step = tick;
        if (machine.realTime) {
            Picos slice = machine.now + kRealTimeSlice;
            if (slice < step) step = slice;
        }
        RunDevicesTo(step);
        machine.now = step;
        TakeInterrupts();
        PaceRealTime();
    }
}

FarPointer VectorOf(uint8_t n) { return machine.vectors[n]; }

}  // namespace

// --- Machine -----------------------------------------------------------------

void MachineReset(const MachineOptions& options) {
    machine = Machine();
    machine.options = options;
    for (auto& v : machine.vectors) v = kBiosIretEntry;
    machine.vectors[8] = kBiosTimerEntry;
    machine.wallBase = std::chrono::steady_clock::now();
    machine.lastPump = machine.wallBase;
    ScheduleTimerTick();
    breakRequested = false;
    VgaReset();
    FmReset();
    KeyboardReset();
    VideoBiosReset();
    DosReset();
    VgaSetMode3();
    SetRealTime(options.realTime);
}

Picos Now() { return machine.now; }

void Spend(Picos cost) {
    Picos target = machine.now + cost;
    RunDevicesTo(target);
    machine.now = target;
    TakeInterrupts();
    PaceRealTime();
}

void IdleUntil(Picos t) { AdvanceTo(t); }

bool InterruptsEnabled() { return machine.interruptFlag; }

void SetPortObserver(PortObserver observer, void* context) {
    portObserver = observer;
    portObserverContext = context;
}
uint32_t TimerTicksTaken() { return machine.ticksTaken; }
uint32_t BiosTickCount() { return machine.biosTicks; }

void RequestBreak() { breakRequested = true; }
bool BreakRequested() { return breakRequested; }

void SetRealTimePump(RealTimePump pump, void* context) {
    machine.pump = pump;
    machine.pumpContext = context;
}

void SetRealTime(bool on) {
    machine.realTime = on;
    machine.wallBase = std::chrono::steady_clock::now();
    machine.virtualBase = machine.now;
}

bool RealTime() { return machine.realTime; }

Picos MachineOptionsKeyDelay() { return machine.options.keyDelayMs * kPicosPerMs; }

uint32_t SpeakerFrequencyMilliHz() {
    if ((machine.port61 & 3) != 3) return 0;
    return static_cast<uint32_t>(kPitHz * 1000 / machine.pit[2].reload);
}

}  // namespace host

// --- Processor operations ------------------------------------------------------

using host::machine;

namespace {

// Latches channel's current count for the next two reads.
void PitLatch(uint8_t channel) {
    host::PitChannel& ch = machine.pit[channel];
    host::Picos elapsed = machine.now - ch.base;
    uint64_t cycles = static_cast<uint64_t>(
        static_cast<unsigned __int128>(elapsed) * host::kPitHz / host::kPicosPerSecond);
    ch.latched = static_cast<uint16_t>(ch.reload - cycles % ch.reload);
    ch.latchState = 1;
}

// The low, then the high byte of the latched count; a read without a latch
// command latches the count first.
uint8_t PitRead(uint8_t channel) {
    host::PitChannel& ch = machine.pit[channel];
    if (ch.latchState == 0) PitLatch(channel);
    if (ch.latchState == 1) {
        ch.latchState = 2;
        return static_cast<uint8_t>(ch.latched);
    }
    ch.latchState = 0;
    return static_cast<uint8_t>(ch.latched >> 8);
}

void PitStart(uint8_t channel, uint32_t value) {
    host::PitChannel& ch = machine.pit[channel];
    ch.reload = value ? value : 65536;
    ch.base = machine.now;
    if (channel == 0) {
        machine.pitTicksDone = 0;
        host::ScheduleTimerTick();
    }
}

void PitWrite(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        uint8_t channel = value >> 6;
        if (channel == 3) return;  // read-back command: not used here
        host::PitChannel& ch = machine.pit[channel];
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
    host::PitChannel& ch = machine.pit[channel];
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
            if (value == machine.lastStatus && machine.lastStatusTime + host::kIoCost == machine.now) {
                host::IdleUntil(host::VgaNextStatusChange(machine.now));
                value = host::VgaPortRead(port);
            }
            machine.lastStatus = value;
        }
        host::ObservePort(false, port, value);
        host::Spend(host::kIoCost);
        if (port == 0x3DA) machine.lastStatusTime = machine.now;
        return value;
    }
    if (port == 0x388 || port == 0x389) {
        value = host::FmPortRead(port);
    } else if (port >= 0x40 && port <= 0x42) {
        value = PitRead(static_cast<uint8_t>(port - 0x40));
    } else if (port == 0x61) {
        value = machine.port61;
    } else if (port == 0x20) {
        value = machine.pic.irr;
    } else if (port == 0x21) {
        value = machine.pic.imr;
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
        host::SoundRunTo(machine.now);
        PitWrite(port, value);
    } else if (port == 0x61) {
        host::SoundRunTo(machine.now);
        machine.port61 = value;
    } else if (port == 0x20) {
        if (value == 0x20) {  // non-specific EOI: the highest level in service
            for (int level = 0; level < 8; ++level) {
                if (machine.pic.isr & (1 << level)) {
                    machine.pic.isr &= static_cast<uint8_t>(~(1 << level));
                    break;
                }
            }
        }
    } else if (port == 0x21) {
        machine.pic.imr = value;
    }
    host::Spend(host::kIoCost);
}

void InterruptsOff() {
    machine.interruptFlag = false;
    host::Spend(host::kIoCost / 4);
}

void InterruptsOn() {
    machine.interruptFlag = true;
    host::Spend(host::kIoCost / 4);
}

// --- Interrupt vectors -----------------------------------------------------------

FarPointer ReadInterruptVector(uint8_t n) {
    host::Spend(host::kMemoryCost * 2);
    return host::VectorOf(n);
}

void WriteInterruptVector(uint8_t n, FarPointer address) {
    machine.vectors[n] = address;
    host::Spend(host::kMemoryCost * 2);
}

FarPointer InterruptEntryAddress(InterruptHandler handler) {
    for (int i = 0; i < machine.entryCount; ++i) {
        if (machine.entries[i] == handler)
            return FarPointer{static_cast<uint16_t>(host::kProgramEntryBase + 4 * i), host::kProgramSegment};
    }
    if (machine.entryCount == host::kMaxEntries) {
        std::fprintf(stderr, "vrkapp: too many interrupt entries\n");
        std::abort();
    }
    int i = machine.entryCount++;
    machine.entries[i] = handler;
    return FarPointer{static_cast<uint16_t>(host::kProgramEntryBase + 4 * i), host::kProgramSegment};
}

void ChainToInterrupt(const FarPointer* target) { machine.chainTarget = target; }
