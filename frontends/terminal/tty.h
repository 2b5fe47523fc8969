// The terminal itself for the terminal front end: raw input, the alternate
// screen, its size, and putting everything back however the process ends.
//
// Enter switches the terminal to raw input (no echo, no line editing, no
// signals from keys: Ctrl-C arrives as a byte; what was typed before stays
// to be read) with bracketed paste, and to the alternate screen with
// autowrap off. Whatever the process prints on standard error meanwhile,
// where that is the terminal too (a host library's message), is held back:
// the picture is the terminal's alone. Nothing is to be printed on standard
// output meanwhile. Leave restores modes, cursor, colours and the normal
// screen, then prints the held text. Leave runs at process exit, and before
// the process dies of a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS), which then keeps its default; the stop signals
// (SIGINT, SIGTERM, SIGHUP and the others of frontends/process_setup.h) call
// the break callback given to Enter, so that the run ends the orderly way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace term {

// Standard input and output are both a terminal.
bool TerminalAvailable();

// Called from a signal handler: must be async-signal-safe.
typedef void (*BreakCallback)();

bool TerminalEnter(BreakCallback onBreak, std::string* error);
// Idempotent and async-signal-safe.
void TerminalLeave();
bool TerminalActive();

// The terminal's size in cells; false when it cannot be had.
bool TerminalSize(int* columns, int* rows);
// True once after each change of the terminal's size (SIGWINCH).
bool TerminalTakeResized();

// Writes all of bytes to the terminal (one write unless the terminal takes
// less at a time). Errors (a terminal that went away) are ignored.
void TerminalWrite(const std::string& bytes);

// Waits up to timeoutNs nanoseconds (negative: no limit) for input and
// reads what is there. Returns the number of bytes read; 0 on timeout or an
// interrupting signal, -1 when input has ended (the terminal is gone).
long TerminalRead(uint8_t* buffer, size_t size, int64_t timeoutNs);

// The bytes that put the terminal back (as TERM says it is).
const char* TerminalRestoreSequence();

}  // namespace term
