#include "frontends/cubic_resampler.h"

namespace host {
namespace {

constexpr int kHistory = 3;

}  // namespace

void CubicResampler::Start(uint32_t from, uint32_t to) {
    step_ = ((static_cast<uint64_t>(from) << 32) + to / 2) / to;
    pos_ = 1ull << 32;  // the first output stands on the second sample
    for (int16_t& h : history_) h = 0;
}

size_t CubicResampler::MaxOutput(size_t count) const {
    return static_cast<size_t>(((static_cast<uint64_t>(count) + kHistory) << 32) / step_) + 1;
}

size_t CubicResampler::Run(const int16_t* in, size_t count, int16_t* out) {
    // The stream is history_ followed by in; sample i of it:
    auto at = [&](uint64_t i) -> float {
        return i < kHistory ? history_[i] : in[i - kHistory];
    };
    const uint64_t length = count + kHistory;
    size_t made = 0;
    for (;;) {
        const uint64_t i = pos_ >> 32;
        if (i + 2 >= length) break;
        const float f = static_cast<float>(pos_ & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
        const float a = at(i - 1), b = at(i), c = at(i + 1), d = at(i + 2);
        float v = b + 0.5f * f * (c - a + f * (2 * a - 5 * b + 4 * c - d + f * (3 * (b - c) + d - a)));
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        out[made++] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
        pos_ += step_;
    }
    // Keep the last three samples; the next call's stream starts with them.
    int16_t last[kHistory];
    for (int k = 0; k < kHistory; ++k) last[k] = static_cast<int16_t>(at(length - kHistory + k));
    for (int k = 0; k < kHistory; ++k) history_[k] = last[k];
    pos_ -= static_cast<uint64_t>(count) << 32;
    return made;
}

}  // namespace host
