// Live sound's rate conversion: each output sample is a cubic (Catmull-Rom)
// curve through the four input samples around its moment. The chip's rate
// and the device's lie close together (49.7 kHz to 44.1 or 48 kHz), so what
// this folds back lies above 20 kHz, at a few operations a sample: the
// window plays the tune all the time the program waits.
//
// The stream runs on across calls: splitting the input anywhere gives the
// same output. The output lags the input by two input samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class CubicResampler {
 public:
    // Starts afresh, converting from `from` Hz to `to` Hz (both above 0).
    void Start(uint32_t from, uint32_t to);
    // The most output count more input samples can give.
    size_t MaxOutput(size_t count) const;
    // Converts count samples into out (room for MaxOutput(count)); returns
    // how many it wrote.
    size_t Run(const int16_t* in, size_t count, int16_t* out);

 private:
    uint64_t step_ = 1ull << 32;  // input samples per output sample, 32.32
    uint64_t pos_ = 1ull << 32;   // the next output's moment in history_ + input
    int16_t history_[3] = {};     // the last three input samples
};

}  // namespace host
