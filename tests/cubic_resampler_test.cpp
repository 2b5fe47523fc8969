/*
 * Runs known signals through the resampler and checks how many samples come out and what they are.
 * Most of the work goes through a helper that converts a whole signal in one call; the last test
 * also feeds the same signal in pieces to a second resampler and compares the two results. Start
 * comes before Run, and each output buffer is made as large as MaxOutput says and then cut to the
 * count Run returns.
 */
#include "frontends/cubic_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

std::vector<int16_t> RunWhole(uint32_t from, uint32_t to, const std::vector<int16_t>& in) {
    host::CubicResampler r;
    r.Start(from, to);
    std::vector<int16_t> out(r.MaxOutput(in.size()));
    out.resize(r.Run(in.data(), in.size(), out.data()));
    return out;
}

std::vector<int16_t> Sine(uint32_t rate, double hz, size_t count, double amplitude) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    return s;
}

constexpr uint32_t kChip = 49715;

// A tone keeps its pitch and shape at every device rate, and the output
// comes at the device's rate.
TEST(CubicResampler, ToneComesOutAtTheDeviceRate) {
    for (uint32_t to : {48000u, 44100u, 22050u, kChip}) {
        SCOPED_TRACE(to);
        const size_t count = kChip;  // one second
        const std::vector<int16_t> out = RunWhole(kChip, to, Sine(kChip, 1000, count, 20000));
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(count) * to / kChip, 3);
        // Output k stands on input sample k * from / to - 2.
        double worst = 0;
        // The first outputs still lean on the time before the input: k = 0 stands on sample -2. At
        // equal rates k = 8 stands on sample 6, well inside the tone.
        for (size_t k = 8; k < out.size(); ++k) {
            const double at = static_cast<double>(k) * kChip / to - 2;
            worst = std::max(worst, std::fabs(out[k] - 20000 * std::sin(2 * M_PI * 1000 * at / kChip)));
        }
        EXPECT_LT(worst, 60) << "of 20000";
    }
}

TEST(CubicResampler, SameRateIsTheInputTwoSamplesLate) {
    std::vector<int16_t> in(1000);
    // The difference wraps as an unsigned number, and the cast brings it back: i = 0 gives -32768,
    // i = 8 gives 30584, i = 9 gives -27033.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    const std::vector<int16_t> out = RunWhole(kChip, kChip, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    for (size_t k = 2; k < out.size(); ++k) ASSERT_EQ(out[k], in[k - 2]) << k;
}

// The stream runs on across calls: any split gives the same samples, also
// where the curve overshoots full scale and is clipped.
TEST(CubicResampler, SplittingTheInputChangesNothing) {
    std::vector<int16_t> in(5000);
    std::srand(7);
    for (int16_t& s : in) s = static_cast<int16_t>(std::rand() % 2 ? 32767 : -32768);
    for (uint32_t to : {48000u, 44100u}) {
        SCOPED_TRACE(to);
        const std::vector<int16_t> whole = RunWhole(kChip, to, in);
        host::CubicResampler r;
        r.Start(kChip, to);
        std::vector<int16_t> pieces;
        size_t done = 0;
        // Piece lengths run 0 to 7, then 397, and start over, so empty calls are covered too. The
        // minimum in the body cuts the last piece to what is left.
        for (size_t n = 0; done < in.size(); n = (n + 1) % 9) {
            const size_t take = std::min(in.size() - done, n == 8 ? size_t{397} : n);
            std::vector<int16_t> out(r.MaxOutput(take));
            out.resize(r.Run(in.data() + done, take, out.data()));
            pieces.insert(pieces.end(), out.begin(), out.end());
            done += take;
        }
        EXPECT_EQ(pieces, whole);
    }
}

}  // namespace
