// Fixed-width integers and the few machine-level types shared by the
// program and the platform layer. Nothing here depends on the host.
#pragma once

#include <stdint.h>

// One text-mode cell: character code in the low byte, attribute in the high.
typedef uint16_t Cell;

// A real-mode far pointer as the interrupt vector table stores it:
// offset word first, then segment word.
struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};
