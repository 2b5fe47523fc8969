// The sound waiting between the emulated PC and the audio device, at the
// device's rate: the PC's thread puts samples in as virtual time advances,
// the device's thread takes a buffer at a time. Whoever uses it from two
// threads holds one lock around every call.
//
// How much waits swings with the two sides' rhythms (a slice's sound at
// once on one side, a device buffer or a burst of them on the other), and
// that swing is no delay: a sample handed on ahead of its moment waits
// longer without being heard later. What is delay is the part that never
// drains, the least the queue holds over a while. Above a few milliseconds
// that standing part is dropped, once per look, and the jump blended over;
// so a host hiccup or a device that ran slow for a moment costs a short
// catch-up, not a lasting delay, and the rhythms alone never cause a drop.
// The queue runs dry only when the PC falls behind; the device then hears
// the last sample fade out, and the sound blends back in when it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frontend {

class AudioQueue {
 public:
    // rate: the device's samples a second; most: what may ever wait (more
    // than that, and the oldest go at once).
    void Reset(uint32_t rate, size_t most);
    void Put(const int16_t* samples, size_t count);
    void Take(int16_t* out, size_t count);
    size_t Size() const { return size_; }

    // What stands in the queue at its least is brought down to this.
    static constexpr uint32_t kStandingMs = 5;
    // How much sound goes in between two looks at the least.
    static constexpr uint32_t kLookEveryMs = 500;

    // What was done so far: samples dropped (standing or over the most),
    // and how often the queue ran dry.
    uint64_t Dropped() const { return dropped_; }
    uint64_t Underruns() const { return underruns_; }

 private:
    void Drop(size_t count);

    std::vector<int16_t> data_;
    size_t read_ = 0, size_ = 0;
    size_t most_ = 0;
    size_t standing_ = 0;        // kStandingMs in samples
    size_t lookEvery_ = 0;       // kLookEveryMs in samples
    size_t least_ = SIZE_MAX;    // the least seen as samples came since the last look
    size_t putSinceLook_ = 0;
    float last_ = 0;             // the last value the device got
    int blend_ = 0;              // samples left of a blend from blendFrom_
    float blendFrom_ = 0;
    bool starved_ = true;        // ran dry (or nothing came yet)
    uint64_t dropped_ = 0, underruns_ = 0;
};

}  // namespace frontend
