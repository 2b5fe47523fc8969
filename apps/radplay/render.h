// radplay's two ways of making sound from a module: live through the host's
// audio output, and rendered into a WAV file. Both run the player from the
// emulated PC's timer interrupt through the timer hook, as the program does.
#pragma once

#include <cstdint>
#include <string>

namespace radplay {

// Plays module (a 65,536-byte buffer) in real time until Ctrl-C, showing
// the order position, pattern, line and time on one line. Returns the exit
// status.
int PlayLive(const uint8_t* module);

// Renders seconds of module into a mono 16-bit WAV file at rate samples per
// second (0: the chip's own rate). Returns the exit status.
int RenderWav(const uint8_t* module, const std::string& path, uint32_t seconds, uint32_t rate);

}  // namespace radplay
