// The sound queue in front of the audio device, in simulated time: the PC
// hands on a 20 ms slice of sound as the slice begins (a little late now
// and then, as a busy host wakes), resampled at the nominal ratio times
// what the rate control asks; the device takes a buffer (or a burst of
// them) at a time by its own clock, which runs fast or slow against the
// PC's. Every sample put carries its number, so whatever the device gets
// out of order, twice, or not at all shows.

#include "frontends/audio_queue.h"
#include "frontends/audio_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using frontend::AudioQueue;
using frontend::RateControl;

constexpr uint32_t kRate = 48000;
constexpr double kSliceSeconds = 0.020;
constexpr size_t kBuffer = 512;                                                 // the device's buffer
constexpr size_t kTarget = kRate * frontend::AudioOut::kDeviceMarginMs / 1000;  // as AudioOut sets it
constexpr size_t kMost = kRate / 4;

// The n-th sample put (from 0) is worth Value(n): never 0, so that the
// silence ahead of a start tells from the sound.
int16_t Value(uint64_t n) { return static_cast<int16_t>(n % 30000 + 1); }

struct Device {
    const char* name;
    double clock;         // the device's samples per the PC's, 1 = the same clock
    size_t takes;         // buffers taken at once
    double stallAt = -1;  // seconds: the PC hands nothing on from here ...
    double stallFor = 0;  // ... for this long, then all it owes at once
};

void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

struct Outcome {
    uint64_t skips = 0;  // samples out of order, twice or missing, after the first second
    uint64_t underrunsLate = 0, droppedLate = 0, cuts = 0;
    size_t leastLevel = SIZE_MAX, mostLevel = 0;  // before each put, after the first second
    size_t mostLevelLate = 0;                     // ... in the last five seconds
    double meanAdjust = 1;                        // over the last minute
    int biggestStep = 0;  // between two samples the device got, after the first second
};

// Runs seconds of simulated time. The host's wake-ups come up to 2 ms late
// (a fixed pseudo-random sequence); during a stall the PC hands on
// nothing, and then, as its pacer does, at once what it owes up to 100 ms
// and gives up the rest.
Outcome Play(const Device& d, double seconds) {
    AudioQueue queue;
    queue.Reset(kRate, kTarget, kMost, kBuffer * d.takes);
    std::vector<int16_t> piece, out(kBuffer * d.takes);
    Outcome o;
    uint64_t put = 0, next = 1;  // samples put; the value expected next (after the first second)
    bool checking = false;
    uint64_t underruns = 0, dropped = 0;
    double adjustSum = 0;
    uint64_t adjustCount = 0;
    double owed = 0;  // device samples the PC owes, to the fraction
    double nextSlice = 0, nextTake = 0;
    uint32_t random = 12345;
    const double takeEvery = static_cast<double>(out.size()) / (kRate * d.clock);
    int16_t previous = 0;
    // As the clocks meet, the PC hands on the slice it ran before (late),
    // then every slice as it begins, the first one at once.
    piece.resize(static_cast<size_t>(kSliceSeconds * kRate));
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = Value(i);
    queue.Put(piece.data(), piece.size());
    put = piece.size();
    for (;;) {
        random = random * 1103515245u + 12345u;
        const double late = (random >> 16) % 2000 * 1e-6;
        double putAt = nextSlice + late;
        const bool stalled = d.stallAt >= 0 && nextSlice >= d.stallAt && nextSlice < d.stallAt + d.stallFor;
        if (stalled) putAt = d.stallAt + d.stallFor;
        if (std::min(putAt, nextTake) >= seconds) break;
        if (putAt <= nextTake) {
            int slices = 1;
            if (stalled) {
                // The slices due by the stall's end: the pacer makes up
                // 100 ms of them and the slice ahead, and gives up the rest
                // (time, not sound: the sound goes on where it stopped).
                const int due = static_cast<int>(std::floor((putAt - nextSlice) / kSliceSeconds)) + 1;
                slices = std::min(due, 6);
                nextSlice += (due - slices) * kSliceSeconds;
            }
            for (int s = 0; s < slices; ++s) {
                if (putAt >= 1.0) {
                    o.leastLevel = std::min(o.leastLevel, queue.Size());
                    o.mostLevel = std::max(o.mostLevel, queue.Size());
                }
                if (putAt >= seconds - 5) o.mostLevelLate = std::max(o.mostLevelLate, queue.Size());
                if (putAt >= seconds - 60) {
                    adjustSum += queue.Adjust();
                    ++adjustCount;
                }
                owed += kSliceSeconds * kRate * queue.Adjust();
                const size_t n = static_cast<size_t>(owed);
                owed -= static_cast<double>(n);
                piece.resize(n);
                for (size_t i = 0; i < n; ++i) piece[i] = Value(put + i);
                queue.Put(piece.data(), n);
                put += n;
                nextSlice += kSliceSeconds;
            }
        } else {
            queue.Take(out.data(), out.size());
            for (int16_t v : out) {
                if (checking) {
                    if (static_cast<uint64_t>(v) != next) ++o.skips;
                    o.biggestStep = std::max(o.biggestStep, std::abs(v - previous) % 29999);
                }
                previous = v;
                next = static_cast<uint64_t>(v) % 30000 + 1;
            }
            if (!checking && nextTake >= 1.0) {
                checking = true;
                underruns = queue.Underruns();
                dropped = queue.Dropped();
            }
            nextTake += takeEvery;
        }
    }
    o.underrunsLate = queue.Underruns() - underruns;
    o.droppedLate = queue.Dropped() - dropped;
    o.cuts = queue.Cuts();
    o.meanAdjust = adjustSum / static_cast<double>(std::max<uint64_t>(adjustCount, 1));
    return o;
}

class AudioQueueClocks : public testing::TestWithParam<Device> {};

// Ten minutes with a device 0.3 % fast or slow: after the first second the
// device gets every sample once and in order, the queue never runs dry,
// the level stays within a few milliseconds of its target, and the
// resampling has taken up the clocks' difference.
TEST_P(AudioQueueClocks, NoSampleDroppedOrRepeatedForTenMinutes) {
    const Device& d = GetParam();
    const Outcome o = Play(d, 600);
    EXPECT_EQ(o.skips, 0u);
    EXPECT_EQ(o.underrunsLate, 0u);
    EXPECT_EQ(o.droppedLate, 0u);
    EXPECT_EQ(o.cuts, 0u);
    EXPECT_GT(o.leastLevel, 0u);
    // Above the target by no more than what the device takes at once and
    // a slice's lateness.
    EXPECT_LE(o.mostLevel, kTarget + kBuffer * d.takes + kRate * 5 / 1000);
    EXPECT_NEAR(o.meanAdjust, d.clock, 0.0001);
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioQueueClocks,
                         testing::Values(Device{"on the PC's clock", 1.0, 1}, Device{"0.3 % fast", 1.003, 1},
                                         Device{"0.3 % slow", 0.997, 1},
                                         Device{"0.3 % fast, four buffers at once", 1.003, 4},
                                         Device{"0.3 % slow, four buffers at once", 0.997, 4}));

// A stall of the PC beyond what the queue bridges: the device runs dry
// once; the catch-up that follows stands above the target until it is cut,
// once and blended; then the level is back where it was.
TEST(AudioQueue, AStallCostsOneGapAndOneBlendedCut) {
    const Device d{"a 300 ms stall", 1.0, 1, 5.0, 0.3};
    const Outcome o = Play(d, 20);
    EXPECT_EQ(o.underrunsLate, 1u);
    EXPECT_EQ(o.cuts, 1u);
    EXPECT_LE(o.mostLevel, kTarget + kBuffer + kRate * 5 / 1000 + kRate / 10 + kRate / 50);
    EXPECT_LT(o.biggestStep, 400);  // no jump straight from one place of the ramp to another
    const Outcome settled = Play(Device{"", 1.0, 1}, 20);
    EXPECT_LE(o.mostLevelLate, settled.mostLevelLate + kRate / 1000);
}

// A hiccup a little longer than the margin: the device runs dry for a
// moment, but what comes after is no stall; nothing is cut, the rate
// control takes the surplus back within seconds.
TEST(AudioQueue, AHiccupIsNoStall) {
    const Device d{"a 40 ms hiccup", 1.0, 1, 5.0, 0.04};
    const Outcome o = Play(d, 30);
    EXPECT_LE(o.underrunsLate, 1u);
    EXPECT_EQ(o.cuts, 0u);
    const Outcome settled = Play(Device{"", 1.0, 1}, 30);
    EXPECT_LE(o.mostLevel, settled.mostLevel + kRate * 45 / 1000);
    EXPECT_LE(o.mostLevelLate, settled.mostLevelLate + kRate * 2 / 1000);
}

TEST(AudioQueue, MoreThanTheMostKeepsTheNewest) {
    AudioQueue queue;
    queue.Reset(kRate, 100, 1000);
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

// Running dry the sound fades instead of stopping dead, and it blends
// back in when sound comes again: no step anywhere is a click. The very
// first sound gets silence ahead of it, up to the target.
TEST(AudioQueue, RunningDryFadesAndComingBackBlends) {
    AudioQueue queue;
    queue.Reset(kRate, 600, kRate);
    std::vector<int16_t> start(400), loud(400, 12000), out(2000);
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<int16_t>(i * 30);  // a note coming in
    queue.Put(start.data(), start.size());
    const size_t pad = 600 + kRate * RateControl::kStartReserveMs / 1000 - start.size();
    EXPECT_EQ(queue.Size(), pad + start.size());
    queue.Take(out.data(), 1000);  // silence, 400 heard, dry
    queue.Put(loud.data(), loud.size());
    queue.Take(out.data() + 1000, 1000);
    EXPECT_EQ(queue.Underruns(), 2u);
    EXPECT_EQ(queue.Padded(), pad);
    EXPECT_EQ(out[pad - 1], 0);
    EXPECT_LT(std::abs(out[999]), 12000 / 2);  // faded out
    for (size_t i = 1; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(std::abs(out[i] - out[i - 1]), 200);
    }
}

// The control alone: a level held above the target asks for fewer samples,
// one below for more, never beyond the bound; a steady level at the target
// asks for nothing.
TEST(RateControl, AdjustsTowardsTheTargetWithinTheBound) {
    struct Case {
        size_t level;
        int sign;
    };
    for (const Case c : {Case{480, 0}, Case{2400, -1}, Case{0, 1}}) {
        SCOPED_TRACE(c.level);
        RateControl control;
        control.Reset(kRate, 480);
        for (int i = 0; i < 3000; ++i) control.Observe(c.level, 960);
        EXPECT_NEAR(control.Adjust() - 1, c.sign * RateControl::kMostAdjust, 1e-12);
    }
}

}  // namespace
