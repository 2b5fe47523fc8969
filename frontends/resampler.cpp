/*
 * Cubic interpolation that carries on across blocks: Process appends its input to held_, steps
 * position_ through it, then drops what no later output needs. Reset comes first.
 */
#include "frontends/resampler.h"

#include <algorithm>
#include <cmath>

namespace frontend {

void Resampler::Reset(double fromRate, double toRate) {
    step_ = fromRate / toRate;
    // Index 1, since the curve reads one sample behind the position; that sample is the silence
    // below.
    position_ = 1;
    held_.assign(1, 0.0f);  // the sample before the first: silence
}

void Resampler::Process(const int16_t* samples, size_t count, double adjust, std::vector<int16_t>* out) {
    held_.insert(held_.end(), samples, samples + count);
    const double step = step_ / adjust;
    // Catmull-Rom through the four samples around each output position.
    for (;;) {
        const size_t i = static_cast<size_t>(position_);
        if (i + 2 >= held_.size()) break;
        const float t = static_cast<float>(position_ - static_cast<double>(i));
        const float a = held_[i - 1], b = held_[i], c = held_[i + 1], d = held_[i + 2];
        const float v = b + 0.5f * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
        out->push_back(static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f))));
        position_ += step;
    }
    // Keeps one sample before the position, which returns to between 1 and 2.
    const size_t first = static_cast<size_t>(position_) - 1;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(first));
    position_ -= static_cast<double>(first);
}

}  // namespace frontend
