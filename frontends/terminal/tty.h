// The terminal itself for the terminal front end: raw input, the alternate
// screen, its size, writing without waiting, and putting everything back
// however the process ends or stops.
//
// Enter switches the terminal to raw input (no echo, no line editing, no
// signals from keys: Ctrl-C arrives as a byte; what was typed before stays
// to be read) and sends what the terminal's codes (codes.h) have of: the
// alternate screen, keypad mode (the keypad's Enter a key of its own),
// autowrap off, the cursor hidden, bracketed paste, the line-drawing set
// enabled. Whatever the process prints on standard error meanwhile, where
// that is the terminal too (a host library's message), is held back: the
// picture is the terminal's alone. Nothing is to be printed on standard
// output meanwhile. Leave restores modes, cursor, colours and the normal
// screen, then prints the held text.
//
// Leave runs at process exit, and before the process dies of a crash
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) or of
// any other catchable signal that ends a process and that no one else
// handles (SIGSTKFLT, SIGPWR, SIGIO, the real-time signals), which then
// keep their default; the stop signals (SIGINT, SIGTERM, SIGHUP and the
// others of frontends/process_setup.h) call the break callback given to
// Enter, so that the run ends the orderly way. SIGTSTP asks the front end
// to stop (TerminalTakeStopRequest, then TerminalStop); after SIGCONT
// TerminalTakeContinued is true once and the picture is drawn anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/terminal/codes.h"

namespace term {

// Standard input and output are both a terminal.
bool TerminalAvailable();

// Called from a signal handler: must be async-signal-safe.
typedef void (*BreakCallback)();

bool TerminalEnter(const Codes& codes, BreakCallback onBreak, std::string* error);
// Idempotent and async-signal-safe.
void TerminalLeave();
bool TerminalActive();

// SIGTSTP came: true once.
bool TerminalTakeStopRequest();
// Restores the terminal and stops the process (as SIGTSTP does by
// default); once it is continued, takes the terminal over again.
void TerminalStop();
// SIGCONT came: true once. The terminal's modes are set again (a shell may
// have changed them while the process stood).
bool TerminalTakeContinued();

// The terminal's size in cells; false when it cannot be had.
bool TerminalSize(int* columns, int* rows);

// Writes as much of data as the terminal takes at once: the number of
// bytes, 0 when it takes none now, -1 when it is gone.
long TerminalWriteSome(const char* data, size_t size);
// Writes all of bytes, waiting for the terminal up to two seconds in all.
void TerminalWrite(const std::string& bytes);

// Waits up to timeoutNs nanoseconds (negative: no limit) for input, or
// with forWrite also for room to write (then *writable tells), and reads
// what input is there. Returns the number of bytes read; 0 on timeout, an
// interrupting signal or room to write; -1 when input has ended (the
// terminal is gone).
long TerminalRead(uint8_t* buffer, size_t size, int64_t timeoutNs, bool forWrite = false,
                  bool* writable = nullptr);

// The bytes that put a terminal of these codes back.
std::string TerminalRestoreSequence(const Codes& codes);

}  // namespace term
