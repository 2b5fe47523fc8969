// The sound queue in front of the audio device: the sound of a slice comes
// at once and ahead of its moment, the device takes a buffer (or a burst of
// them) at a time. Time runs in device samples at 48 kHz; the sample put
// n-th has its moment at n, so the delay of what the device takes at time t
// is t less the oldest sample's number.

#include "frontends/audio_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using frontend::AudioQueue;

constexpr uint32_t kRate = 48000;
constexpr uint64_t kSlice = 960;   // 20 ms
constexpr uint64_t kBuffer = 512;  // the device's buffer

struct Rhythm {
    const char* name;
    uint64_t takeEvery;  // the device takes takeEvery samples at once
    uint64_t stallAt;    // the PC hands nothing on from here ...
    uint64_t stallFor;   // ... for this long, then all it owes at once
};

void PrintTo(const Rhythm& r, std::ostream* os) { *os << r.name; }

struct Outcome {
    uint64_t worstDelay = 0;  // over the last five seconds
    uint64_t underrunsLate = 0;
    uint64_t droppedLate = 0;
};

Outcome Play(const Rhythm& r, uint64_t seconds) {
    AudioQueue queue;
    queue.Reset(kRate, kRate / 4);
    std::vector<int16_t> sound(kSlice * 64, 1000), out(r.takeEvery);
    uint64_t put = 0, underruns = 0, dropped = 0;
    Outcome outcome;
    const uint64_t end = seconds * kRate, lateFrom = end - 5 * kRate;
    for (uint64_t t = 0; t < end; t += 32) {
        if (t == lateFrom) {
            underruns = queue.Underruns();
            dropped = queue.Dropped();
        }
        if (t % r.takeEvery == 0) {
            if (t >= lateFrom && queue.Size() > 0)
                outcome.worstDelay = std::max(outcome.worstDelay, t - (put - queue.Size()));
            queue.Take(out.data(), out.size());
        }
        const bool stalled = t >= r.stallAt && t < r.stallAt + r.stallFor;
        if (t % kSlice == 0 && !stalled) {  // the sound up to the slice's end
            const uint64_t upTo = t + kSlice;
            queue.Put(sound.data(), upTo - put);
            put = upTo;
        }
    }
    outcome.underrunsLate = queue.Underruns() - underruns;
    outcome.droppedLate = queue.Dropped() - dropped;
    return outcome;
}

class AudioQueueRhythm : public testing::TestWithParam<Rhythm> {};

// Whatever the two sides' rhythms, once settled the queue neither runs dry
// nor drops anything, and the delay stays within the standing few
// milliseconds, the device's take and a slice.
TEST_P(AudioQueueRhythm, SettlesWithoutDropsOrGapsAndLittleDelay) {
    const Outcome o = Play(GetParam(), 12);
    EXPECT_EQ(o.underrunsLate, 0u);
    EXPECT_EQ(o.droppedLate, 0u);
    const uint64_t bound = kRate * AudioQueue::kStandingMs / 1000 + GetParam().takeEvery + kSlice;
    EXPECT_LE(o.worstDelay, bound);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AudioQueueRhythm,
    testing::Values(Rhythm{"one buffer at a time", kBuffer, ~0ull, 0},
                    Rhythm{"four buffers at once", 4 * kBuffer, ~0ull, 0},
                    Rhythm{"one buffer, after a 200 ms stall of the PC", kBuffer, 2 * kRate, kRate / 5},
                    Rhythm{"four buffers, after a 200 ms stall of the PC", 4 * kBuffer, 3 * kRate, kRate / 5}));

// Without the looks a stall's catch-up would stay as delay for good.
TEST(AudioQueue, ACatchUpAfterAStallIsDroppedWithinASecond) {
    const Rhythm r{"stall", kBuffer, kRate, kRate / 5};
    AudioQueue queue;
    queue.Reset(kRate, kRate / 4);
    std::vector<int16_t> sound(kRate / 2, 1000), out(kBuffer);
    uint64_t put = 0;
    uint64_t delayAfter = 0;
    for (uint64_t t = 0; t < 3 * kRate; t += 32) {
        if (t % kBuffer == 0) {
            if (t >= r.stallAt + r.stallFor + kRate && queue.Size() > 0)
                delayAfter = std::max(delayAfter, t - (put - queue.Size()));
            queue.Take(out.data(), out.size());
        }
        if (t % kSlice == 0 && !(t >= r.stallAt && t < r.stallAt + r.stallFor)) {
            queue.Put(sound.data(), t + kSlice - put);
            put = t + kSlice;
        }
    }
    EXPECT_GT(queue.Underruns(), 0u);  // the device ran dry in the stall
    EXPECT_GT(queue.Dropped(), kRate / 10);
    EXPECT_LE(delayAfter, kRate * AudioQueue::kStandingMs / 1000 + kBuffer + kSlice);
}

TEST(AudioQueue, MoreThanTheMostKeepsTheNewest) {
    AudioQueue queue;
    queue.Reset(kRate, 1000);
    std::vector<int16_t> sound(1500);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(i);
    queue.Put(sound.data(), 600);
    queue.Put(sound.data() + 600, 900);
    EXPECT_EQ(queue.Size(), 1000u);
    EXPECT_EQ(queue.Dropped(), 500u);
    std::vector<int16_t> out(1000);
    queue.Take(out.data(), out.size());
    EXPECT_EQ(out.back(), 1499);  // the newest stayed
}

// Running dry the sound fades instead of stopping dead, and it blends back
// in when samples come again: no step anywhere is a click.
TEST(AudioQueue, RunningDryFadesAndComingBackBlends) {
    AudioQueue queue;
    queue.Reset(kRate, kRate);
    std::vector<int16_t> loud(400, 12000), out(1600);
    queue.Put(loud.data(), loud.size());
    queue.Take(out.data(), 800);  // 400 heard, 400 dry
    queue.Put(loud.data(), loud.size());
    queue.Take(out.data() + 800, 800);
    EXPECT_EQ(queue.Underruns(), 2u);
    EXPECT_LT(std::abs(out[799]), 12000 / 2);  // faded out
    for (size_t i = 1; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(std::abs(out[i] - out[i - 1]), 200);
    }
}

}  // namespace
