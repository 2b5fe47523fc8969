// Port I/O and the interrupt flag, as the processor's own instructions.
#include "platform/cpu.h"

uint8_t PortRead(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void PortWrite(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

void InterruptsOff() { asm volatile("cli" : : : "memory"); }

void InterruptsOn() { asm volatile("sti" : : : "memory"); }
