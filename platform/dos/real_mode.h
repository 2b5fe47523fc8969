// What the DOS build's platform units share: the assembly entries of
// start.S and the segment access that compiled code needs in real mode.
//
// Compiled code sees one flat 64 KB segment (CS = DS = ES = SS), so a
// pointer is an offset into it. Memory outside it (the interrupt vector
// table, video memory) is reached through FS with an explicit segment
// override; nothing else in the program uses FS.
#pragma once

#include "platform/types.h"
#include "platform/vectors.h"

extern "C" {
// The hardware interrupt entry and its handler slot.
void VrkInterruptEntry();
extern InterruptHandler vrkInterruptHandler;
// Restores the interrupted registers and jumps to target; does not return.
[[noreturn]] void VrkChainInterrupt(const FarPointer* target);

// The Ctrl-C / Ctrl-Break entry (vector 23h) and its handler slot.
void VrkBreakEntry();
extern InterruptHandler vrkBreakHandler;

// Called by the start-up code with the BSS cleared and the stack set.
[[noreturn]] void VrkDosMain();
}

// The program's own segment.
inline uint16_t ProgramSegment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// The 16-bit offset of an object or routine in the program's segment.
inline uint16_t SegmentOffset(const void* address) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(address));
}

// The general registers of a software interrupt call, in and out. They are
// 32 bits wide so that the compiler takes the whole register as changed:
// a service may leave anything in the upper halves.
struct Registers {
    uint32_t ax, bx, cx, dx, si, di;
};

// INT vector with the registers given; DS = ES = the program's segment,
// BP is kept. Returns the carry flag as the service left it.
template <uint8_t kVector>
inline bool CallInterrupt(Registers& r) {
    bool carry;
    asm volatile("int %[vector]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                 : [vector] "i"(kVector)
                 : "memory");
    return carry;
}

// As CallInterrupt, for the services that take an input in BP: r.di goes
// into BP instead of DI (DI is then passed as 0). BP is restored after.
template <uint8_t kVector>
inline bool CallInterruptWithBp(Registers& r) {
    bool carry;
    asm volatile(
        "pushl %%ebp\n\t"
        "movl %%edi, %%ebp\n\t"
        "xorl %%edi, %%edi\n\t"
        "int %[vector]\n\t"
        "popl %%ebp"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
        : [vector] "i"(kVector)
        : "memory");
    return carry;
}

// Word access at segment:offset through FS.
inline uint16_t FarReadWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile(
        "movw %w1, %%fs\n\t"
        "movw %%fs:(%2), %0"
        : "=r"(value)
        : "r"(segment), "r"(static_cast<uint32_t>(offset))
        : "memory");
    return value;
}

inline void FarWriteWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile(
        "movw %w0, %%fs\n\t"
        "movw %w1, %%fs:(%2)"
        :
        : "r"(segment), "r"(value), "r"(static_cast<uint32_t>(offset))
        : "memory");
}
