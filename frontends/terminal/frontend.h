// The terminal front end: the emulated PC's picture in the terminal that
// started the program, keys from it, sound through the audio device as in
// the window. Used where there is no display, or by choice (--terminal).
#pragma once

#include <string>

namespace term {

// Takes over the terminal (raw keys, alternate screen); false with a
// reason where standard input and output are not a terminal. Called after
// the machine is reset, before the program runs. The terminal is restored
// however the process ends.
bool FrontEndOpen(std::string* error);

// The machine's real-time work, every few milliseconds of wall time: keys
// in, the picture out (at most once a displayed frame, 70 a second).
void FrontEndPump();

}  // namespace term
