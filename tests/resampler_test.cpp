// The live sound's resampler: the chip's rate to a device's, at the ratio
// the rate control nudges.

#include "frontends/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using frontend::Resampler;

constexpr double kChipRate = 3579545.0 / 72;
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Sine(double hz, size_t count) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(
            std::lrint(12000 * std::sin(2 * kPi * hz * static_cast<double>(i) / kChipRate)));
    return s;
}

// A tone comes out as the same tone at the device's rate, sped up or
// slowed down by the adjustment and nothing else: what is left after
// taking the exact tone away is some 50 dB below it, for the adjustment's
// whole range and tones up to several kHz.
TEST(Resampler, ATonePassesAtTheNudgedRate) {
    for (const double to : {48000.0, 44100.0}) {
        for (const double adjust : {1.0, 0.995, 1.005}) {
            for (const double hz : {440.0, 3000.0}) {
                SCOPED_TRACE(testing::Message() << to << " Hz, adjust " << adjust << ", " << hz << " Hz");
                Resampler r;
                r.Reset(kChipRate, to);
                const std::vector<int16_t> in = Sine(hz, static_cast<size_t>(kChipRate));
                std::vector<int16_t> out;
                for (size_t at = 0; at < in.size(); at += 997)
                    r.Process(in.data() + at, std::min<size_t>(997, in.size() - at), adjust, &out);
                // Output k stands at source position k * step; the first
                // source sample is the second held (one of silence before it).
                const double step = kChipRate / to / adjust;
                EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(in.size()) / step, 3);
                double error = 0, energy = 0;
                for (size_t k = 100; k < out.size(); ++k) {
                    const double want =
                        12000 * std::sin(2 * kPi * hz * static_cast<double>(k) * step / kChipRate);
                    error += (out[k] - want) * (out[k] - want);
                    energy += want * want;
                }
                EXPECT_LT(error / energy, 1e-5);
            }
        }
    }
}

// However the source comes in blocks, the output is the same.
TEST(Resampler, BlocksMakeNoDifference) {
    const std::vector<int16_t> in = Sine(1234, 20000);
    Resampler whole, pieces;
    whole.Reset(kChipRate, 48000);
    pieces.Reset(kChipRate, 48000);
    std::vector<int16_t> a, b;
    whole.Process(in.data(), in.size(), 1.002, &a);
    for (size_t at = 0, n = 1; at < in.size(); at += n, n = n % 700 + 13)
        pieces.Process(in.data() + at, std::min(n, in.size() - at), 1.002, &b);
    EXPECT_EQ(a, b);
}

}  // namespace
