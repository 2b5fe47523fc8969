// The sound waiting between the emulated PC and the audio device, and the
// control that keeps it at a steady level.
//
// Two clocks meet here. The PC's virtual time follows the wall clock, and
// its sound comes a real-time slice at a time, ahead of its moment; the
// device takes a buffer at a time by its own sample clock, which runs a
// little fast or slow against the wall clock (a few hundredths of a
// percent on most hardware, up to half a percent on some). Neither side
// may give way by cutting or repeating samples: a cut is a skip in the
// tune. Instead the sound is resampled at a ratio that the control nudges
// by at most kMostAdjust (half a percent, some eight cents, and only as
// fast as the clocks part, so nobody hears it) until the level the queue
// holds as new sound comes stays at its target.
//
// The level is looked at just before each new piece comes: then the
// slice's swing is out of it, and what remains is the margin the device
// has against a late slice. Where the device takes its buffer (or a burst
// of them) falls between two slices differs from slice to slice, so the
// margin is the least level of a window of the last kWindowMs of sound, as
// it comes again (the second least: the device's rhythm brings its low
// point back several times a window, while a single slice that came late,
// a window being rebuilt, says nothing of the clocks). That is what the
// control holds at the target, whatever the device's rhythm. It is smoothed over kSmoothingMs, and the
// adjustment is a proportional and an integral term of its distance from the target (the integral term learns
// the two clocks' steady difference, the proportional one brings the level back); the adjustment moves no
// faster than kMostSlewPerSecond.
//
// Only a real stall (the process stopped, the host busy for longer than
// the queue can bridge) cuts: when the whole window stands more than
// kCutAboveMs above the target, that surplus goes at once, blended over
// kBlendSamples, and only then. (The catch-up after a stall comes at
// once, so the window it falls in still holds the low level from before:
// the cut comes one window later, once.) The very first sound gets
// silence ahead of it, up to the target and a small reserve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frontend {

class RateControl {
 public:
    // rate: the device's samples a second; target: the least level to
    // hold, in device samples, just before new sound comes.
    void Reset(uint32_t rate, size_t target);
    // New sound of `count` samples comes while `level` still wait (the
    // level before it). Returns how many of the waiting samples to cut:
    // zero but after a stall.
    size_t Observe(size_t level, size_t count);
    // The sound ran dry: the level as the next piece comes is that of the
    // gap, not of the stream, and is not looked at.
    void Interrupted();
    // The factor on the nominal ratio of device samples to source samples
    // for the sound to come: within 1 +- kMostAdjust.
    double Adjust() const { return 1.0 + adjust_; }
    size_t Target() const { return target_; }
    // What the first sound should find ahead of it: the target and a
    // reserve for a device whose clock runs apart from the PC's until the
    // control has learnt by how much (the control takes it back later).
    size_t StartLevel() const { return target_ + startReserve_; }

    // The levels seen and the adjustments made since the last call, for
    // logs.
    struct Seen {
        size_t least = SIZE_MAX, most = 0;
        double sum = 0;
        uint64_t looks = 0;
        double adjustLeast = 0, adjustMost = 0;
    };
    Seen TakeSeen();

    static constexpr double kMostAdjust = 0.005;
    // The adjustment moves by at most this much a second: the pitch never
    // wobbles, even where the level jumps (after a gap, a cut, at the start).
    static constexpr double kMostSlewPerSecond = 0.01;
    static constexpr uint32_t kSmoothingMs = 300;
    // The terms: per second of the level's distance from the target, and
    // per second squared of its integral. While the control learns the
    // clocks' difference (the first kLearningSeconds of sound) they place
    // the loop's two poles together at 0.5 per second, critically damped:
    // a device 0.3 % off is followed within seconds. Then they are a
    // quarter and a sixteenth of that (the poles at 0.125 per second), so
    // that a level that dips now and then (a slice late, a window being
    // rebuilt) or a surplus left by a hiccup moves the pitch by no more
    // than a few hundredths of a percent for a while.
    static constexpr double kLearningSeconds = 8;
    static constexpr double kProportionalLearning = 1.0;
    static constexpr double kIntegralLearning = 0.25;
    static constexpr double kProportional = 0.25;
    static constexpr double kIntegral = 0.015625;
    static constexpr uint32_t kWindowMs = 400;
    static constexpr uint32_t kStartReserveMs = 3;
    static constexpr uint32_t kCutAboveMs = 40;

 private:
    double rate_ = 48000;
    size_t target_ = 0;
    bool primed_ = false;
    bool skipNext_ = false;
    double smoothed_ = 0;  // the level, smoothed, in samples
    double heard_ = 0;     // seconds of sound looked at
    double integral_ = 0;  // the integral term, as an adjustment
    double adjust_ = 0;
    size_t windowLength_ = 0, cutAbove_ = 0, startReserve_ = 0;
    // The levels seen as the last pieces came, with the pieces' lengths:
    // a ring of at most kWindowPieces, covering windowLength_ once full.
    static constexpr size_t kWindowPieces = 64;
    struct Piece {
        size_t level, count;
    };
    Piece window_[kWindowPieces] = {};
    size_t windowFirst_ = 0, windowPieces_ = 0, windowCount_ = 0;
    Seen seen_;
};

// A jump in the stream (a cut, or sound coming back after running dry) is
// blended over this many samples.
constexpr int kBlendSamples = 96;

// The queue itself, at the device's rate: the PC's thread puts samples in
// as virtual time advances, the device's thread takes a buffer at a time.
// Whoever uses it from two threads holds one lock around every call.
class AudioQueue {
 public:
    // rate: the device's samples a second; target: the level to hold (see
    // RateControl); most: what may ever wait (more than that, and the
    // oldest go at once); take: what the device takes at once, which the
    // first sound finds ahead of it besides the control's start level.
    void Reset(uint32_t rate, size_t target, size_t most, size_t take = 0);
    void Put(const int16_t* samples, size_t count);
    void Take(int16_t* out, size_t count);
    size_t Size() const { return size_; }
    // The factor on the resampling ratio for the next sound put.
    double Adjust() const { return control_.Adjust(); }
    RateControl::Seen TakeSeen() { return control_.TakeSeen(); }

    // What was done so far: samples cut (after a stall) or dropped (over
    // the most), how often that happened, samples of silence put ahead of
    // the first sound, and how often the queue ran dry.
    uint64_t Dropped() const { return dropped_; }
    uint64_t Cuts() const { return cuts_; }
    uint64_t Padded() const { return padded_; }
    uint64_t Underruns() const { return underruns_; }

 private:
    void Cut(size_t count);

    RateControl control_;
    std::vector<int16_t> data_;
    size_t read_ = 0, size_ = 0;
    size_t most_ = 0;
    size_t startLevel_ = 0;
    float last_ = 0;        // the last value the device got
    bool started_ = false;  // sound came
    bool starved_ = true;   // ran dry (or nothing came yet)
    int blend_ = 0;         // samples left of a blend in from blendFrom_
    float blendFrom_ = 0;
    uint64_t dropped_ = 0, cuts_ = 0, padded_ = 0, underruns_ = 0;
};

}  // namespace frontend
