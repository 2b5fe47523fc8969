// radplay's traces on standard output: every FM register write, or what
// plays where, line by line.
#pragma once

#include <cstdint>

#include "apps/radplay/song.h"

namespace radplay {

// "T RR VV" for every register write of ticks player ticks (T the tick, 0
// the set-up; register and value in hex). Returns the exit status.
int TraceRegisters(const uint8_t* module, uint64_t ticks);

// One line per played line:
//   TICK ORDER PATTERN LINE | NOTE INS CMD | ... (channels 1-9)
// for the song's pass and loops more times round its loop, or, where ticks
// is given (not ~0), the lines that start within that many ticks.
int TraceLines(const uint8_t* module, const radsong::Song& song, uint64_t loops, uint64_t ticks);

}  // namespace radplay
