// The real-mode interrupt vector table and interrupt entry points.
//
// Called by the timer hook: it saves vector 08h, points it at its own
// handler and, on every tick, passes control on to the saved handler.
#pragma once

#include "platform/types.h"

typedef void (*InterruptHandler)();

// Reads vector n (offset word, then segment word) from 0000:n*4.
FarPointer ReadInterruptVector(uint8_t n);

// Writes vector n (offset word, then segment word). The caller masks
// interrupts around it so that no interrupt finds half a vector.
void WriteInterruptVector(uint8_t n, FarPointer address);

// The far address under which the platform enters handler when a hardware
// interrupt arrives through a vector holding that address. The entry saves
// every register it touches and reaches the program's data before calling
// handler; interrupts stay disabled throughout.
FarPointer InterruptEntryAddress(InterruptHandler handler);

// Ends the current interrupt handler by a far jump to target: the handler
// must call this as its last action. The interrupt's return frame is left
// untouched, so the handler at target runs exactly as if the hardware had
// entered it directly, and it is that handler which returns from the
// interrupt.
void ChainToInterrupt(const FarPointer* target);
