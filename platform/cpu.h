// The processor's own services: port I/O and the interrupt flag.
//
// Called by the display effects (adapter registers), the music player (FM
// chip, timer) and the timer hook. On the emulated PC a pending hardware
// interrupt is taken only between two of these operations, and only while
// interrupts are enabled, as a CPU takes one between instructions.
#pragma once

#include "platform/types.h"

// IN AL, DX: read one byte from an I/O port.
uint8_t PortRead(uint16_t port);

// OUT DX, AL: write one byte to an I/O port.
void PortWrite(uint16_t port, uint8_t value);

// CLI: hold off maskable interrupts until InterruptsOn.
void InterruptsOff();

// STI: allow maskable interrupts again; one that was held is taken at once.
void InterruptsOn();
