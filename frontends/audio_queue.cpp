#include "frontends/audio_queue.h"

#include <algorithm>

namespace frontend {
namespace {

// A jump in the stream (a drop, or sound coming back after running dry) is
// blended over this many samples; running dry, the last sample fades.
constexpr int kBlendSamples = 96;
constexpr float kFadePerSample = 0.995f;

}  // namespace

void AudioQueue::Reset(uint32_t rate, size_t most) {
    *this = AudioQueue();
    most_ = std::max<size_t>(most, 1);
    data_.assign(most_, 0);
    standing_ = static_cast<size_t>(rate) * kStandingMs / 1000;
    lookEvery_ = static_cast<size_t>(rate) * kLookEveryMs / 1000;
}

void AudioQueue::Drop(size_t count) {
    read_ = (read_ + count) % data_.size();
    size_ -= count;
    dropped_ += count;
    blend_ = kBlendSamples;
    blendFrom_ = last_;
}

void AudioQueue::Put(const int16_t* samples, size_t count) {
    if (data_.empty() || count == 0) return;
    // What waits as new sound comes is what the device has not taken: its
    // least over a look is the part that stands.
    least_ = std::min(least_, size_);
    putSinceLook_ += count;
    if (putSinceLook_ >= lookEvery_) {
        if (least_ > standing_) Drop(least_ - standing_);
        least_ = SIZE_MAX;
        putSinceLook_ = 0;
    }
    if (count > most_) {  // more than may ever wait: the newest
        samples += count - most_;
        count = most_;
    }
    if (size_ + count > most_) Drop(size_ + count - most_);
    const size_t cap = data_.size();
    size_t write = (read_ + size_) % cap;
    for (size_t i = 0; i < count; ++i) {
        data_[write] = samples[i];
        write = write + 1 == cap ? 0 : write + 1;
    }
    size_ += count;
}

void AudioQueue::Take(int16_t* out, size_t count) {
    const size_t cap = data_.size();
    for (size_t i = 0; i < count; ++i) {
        float v;
        if (size_ > 0) {
            if (starved_) {  // coming back: blend in from where the fade stands
                starved_ = false;
                blend_ = kBlendSamples;
                blendFrom_ = last_;
            }
            v = data_[read_];
            read_ = read_ + 1 == cap ? 0 : read_ + 1;
            --size_;
            if (blend_ > 0) {
                const float w = static_cast<float>(blend_) / kBlendSamples;
                v = v * (1 - w) + blendFrom_ * w;
                --blend_;
            }
        } else {
            if (!starved_) ++underruns_;
            starved_ = true;  // silence, reached smoothly
            v = last_ * kFadePerSample;
        }
        last_ = v;
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
}

}  // namespace frontend
