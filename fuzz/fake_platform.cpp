// See fake_platform.h.
#include "fuzz/fake_platform.h"

#include "platform/cpu.h"
#include "platform/vectors.h"

namespace {

// Reset clears the log, the chain record and the interrupt flag, but leaves vectors and entries
// alone, so addresses handed out earlier still resolve after it.
struct FakeState {
    bool logging = false;
    bool interrupts = true;
    std::vector<fake::Event> log;
    FarPointer vectors[256] = {};
    InterruptHandler entries[16] = {};
    int entryCount = 0;
    uint32_t chainCount = 0;
    FarPointer lastChain = {0, 0};
};

FakeState& State() {
    static FakeState state;
    return state;
}

// Drops the event unless Reset turned logging on; callers change the state themselves, so vectors
// and the interrupt flag stay right either way.
void Record(fake::Op op, uint16_t port, uint16_t value, uint16_t segment = 0) {
    if (State().logging) State().log.push_back({op, port, value, segment});
}

constexpr uint16_t kEntrySegment = 0x1234;

}  // namespace

namespace fake {

void Reset(bool logging) {
    FakeState& s = State();
    s.logging = logging;
    s.interrupts = true;
    s.log.clear();
    s.chainCount = 0;
    s.lastChain = FarPointer{0, 0};
}

// A reference to the live log: later calls add to it and Reset empties it, so copy it to keep it.
const std::vector<Event>& Log() { return State().log; }
bool InterruptsEnabled() { return State().interrupts; }
FarPointer Vector(uint8_t n) { return State().vectors[n]; }
void SetVector(uint8_t n, FarPointer address) { State().vectors[n] = address; }

// Undoes InterruptEntryAddress: with three entries, 1234:0008 gives entry 2, while offset 6 (not a
// multiple of 4) and offset 12 (past the last) give null.
InterruptHandler HandlerAt(FarPointer address) {
    if (address.segment != kEntrySegment) return nullptr;
    int i = address.offset / 4;
    if (address.offset % 4 != 0 || i >= State().entryCount) return nullptr;
    return State().entries[i];
}

uint32_t ChainCount() { return State().chainCount; }
FarPointer LastChainTarget() { return State().lastChain; }

}  // namespace fake

uint8_t PortRead(uint16_t port) {
    Record(fake::Op::kPortRead, port, 0);
    return 0;
}

void PortWrite(uint16_t port, uint8_t value) { Record(fake::Op::kPortWrite, port, value); }

void InterruptsOff() {
    State().interrupts = false;
    Record(fake::Op::kInterruptsOff, 0, 0);
}

void InterruptsOn() {
    State().interrupts = true;
    Record(fake::Op::kInterruptsOn, 0, 0);
}

FarPointer ReadInterruptVector(uint8_t n) {
    FarPointer v = State().vectors[n];
    Record(fake::Op::kReadVector, n, v.offset, v.segment);
    return v;
}

void WriteInterruptVector(uint8_t n, FarPointer address) {
    State().vectors[n] = address;
    Record(fake::Op::kWriteVector, n, address.offset, address.segment);
}

// A handler seen before gets its old address back, so addresses can be compared; a new one takes
// the next slot, four bytes on.
FarPointer InterruptEntryAddress(InterruptHandler handler) {
    FakeState& s = State();
    for (int i = 0; i < s.entryCount; ++i) {
        if (s.entries[i] == handler) {
            return FarPointer{static_cast<uint16_t>(4 * i), kEntrySegment};
        }
    }
    s.entries[s.entryCount] = handler;
    return FarPointer{static_cast<uint16_t>(4 * s.entryCount++), kEntrySegment};
}

// Only notes the target, by value, and returns; nothing is called through it.
void ChainToInterrupt(const FarPointer* target) {
    State().chainCount++;
    State().lastChain = *target;
    Record(fake::Op::kChain, 0, target->offset, target->segment);
}
