#include "frontends/audio_queue.h"

#include <algorithm>

namespace frontend {
namespace {

// Running dry, the last sample fades instead of stopping dead.
constexpr float kFadePerSample = 0.995f;

}  // namespace

void RateControl::Reset(uint32_t rate, size_t target) {
    *this = RateControl();
    rate_ = rate;
    target_ = target;
    windowLength_ = static_cast<size_t>(rate) * kWindowMs / 1000;
    cutAbove_ = static_cast<size_t>(rate) * kCutAboveMs / 1000;
    startReserve_ = static_cast<size_t>(rate) * kStartReserveMs / 1000;
}

void RateControl::Interrupted() { skipNext_ = true; }

size_t RateControl::Observe(size_t level, size_t count) {
    if (count == 0) return 0;
    if (skipNext_) {
        skipNext_ = false;
        return 0;
    }
    // The window: the pieces of the last windowLength_ samples, this one
    // among them.
    while (windowPieces_ > 0 &&
           (windowPieces_ == kWindowPieces || windowCount_ - window_[windowFirst_].count >= windowLength_)) {
        windowCount_ -= window_[windowFirst_].count;
        windowFirst_ = (windowFirst_ + 1) % kWindowPieces;
        --windowPieces_;
    }
    window_[(windowFirst_ + windowPieces_++) % kWindowPieces] = Piece{level, count};
    windowCount_ += count;
    size_t levels[kWindowPieces];
    for (size_t i = 0; i < windowPieces_; ++i) levels[i] = window_[(windowFirst_ + i) % kWindowPieces].level;
    const size_t least = *std::min_element(levels, levels + windowPieces_);
    const size_t second = windowPieces_ > 1 ? 1 : 0;
    std::nth_element(levels, levels + second, levels + windowPieces_);
    size_t low = levels[second];
    size_t cut = 0;
    if (windowCount_ >= windowLength_ && least > target_ + cutAbove_) {
        cut = least - target_;
        low = target_;
        windowFirst_ = 0;
        windowPieces_ = 1;
        window_[0] = Piece{level - cut, count};
        windowCount_ = count;
    }
    const double dt = static_cast<double>(count) / rate_;  // seconds of sound since the last look
    if (!primed_ || cut) {
        smoothed_ = static_cast<double>(low);
        primed_ = true;
    } else {
        smoothed_ += std::min(1.0, dt * 1000 / kSmoothingMs) * (static_cast<double>(low) - smoothed_);
    }
    // Above the target the device is slow against the PC: fewer samples
    // per source sample; below it, more.
    const bool learning = heard_ < kLearningSeconds;
    heard_ += dt;
    const double distance = (smoothed_ - static_cast<double>(target_)) / rate_;
    const double integral = integral_ - (learning ? kIntegralLearning : kIntegral) * distance * dt;
    const double wanted = integral - (learning ? kProportionalLearning : kProportional) * distance;
    const double slew = kMostSlewPerSecond * dt;
    adjust_ = std::clamp(std::clamp(wanted, -kMostAdjust, kMostAdjust), adjust_ - slew, adjust_ + slew);
    // The integral stops growing while the adjustment is held back, so it
    // does not overshoot when the level comes back.
    if (wanted == adjust_ || (wanted > adjust_) == (integral < integral_)) integral_ = integral;
    if (seen_.looks++ == 0) seen_.adjustLeast = seen_.adjustMost = adjust_;
    seen_.least = std::min(seen_.least, level);
    seen_.most = std::max(seen_.most, level);
    seen_.sum += static_cast<double>(level);
    seen_.adjustLeast = std::min(seen_.adjustLeast, adjust_);
    seen_.adjustMost = std::max(seen_.adjustMost, adjust_);
    return cut;
}

RateControl::Seen RateControl::TakeSeen() {
    const Seen seen = seen_;
    seen_ = Seen();
    return seen;
}

void AudioQueue::Reset(uint32_t rate, size_t target, size_t most, size_t take) {
    *this = AudioQueue();
    control_.Reset(rate, target);
    startLevel_ = control_.StartLevel() + take;
    most_ = std::max(most, startLevel_ + 1);
    data_.assign(most_, 0);
}

// The oldest count samples go; the device's next samples blend from where
// the stream stood into where it goes on.
void AudioQueue::Cut(size_t count) {
    const size_t cap = data_.size();
    const size_t blend = std::min<size_t>(kBlendSamples, size_ - count);
    for (size_t i = 0; i < blend; ++i) {
        const float w = static_cast<float>(i + 1) / static_cast<float>(blend + 1);
        int16_t& to = data_[(read_ + count + i) % cap];
        const float from = data_[(read_ + i) % cap];
        to = static_cast<int16_t>(from * (1 - w) + to * w);
    }
    read_ = (read_ + count) % cap;
    size_ -= count;
    dropped_ += count;
    ++cuts_;
}

void AudioQueue::Put(const int16_t* samples, size_t count) {
    if (data_.empty() || count == 0) return;
    const size_t cap = data_.size();
    size_t write = (read_ + size_) % cap;
    if (!started_) {
        // The first sound was made before the two clocks met (its slice was
        // run before the pacer's first wait), so it all counts as late:
        // silence ahead of it brings the level at the next piece to the
        // start level; the control looks from that piece on.
        // (Later, sound after running dry needs none: the catch-up that
        // follows a stall is ahead by what the device missed.)
        const size_t pad = startLevel_ > size_ + count ? startLevel_ - size_ - count : 0;
        for (size_t i = 0; i < pad; ++i) {
            data_[write] = 0;
            write = write + 1 == cap ? 0 : write + 1;
        }
        size_ += pad;
        padded_ += pad;
        started_ = true;
        starved_ = false;
    } else {
        if (starved_) {  // coming back: blend in from where the fade stands
            starved_ = false;
            blend_ = kBlendSamples;
            blendFrom_ = last_;
            control_.Interrupted();
        }
        const size_t cut = control_.Observe(size_, count);
        if (cut) Cut(cut);
    }
    if (count > most_) {  // more than may ever wait: the newest
        dropped_ += count - most_;
        samples += count - most_;
        count = most_;
    }
    if (size_ + count > most_) {
        const size_t over = size_ + count - most_;
        read_ = (read_ + over) % cap;
        size_ -= over;
        dropped_ += over;
        ++cuts_;
    }
    write = (read_ + size_) % cap;
    for (size_t i = 0; i < count; ++i) {
        float v = samples[i];
        if (blend_ > 0) {
            const float w = static_cast<float>(blend_) / kBlendSamples;
            v = v * (1 - w) + blendFrom_ * w;
            --blend_;
        }
        data_[write] = static_cast<int16_t>(v);
        write = write + 1 == cap ? 0 : write + 1;
    }
    size_ += count;
}

void AudioQueue::Take(int16_t* out, size_t count) {
    const size_t cap = data_.size();
    for (size_t i = 0; i < count; ++i) {
        float v;
        if (size_ > 0) {
            v = data_[read_];
            read_ = read_ + 1 == cap ? 0 : read_ + 1;
            --size_;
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
