// Mono 16-bit sound from one rate to another by cubic interpolation, at a
// ratio that may move a little from one block to the next (the live
// sound's rate control, frontends/audio_queue.h). The two rates lie close
// together (the chip's 49.7 kHz to a device's 44.1 or 48 kHz): what the
// interpolation folds back lies above 20 kHz.
//
// Recordings at another rate go through libsoxr (frontends/sound_output.cpp).
// Its variable-rate mode could serve here too, but it holds some 4.8 ms of
// sound inside its filter, which adds to the time from a key to its sound
// and leaves less in the device's queue to ride out a stall, and it costs
// the window about one point of a core more while it waits at the title,
// the menu or the form (about 2.2 % against 1.2 %); the cubic holds two
// source samples and costs next to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frontend {

class Resampler {
 public:
    void Reset(double fromRate, double toRate);
    // Appends to out what count samples give at the nominal ratio times
    // adjust (more output for adjust above 1). The output lags the input
    // by two source samples, which wait for their neighbours.
    void Process(const int16_t* samples, size_t count, double adjust, std::vector<int16_t>* out);

 private:
    double step_ = 1;          // source samples per output sample, nominal
    double position_ = 1;      // of the next output, in held_
    std::vector<float> held_;  // the source samples still needed
};

}  // namespace frontend
