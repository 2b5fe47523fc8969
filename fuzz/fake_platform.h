// A stand-in for the processor and vector-table services, for builds of the
// player that run without the emulated PC (the fuzzer and the port-level
// tests). Port reads return 0; every operation is appended to a log that
// can be switched off.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "platform/vectors.h"

namespace fake {

enum class Op : uint8_t {
    kPortRead,
    kPortWrite,
    kInterruptsOff,
    kInterruptsOn,
    kReadVector,
    kWriteVector,
    kChain,
};

struct Event {
    Op op;
    uint16_t port;     // port, or vector number
    uint16_t value;    // value written, or vector offset
    uint16_t segment;  // vector segment

    bool operator==(const Event&) const = default;
};

// Clears the log and the chain count and sets the interrupt flag; logging
// says whether operations are logged from now on. The vector table stays.
void Reset(bool logging);
const std::vector<Event>& Log();
bool InterruptsEnabled();
FarPointer Vector(uint8_t n);
void SetVector(uint8_t n, FarPointer address);
// The handler InterruptEntryAddress handed out for address, or null.
InterruptHandler HandlerAt(FarPointer address);
// Number of ChainToInterrupt calls and the target of the last one.
uint32_t ChainCount();
FarPointer LastChainTarget();

}  // namespace fake
