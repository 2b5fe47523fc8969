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

#include <csetjmp>
#include <new>

#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/clock.h"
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
    if (attached.portWatcher) attached.portWatcher->PortAccessed(PortAccess{write, port, value});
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

// Takes the interrupt the controller passes on now: the timer's (IRQ 0)
// before the keyboard's (IRQ 1), whose handler is the BIOS's own work, no
// program code. False when the one requested must wait (the timer's, for
// the end of its handler).
[[gnu::noinline]] bool TakeInterrupt() {
    if ((pic.irr & ~pic.imr & kIrq0Mask) && !(pic.isr & kIrq0Mask)) {
        pic.irr &= static_cast<uint8_t>(~kIrq0Mask);
        pic.isr |= kIrq0Mask;
        ++cpu.ticksTaken;
        // INT 08h: flags pushed, interrupts disabled; IRET restores them.
        cpu.interruptFlag = false;
        ++cpu.interruptDepth;
        RunHandlerAt(vectors.table[kTimerVector]);
        --cpu.interruptDepth;
        cpu.interruptFlag = true;
        return true;
    }
    if (pic.irr & ~pic.imr & kIrq1Mask) {
        KeyboardInterrupt();
        return true;
    }
    return false;
}

// An interrupt the controller requests and the flag lets through.
inline bool InterruptRequested() {
    return cpu.interruptFlag && (pic.irr & ~pic.imr & (kIrq0Mask | kIrq1Mask));
}

// Every operation ends here: the check stays small.
inline void TakeInterrupts() {
    while (InterruptRequested() && TakeInterrupt()) {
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

// Spend, inside the port accesses of this unit, which make most operations.
[[gnu::always_inline]] inline void SpendHere(Picos cost) {
    Picos target = cpu.now + cost;
    RunEventsTo(target);
    cpu.now = target;
    TakeInterrupts();
}

// Input status 1. A program waiting for the adapter polls it: it reads,
// finds the value it had, and reads again, nothing else in between. Read
// by read, each of those reads takes its 1 us and changes nothing but the
// clock, up to the first read that sees a different value or during which
// the next event falls due (a frame or retrace start, a timer tick, a
// real-time slice), whose events run and whose interrupts are taken at its
// end, as at the end of any operation. So a read that follows the last
// status read with nothing between them (the clock where that read left
// it, no interrupt waiting) and comes before the port's next change, so
// that it sees what the last one saw, moves the clock at once over the
// reads before that first one, and that one is made as usual: every value,
// event and interrupt comes at the same moment as read by read, without
// the host spinning through the reads. A front end that watches every port
// access sees every read made.
uint8_t StatusRead() {
    if (cpu.now == cpu.statusReadEnd && cpu.now < cpu.statusSameUntil && !attached.portWatcher &&
        !InterruptRequested()) {
        // Read k from now begins at now + k us and ends at now + (k + 1) us.
        const uint64_t toChange = (cpu.statusSameUntil - cpu.now + kIoCost - 1) / kIoCost;
        const uint64_t toEvent = scheduler.next > cpu.now ? (scheduler.next - cpu.now - 1) / kIoCost : 0;
        const uint64_t reads = toChange < toEvent ? toChange : toEvent;
        cpu.now += reads * kIoCost;
        cpu.statusReadsPassed += reads;
    }
    Picos sameUntil;
    const uint8_t value = VgaReadStatus(&sameUntil);
    ObservePort(false, kInputStatus1Port, value);
    SpendHere(kIoCost);
    // Kept as the read ends, after the interrupts taken there: a handler's
    // own status reads do not stand for the last read of the code it broke
    // into.
    cpu.statusReadEnd = cpu.now;
    cpu.statusSameUntil = sameUntil;
    return value;
}

}  // namespace

// --- Machine -----------------------------------------------------------------

void MachineReset(const MachineOptions& options) {
    // A fresh PC in the place of the old one: whatever the old one held
    // (open files included) goes with it.
    machine.~Pc();
    new (&machine) Pc();
    machine.options = options;
    RemoveStaleNewFiles();
    for (auto& v : vectors.table) v = kBiosIretEntry;
    vectors.table[kTimerVector] = kBiosTimerEntry;
    PitReset();
    VgaReset();
    FmReset();
    VgaSetMode3();
    SetRealTime(options.realTime);
}

Picos Now() { return cpu.now; }

void Spend(Picos cost) { SpendHere(cost); }

void IdleUntil(Picos t) { AdvanceTo(t); }

bool InterruptsEnabled() { return cpu.interruptFlag; }

uint32_t TimerTicksTaken() { return cpu.ticksTaken; }
uint32_t BiosTickCount() { return machine.bios.ticks; }

uint64_t StatusReadsPassed() { return cpu.statusReadsPassed; }

void RequestBreak() { machine.keyboard.breakRequested = true; }
bool BreakRequested() { return machine.keyboard.breakRequested; }

void SetFrontEnd(FrontEnd* frontEnd) {
    attached.frontEnd = frontEnd;
    attached.portWatcher = frontEnd && frontEnd->WantsPortAccesses() ? frontEnd : nullptr;
}

// --- The program's run -----------------------------------------------------------

namespace {

// Where a program's end takes the host's thread: back into Run. Between the
// two lie only the program's frames and the DOS services', none of which
// holds anything to clean up.
std::jmp_buf* runExit = nullptr;
ProgramEnd runEnd;

}  // namespace

ProgramEnd Run(void (*program)()) {
    std::jmp_buf back;
    std::jmp_buf* outer = runExit;
    runExit = &back;
    if (setjmp(back) == 0) {
        program();
        runEnd = ProgramEnd{};  // a program that returns ends with code 0
    }
    runExit = outer;
    return runEnd;
}

void EndProgram(const ProgramEnd& end) {
    // A program ends inside Run only. Program code run without it has
    // nothing to go back to: a fault of its caller, which stops the host's
    // thread here (a trap).
    if (!runExit) __builtin_trap();
    runEnd = end;
    std::longjmp(*runExit, 1);
}

void SetRealTime(bool on) {
    machine.realTime = on;
    if (on) scheduler.Schedule(kEventRealTimeSlice, cpu.now + RealTimeSliceLength());
    else scheduler.Cancel(kEventRealTimeSlice);
}

bool RealTime() { return machine.realTime; }

Picos NextRealTimeSlice() { return scheduler.at[kEventRealTimeSlice]; }

Picos MachineOptionsKeyDelay() { return machine.options.keyDelayMs * kPicosPerMs; }

Picos StandardTimerTickTime(uint64_t tick) { return TimeOfCycles(tick * 65536, kPitClock); }

uint64_t ChipSamplesAt(Picos t) { return CyclesAt(t, kSampleClock); }

Picos ChipSampleTime(uint64_t sample) { return TimeOfCycles(sample, kSampleClock); }

}  // namespace pc

// --- Processor operations ------------------------------------------------------

using pc::cpu;
using pc::pic;
using pc::vectors;

uint8_t PortRead(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == kInputStatus1Port) return pc::StatusRead();
    if (port >= kVgaFirstPort && port <= kVgaLastPort) {
        value = pc::VgaPortRead(port);
    } else if (port == kFmIndexPort || port == kFmDataPort) {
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
    pc::SpendHere(pc::kIoCost);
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
    pc::SpendHere(pc::kIoCost);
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
        pc::ProgramEnd fault;
        fault.fault = "too many interrupt entries";
        pc::EndProgram(fault);
    }
    int i = vectors.entryCount++;
    vectors.entries[i] = handler;
    return FarPointer{static_cast<uint16_t>(pc::kProgramEntryBase + 4 * i), pc::kProgramSegment};
}

void ChainToInterrupt(const FarPointer* target) { vectors.chainTarget = target; }
