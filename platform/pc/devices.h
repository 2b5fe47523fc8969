// The emulated PC's devices and services as the machine core and each
// other drive them. Internal to platform/pc: the program reaches them only
// through port I/O and the BIOS and DOS services, a front end only through
// machine.h and front_end.h.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace pc {

// --- Adapter (vga.cpp) ----------------------------------------------------
void VgaReset();
void VgaSetMode3();
// A read of input status 1 now; sameUntil is set to the first moment at
// which it reads differently. Every other port of the adapter:
// VgaPortRead.
uint8_t VgaReadStatus(Picos* sameUntil);
uint8_t VgaPortRead(uint16_t port);
void VgaPortWrite(uint16_t port, uint8_t value);
void VgaWriteCell(uint16_t index, uint16_t cell);
void VgaLoadFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph, uint8_t block);
void VgaSetCursorShapeRegisters(uint8_t start, uint8_t end);
void VgaSetCursorLocation(uint16_t cell);
// The adapter's scheduled events: a frame begins (the preset row scan is
// latched), a vertical retrace begins (the start address is latched).
void VgaFrameStart();
void VgaRetraceStart();

// --- Timer (pit.cpp) ------------------------------------------------------
void PitReset();
// Channel 0's scheduled event: its count ran out, IRQ 0 is raised.
void PitTerminalCount();
uint8_t PitRead(uint8_t channel);
void PitWrite(uint16_t port, uint8_t value);
// Rate of PIT channel 2 as a square wave, 0 when its gate or the speaker is
// off; read by the sound mixer.
uint32_t SpeakerFrequencyMilliHz();

// --- FM chip and sound (fm_device.cpp) ------------------------------------
void FmReset();
uint8_t FmPortRead(uint16_t port);
void FmPortWrite(uint16_t port, uint8_t value);
void SoundRunTo(Picos now);

// --- DOS files (dos_files.cpp) -------------------------------------------
// Removes what runs that were killed left of their new files in the current
// directory: their hidden names, where the process is gone, the file is
// this user's and nobody holds it locked. Called at power-on.
void RemoveStaleNewFiles();

// --- Keyboard (keyboard.cpp) ------------------------------------------------
// While host keys wait in the queue and the type-ahead buffer has room, the
// keyboard requests its interrupt (IRQ 1 at the interrupt controller).
// Taking it hands the waiting keys on into the buffer while it has room,
// if interrupts are enabled and the line unmasked, and withdraws the
// request once the queue is empty or the buffer full. Called by the machine
// core as it takes interrupts, and by the key wait.
void KeyboardInterrupt();

// Waits for the next keystroke, letting time pass with interrupts served.
// Returns false on a break: the window was closed, Ctrl-C or SIGTERM came,
// or a headless script ran out of keys.
bool KeyboardWait(Keystroke* key);

// Called by the DOS keyboard services (08h, 0Ah) as they begin, before
// anything is read: tells the front end (FrontEnd::KeyboardService).
void NotifyKeyboardService();

// --- BIOS data (video_bios.cpp) -------------------------------------------
// Teletype output (INT 10h function 0Eh) on page 0: CR, LF, BS, BEL, text.
void BiosTeletype(uint8_t ch);
// Character output as DOS uses it for echo: writes the character only (the
// cell keeps its attribute) at the cursor and moves the cursor right.
void BiosWriteCharAtCursor(uint8_t ch);

// --- DOS (dos_services.cpp) -------------------------------------------------
// The break handler the program set with DosSetBreakHandler, called by the
// keyboard services on a break; the program then ends with code 0 (at once,
// without a handler, or should the handler return).
[[noreturn]] void RunBreakHandler();

// --- The program's end (machine.cpp) ------------------------------------------
// Ends the program that Run started: Run returns end.
[[noreturn]] void EndProgram(const ProgramEnd& end);

// --- Real time (machine.cpp) ----------------------------------------------
// The virtual time that passes before each scripted keystroke.
Picos MachineOptionsKeyDelay();
bool RealTime();
// When the next real-time slice comes (the largest time when none is
// due): the front end delivers host keys there.
Picos NextRealTimeSlice();

}  // namespace pc
