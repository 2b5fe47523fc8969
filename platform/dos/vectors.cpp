// The interrupt vector table at 0000:0000 and the hardware interrupt entry.
#include "platform/vectors.h"

#include "platform/dos/real_mode.h"

FarPointer ReadInterruptVector(uint8_t n) {
    const uint16_t at = static_cast<uint16_t>(n * 4u);
    FarPointer address;
    address.offset = FarReadWord(0, at);
    address.segment = FarReadWord(0, static_cast<uint16_t>(at + 2u));
    return address;
}

void WriteInterruptVector(uint8_t n, FarPointer address) {
    const uint16_t at = static_cast<uint16_t>(n * 4u);
    FarWriteWord(0, at, address.offset);
    FarWriteWord(0, static_cast<uint16_t>(at + 2u), address.segment);
}

// There is one entry: it calls the handler given last. The program hooks a
// single hardware interrupt, the system timer.
FarPointer InterruptEntryAddress(InterruptHandler handler) {
    vrkInterruptHandler = handler;
    FarPointer address;
    address.offset = SegmentOffset(reinterpret_cast<const void*>(&VrkInterruptEntry));
    address.segment = ProgramSegment();
    return address;
}

void ChainToInterrupt(const FarPointer* target) { VrkChainInterrupt(target); }
