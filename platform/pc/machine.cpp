// The emulated PC's core: the virtual clock and its scheduler, the
// processor's interrupt flag, the interrupt controller, the interrupt vector
// table and the port decoder.
//
// Timing model: every platform operation spends a fixed cost on the virtual
// clock; devices compute their state from the clock, and the few moments
// they act on their own are events of the scheduler. Hardware interrupts are
// taken only at the end of an operation (Spend) or while the CPU idles
// (IdleUntil), and only while the interrupt flag is set.

#include "platform/pc/machine.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/devices.h"
#include "platform/pc/front_end.h"
#include "platform/pc/pc.h"
#include "platform/vectors.h"

namespace pc {

Pc machine;
Attachments attached;

namespace {

// The system's own handlers live in the BIOS segment.
constexpr FarPointer kBiosTimerEntry = {0xFEA5, 0xF000};
constexpr FarPointer kBiosIretEntry = {0xFF53, 0xF000};
// Program interrupt entries get addresses in the program's segment.
constexpr uint16_t kProgramSegment = 0x0B00;
constexpr uint16_t kProgramEntryBase = 0x0200;

Cpu& cpu = machine.cpu;
Pic& pic = machine.pic;
Vectors& vectors = machine.vectors;
Scheduler& scheduler = machine.scheduler;

void ObservePort(bool write, uint16_t port, uint8_t value) {
    if (attached.port) attached.port(attached.portContext, PortAccess{write, port, value});
}

void RunHandlerAt(FarPointer address);

void BiosTimerHandler() {
    ++machine.bios.ticks;
    Spend(kServiceCost);
    RunHandlerAt(vectors.table[kUserTimerVector]);  // normally an IRET
    PortWrite(kPicCommandPort, kPicNonSpecificEoi);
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
    while (cpu.interruptFlag && (pic.irr & ~pic.imr & kIrq0Mask) && !(pic.isr & kIrq0Mask)) {
        pic.irr &= static_cast<uint8_t>(~kIrq0Mask);
        pic.isr |= kIrq0Mask;
        ++cpu.ticksTaken;
        // INT 08h: flags pushed, interrupts disabled; IRET restores them.
        cpu.interruptFlag = false;
        ++cpu.interruptDepth;
        RunHandlerAt(vectors.table[kTimerVector]);
        --cpu.interruptDepth;
        cpu.interruptFlag = true;
    }
}

Picos RealTimeSliceLength() {
    return attached.frontEnd ? attached.frontEnd->RealTimeSliceLength() : kRealTimeSlice;
}

void RealTimeSlice(Picos at) {
    scheduler.Schedule(kEventRealTimeSlice, at + RealTimeSliceLength());
    // The clock goes from where it stands straight past the slice's moment
    // (events run before it moves, and nothing touches a port between), so
    // the sound is complete up to that moment: all of it goes on with the
    // slice, none waits for the next one.
    SoundRunTo(at);
    if (attached.frontEnd) attached.frontEnd->RealTimeSlice(at);
}

// Runs every event due by time t, in time order, without taking
// interrupts. The clock stays where it is meanwhile.
void RunEventsTo(Picos t) {
    while (scheduler.next <= t) {
        PcEvent event = scheduler.Earliest();
        switch (event) {
            case kEventFrameStart: VgaFrameStart(); break;
            case kEventRetraceStart: VgaRetraceStart(); break;
            case kEventTimerTick: PitTerminalCount(); break;
            default: RealTimeSlice(scheduler.at[event]); break;
        }
    }
}

// Advances the clock to t event by event, taking interrupts as they fall
// while the flag allows.
void AdvanceTo(Picos t) {
    while (cpu.now < t) {
        Picos step = scheduler.next < t ? scheduler.next : t;
        RunEventsTo(step);
        cpu.now = step;
        TakeInterrupts();
    }
}

FarPointer VectorOf(uint8_t n) { return vectors.table[n]; }

}  // namespace

// --- Machine -----------------------------------------------------------------

void MachineReset(const MachineOptions& options) {
    // A fresh PC in the place of the old one: whatever the old one held
    // (open files included) goes with it.
    machine.~Pc();
    new (&machine) Pc();
    machine.options = options;
    for (auto& v : vectors.table) v = kBiosIretEntry;
    vectors.table[kTimerVector] = kBiosTimerEntry;
    PitReset();
    VgaReset();
    FmReset();
    VgaSetMode3();
    SetRealTime(options.realTime);
}

Picos Now() { return cpu.now; }

void Spend(Picos cost) {
    Picos target = cpu.now + cost;
    RunEventsTo(target);
    cpu.now = target;
    TakeInterrupts();
}

void IdleUntil(Picos t) { AdvanceTo(t); }

bool InterruptsEnabled() { return cpu.interruptFlag; }

void SetPortObserver(PortObserver observer, void* context) {
    attached.port = observer;
    attached.portContext = context;
}
uint32_t TimerTicksTaken() { return cpu.ticksTaken; }
uint32_t BiosTickCount() { return machine.bios.ticks; }

void RequestBreak() { machine.keyboard.breakRequested = true; }
bool BreakRequested() { return machine.keyboard.breakRequested; }

void SetFrontEnd(FrontEnd* frontEnd) { attached.frontEnd = frontEnd; }

void SetRealTime(bool on) {
    machine.realTime = on;
    if (on) scheduler.Schedule(kEventRealTimeSlice, cpu.now + RealTimeSliceLength());
    else scheduler.Cancel(kEventRealTimeSlice);
}

bool RealTime() { return machine.realTime; }

Picos NextRealTimeSlice() { return scheduler.at[kEventRealTimeSlice]; }

Picos MachineOptionsKeyDelay() { return machine.options.keyDelayMs * kPicosPerMs; }

}  // namespace pc

// --- Processor operations ------------------------------------------------------

using pc::cpu;
using pc::pic;
using pc::vectors;

uint8_t PortRead(uint16_t port) {
    uint8_t value = 0xFF;
    if (port >= kVgaFirstPort && port <= kVgaLastPort) {
        value = pc::VgaPortRead(port);
        // A program polling the status port sees nothing new until its next
        // change: let the clock run there instead of spinning the host.
        if (port == kInputStatus1Port) {
            if (value == cpu.lastStatus && cpu.lastStatusTime + pc::kIoCost == cpu.now) {
                pc::IdleUntil(pc::VgaNextStatusChange(cpu.now));
                value = pc::VgaPortRead(port);
            }
            cpu.lastStatus = value;
        }
        pc::ObservePort(false, port, value);
        pc::Spend(pc::kIoCost);
        if (port == kInputStatus1Port) cpu.lastStatusTime = cpu.now;
        return value;
    }
    if (port == kFmIndexPort || port == kFmDataPort) {
        value = pc::FmPortRead(port);
    } else if (port >= kPitChannel0Port && port <= kPitChannel2Port) {
        value = pc::PitRead(static_cast<uint8_t>(port - kPitChannel0Port));
    } else if (port == kSystemControlPort) {
        value = pc::machine.pit.port61;
    } else if (port == kPicCommandPort) {
        value = pic.irr;
    } else if (port == kPicMaskPort) {
        value = pic.imr;
    }
    pc::ObservePort(false, port, value);
    pc::Spend(pc::kIoCost);
    return value;
}

void PortWrite(uint16_t port, uint8_t value) {
    pc::ObservePort(true, port, value);
    if (port >= kVgaFirstPort && port <= kVgaLastPort) {
        pc::VgaPortWrite(port, value);
    } else if (port == kFmIndexPort || port == kFmDataPort) {
        pc::FmPortWrite(port, value);
    } else if (port >= kPitChannel0Port && port <= kPitCommandPort) {
        pc::SoundRunTo(cpu.now);
        pc::PitWrite(port, value);
    } else if (port == kSystemControlPort) {
        pc::SoundRunTo(cpu.now);
        pc::machine.pit.port61 = value;
    } else if (port == kPicCommandPort) {
        if (value == kPicNonSpecificEoi) {  // OCW2, non-specific EOI: the highest level in service
            for (int level = 0; level < 8; ++level) {
                if (pic.isr & (1 << level)) {
                    pic.isr &= static_cast<uint8_t>(~(1 << level));
                    break;
                }
            }
        }
    } else if (port == kPicMaskPort) {
        pic.imr = value;
    }
    pc::Spend(pc::kIoCost);
}

void InterruptsOff() {
    cpu.interruptFlag = false;
    pc::Spend(pc::kIoCost / 4);
}

void InterruptsOn() {
    cpu.interruptFlag = true;
    pc::Spend(pc::kIoCost / 4);
}

// --- Interrupt vectors -----------------------------------------------------------

FarPointer ReadInterruptVector(uint8_t n) {
    pc::Spend(pc::kMemoryCost * 2);
    return pc::VectorOf(n);
}

void WriteInterruptVector(uint8_t n, FarPointer address) {
    vectors.table[n] = address;
    pc::Spend(pc::kMemoryCost * 2);
}

FarPointer InterruptEntryAddress(InterruptHandler handler) {
    for (int i = 0; i < vectors.entryCount; ++i) {
        if (vectors.entries[i] == handler)
            return FarPointer{static_cast<uint16_t>(pc::kProgramEntryBase + 4 * i), pc::kProgramSegment};
    }
    if (vectors.entryCount == pc::kMaxInterruptEntries) {
        std::fprintf(stderr, "vrkapp: too many interrupt entries\n");
        std::abort();
    }
    int i = vectors.entryCount++;
    vectors.entries[i] = handler;
    return FarPointer{static_cast<uint16_t>(pc::kProgramEntryBase + 4 * i), pc::kProgramSegment};
}

void ChainToInterrupt(const FarPointer* target) { vectors.chainTarget = target; }
