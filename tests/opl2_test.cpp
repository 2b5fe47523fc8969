// The FM chip: its ROMs and arithmetic, the phase and envelope generators,
// levels, feedback, rhythm mode, timers and status, and the output as a whole.
#include "platform/pc/opl2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frontends/audio_out.h"
#include "tests/opl2_vectors/vector_file.h"

namespace {

using pc::Opl2;

// Channel 0 uses operator offsets 00h (modulator, slot 0) and 03h (carrier,
// slot 3); channel 3 uses 08h and 0Bh (slots 6 and 9).
constexpr int kCh0Mod = 0, kCh0Car = 3;

struct Write {
    uint8_t reg, value;
};

class Opl2Test : public ::testing::Test {
 protected:
    void WriteAll(std::initializer_list<Write> writes) {
        for (const Write& w : writes) chip.Write(w.reg, w.value);
    }
    std::vector<int32_t> Sums(size_t n) {
        std::vector<int32_t> v(n);
        chip.GenerateSums(v.data(), n);
        return v;
    }
    std::vector<int16_t> Samples(size_t n) {
        std::vector<int16_t> v(n);
        chip.Generate(v.data(), n);
        return v;
    }
    void Step(size_t n = 1) { Sums(n); }
    // Channel 0 as one sine carrier (the modulator silent), sustained, at
    // F-number 241h and `block`, with the given envelope registers; not keyed.
    void SineCarrier(uint8_t ar_dr, uint8_t sl_rr, uint8_t tl = 0, int block = 4) {
        b0_ = static_cast<uint8_t>((block << 2) | 0x02);
        WriteAll({{0x20, 0x00},
                  {0x40, 0x3F},
                  {0x60, 0x00},
                  {0x80, 0x0F},
                  {0x23, 0x21},
                  {0x43, tl},
                  {0x63, ar_dr},
                  {0x83, sl_rr},
                  {0xC0, 0x00},
                  {0xA0, 0x41},
                  {0xB0, b0_}});
    }
    void KeyOn() { chip.Write(0xB0, static_cast<uint8_t>(b0_ | 0x20)); }
    void KeyOff() { chip.Write(0xB0, b0_); }
    // Samples until `done` holds for the carrier of channel 0 (counting the
    // sample that makes it hold), or -1 past `limit`.
    template <typename Done>
    int SamplesUntil(Done done, int limit) {
        for (int n = 1; n <= limit; ++n) {
            Step();
            if (done(chip.Operator(kCh0Car))) return n;
        }
        return -1;
    }
    int32_t Peak(size_t n) {
        int32_t peak = 0;
        for (int32_t v : Sums(n)) peak = std::max(peak, std::abs(v));
        return peak;
    }

    Opl2 chip;
    uint8_t b0_ = 0x12;
};

// --- ROMs and arithmetic ----------------------------------------------------

TEST(Opl2Tables, LogSinAndExpRomsMatchTheirFormulas) {
    const struct {
        int index, logsin, exp;
    } cases[] = {{0, 2137, 0},   {1, 1731, 3},  {64, 352, 194}, {128, 127, 424},
                 {192, -1, 698}, {200, 22, -1}, {255, 0, 1018}};
    for (const auto& c : cases) {
        if (c.logsin >= 0) {
            EXPECT_EQ(Opl2::LogSinRom(c.index), c.logsin) << c.index;
        }
        if (c.exp >= 0) {
            EXPECT_EQ(Opl2::ExpRom(c.index), c.exp) << c.index;
        }
    }
    EXPECT_EQ(Opl2::LogSinRom(2), 1543);
    EXPECT_EQ(Opl2::LogSinRom(127), 129);
}

TEST(Opl2Tables, OperatorValueAcrossAttenuation) {
    // Phase 255 sits on the sine's peak (log-sine 0), so L = 8 * attenuation.
    const struct {
        uint32_t atten;
        int32_t value;
    } cases[] = {{0, 4084}, {32, 2042}, {64, 1021}, {128, 255}, {256, 15}, {383, 1}, {384, 0}};
    for (const auto& c : cases) EXPECT_EQ(Opl2::OperatorValue(255, c.atten, 0), c.value) << c.atten;
    EXPECT_EQ(Opl2::OperatorValue(256, 0, 0), 4084);   // second quarter mirrored
    EXPECT_EQ(Opl2::OperatorValue(768, 0, 0), -4085);  // negative half: one's complement
    EXPECT_EQ(Opl2::OperatorValue(600, 511, 0), -1);   // a silent negative half is -1
    // The zero parts of waveforms 1 and 3 are exactly 0, not -1.
    for (uint32_t p : {512u, 700u, 1023u}) EXPECT_EQ(Opl2::OperatorValue(p, 0, 1), 0) << p;
    for (uint32_t p : {256u, 400u, 768u}) EXPECT_EQ(Opl2::OperatorValue(p, 0, 3), 0) << p;
    EXPECT_EQ(Opl2::OperatorValue(768, 0, 2), 4084);  // absolute sine
    EXPECT_EQ(Opl2::OperatorValue(513, 0, 3), Opl2::OperatorValue(1, 0, 0));
}

TEST(Opl2Tables, PhaseIncrement) {
    const struct {
        uint32_t fnum, block, mult, inc;
    } cases[] = {{0x241, 4, 1, 4616}, {0x241, 4, 0, 2308}, {0x241, 4, 15, 69240}, {0x241, 4, 11, 46160},
                 {3, 0, 0, 0},        {3, 0, 1, 1},        {0x3FF, 7, 1, 65472}};
    for (const auto& c : cases)
        EXPECT_EQ(Opl2::PhaseIncrement(c.fnum, c.block, c.mult), c.inc)
            << c.fnum << " " << c.block << " " << c.mult;
}

TEST(Opl2Tables, DacKeepsTenSignificantBits) {
    const struct {
        int32_t in, out;
    } cases[] = {{4084, 4080}, {-4085, -4088}, {32767, 32704}, {-32768, -32768}, {511, 511},
                 {-512, -512}, {300, 300},     {40000, 32704}, {-40000, -32768}, {1023, 1022}};
    for (const auto& c : cases) EXPECT_EQ(Opl2::DacValue(c.in), c.out) << c.in;
}

// --- Output vectors, bit for bit ----------------------------------------------

TEST_F(Opl2Test, PureSineCarrierVector) {
    WriteAll({{0x01, 0x20},
              {0x28, 0x20},
              {0x2B, 0x21},
              {0x48, 0x00},
              {0x4B, 0x00},
              {0x68, 0x00},
              {0x6B, 0xF0},
              {0x88, 0x00},
              {0x8B, 0x00},
              {0xE8, 0x01},
              {0xEB, 0x00},
              {0xC3, 0x00},
              {0xA3, 0x41},
              {0xB3, 0x12},
              {0xB3, 0x32}});
    const std::vector<int32_t> expected = {0,    238,  463,  686,  906,  1126, 1342, 1550,
                                           1760, 1961, 2156, 2344, 2522, 2700, 2866, 3016};
    EXPECT_EQ(Sums(16), expected);
    const std::vector<int32_t> later = Sums(200);
    EXPECT_EQ(*std::max_element(later.begin(), later.end()), 4084);
    EXPECT_EQ(*std::min_element(later.begin(), later.end()), -4085);
}

TEST_F(Opl2Test, FeedbackFmVector) {
    WriteAll({{0x01, 0x20},
              {0x28, 0x21},
              {0x2B, 0x21},
              {0x48, 0x10},
              {0x4B, 0x00},
              {0x68, 0xF0},
              {0x6B, 0xF0},
              {0x88, 0x00},
              {0x8B, 0x00},
              {0xE8, 0x00},
              {0xEB, 0x00},
              {0xC3, 0x0E},
              {0xA3, 0x41},
              {0xB3, 0x12},
              {0xB3, 0x32}});
    const std::vector<int32_t> expected = {0,   1667,  3986, -1576, 363,   -289, -1576, -38,
                                           437, -1962, 12,   2258,  -3083, 112,  4074,  -4031};
    EXPECT_EQ(Sums(16), expected);
}

// --- Phase generator ------------------------------------------------------------

TEST_F(Opl2Test, SustainedSineHasTheNotesFrequency) {
    SineCarrier(0xF0, 0x00);
    KeyOn();
    Step(100);
    const size_t n = Opl2::kSampleRate * 2;
    const std::vector<int32_t> s = Sums(n);
    // Rising zero crossings, interpolated.
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = 1; i < n; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    const double measured = cycles * static_cast<double>(Opl2::kSampleRate) / (last - first);
    const double expected = 0x241 * (3579545.0 / 72.0) / std::pow(2.0, 20 - 4);
    EXPECT_NEAR(measured, expected, expected * 0.001);
    EXPECT_NEAR(measured, 437.71, 0.05);
}

TEST_F(Opl2Test, KeyOnRestartsThePhaseOnlyFromRelease) {
    SineCarrier(0xF0, 0x00);
    KeyOn();
    Step(100);
    const uint32_t inc = chip.Operator(kCh0Car).increment;
    ASSERT_EQ(inc, 4616u);
    // Key-off and key-on between the same two samples: nothing happens.
    const uint32_t before = chip.Operator(kCh0Car).phase;
    KeyOff();
    KeyOn();
    Step();
    EXPECT_EQ(chip.Operator(kCh0Car).phase, (before + inc) & 0x7FFFF);
    EXPECT_EQ(chip.Operator(kCh0Car).state, Opl2::kSustain);
    // One sample of key-off: the key-on restarts the accumulator at 0.
    KeyOff();
    Step();
    EXPECT_EQ(chip.Operator(kCh0Car).state, Opl2::kRelease);
    KeyOn();
    Step();
    EXPECT_EQ(chip.Operator(kCh0Car).phase, inc);
    EXPECT_EQ(chip.Operator(kCh0Car).state, Opl2::kAttack);
}

TEST_F(Opl2Test, VibratoMovesTheFnumberByItsTopBits) {
    SineCarrier(0xF0, 0x00);
    for (const auto& [bd, depth] : {std::pair<uint8_t, int>{0x40, 4}, {0x00, 2}}) {
        chip.Write(0xBD, bd);
        chip.Write(0x23, 0x61);  // VIB, EGT, MULT 1
        std::set<uint32_t> incs;
        for (int i = 0; i < 8192; ++i) {
            incs.insert(chip.Operator(kCh0Car).increment);
            Step();
        }
        const std::set<uint32_t> expected = {
            Opl2::PhaseIncrement(0x241 - depth, 4, 1), Opl2::PhaseIncrement(0x241 - depth / 2, 4, 1),
            Opl2::PhaseIncrement(0x241, 4, 1), Opl2::PhaseIncrement(0x241 + depth / 2, 4, 1),
            Opl2::PhaseIncrement(0x241 + depth, 4, 1)};
        EXPECT_EQ(incs, expected) << "depth " << depth;
    }
}

// --- Envelope generator ------------------------------------------------------

TEST_F(Opl2Test, AttackAndReleaseTimesFollowTheRate) {
    // Attack from 511 to 0 and release from 0 to 504, in samples, at block 1
    // (no key scaling); the attack depends on where the envelope counter stands
    // by up to one step period.
    const struct {
        int rate;
        int attack, release;
    } cases[] = {{2, 70621, 1032192}, {4, 17629, 258048}, {8, 1101, 16128}, {10, 281, 4032},
                 {12, 71, 1008},      {13, 36, 505},      {14, 20, 253},    {15, 1, 127}};
    for (const auto& c : cases) {
        chip.Reset();
        SineCarrier(static_cast<uint8_t>(c.rate << 4), static_cast<uint8_t>(c.rate), 0, 1);
        KeyOn();
        const int attack = SamplesUntil([](const Opl2::OperatorView& v) { return v.level == 0; }, 200000);
        const int period = c.rate < 12 ? 1 << (13 - c.rate) : 2;  // one step period
        EXPECT_NEAR(attack, c.attack, period) << "rate " << c.rate;
        KeyOff();
        const int release = SamplesUntil([](const Opl2::OperatorView& v) { return v.level >= 504; }, 2000000);
        EXPECT_EQ(release, c.release) << "rate " << c.rate;
        Step();
        EXPECT_EQ(chip.Operator(kCh0Car).level, 511);
    }
}

TEST_F(Opl2Test, DecayRunsAtTheReleaseSpeedDownToTheSustainLevel) {
    const struct {
        int dr, sl;
        int samples;
    } cases[] = {{12, 15, 992}, {10, 15, 3968}, {12, 14, 448}};
    for (const auto& c : cases) {
        chip.Reset();
        SineCarrier(static_cast<uint8_t>(0xF0 | c.dr), static_cast<uint8_t>(c.sl << 4), 0, 1);
        KeyOn();
        Step();  // instant attack
        const uint16_t target = static_cast<uint16_t>(c.sl == 15 ? 496 : 16 * c.sl);
        const int n =
            SamplesUntil([target](const Opl2::OperatorView& v) { return v.level >= target; }, 100000);
        EXPECT_NEAR(n, c.samples, 3) << "DR " << c.dr;
        Step(20000);
        EXPECT_EQ(chip.Operator(kCh0Car).level, target) << "holds at the sustain level";
        EXPECT_EQ(chip.Operator(kCh0Car).state, Opl2::kSustain);
    }
}

TEST_F(Opl2Test, PercussiveEnvelopeKeepsFallingWhileHeld) {
    SineCarrier(0xF0, 0x0C, 0, 1);  // SL 0, RR 12
    chip.Write(0x23, 0x01);         // EGT off
    KeyOn();
    const int n = SamplesUntil([](const Opl2::OperatorView& v) { return v.level == 511; }, 5000);
    EXPECT_GT(n, 1000);
    EXPECT_LT(n, 1020);
    EXPECT_EQ(Peak(100), 0) << "a finished envelope adds nothing, not even -1";
}

TEST_F(Opl2Test, TotalLevelAndKeyScaleLevelInDecibels) {
    // Total level: 0.75 dB per step, measured on the output's peak.
    for (int tl : {0, 8, 16, 32, 40}) {
        chip.Reset();
        SineCarrier(0xF0, 0x00, static_cast<uint8_t>(tl));
        KeyOn();
        Step(10);
        const double db = 20.0 * std::log10(4084.0 / Peak(300));
        EXPECT_NEAR(db, 0.75 * tl, 0.1) << "TL " << tl;
    }
    // Key scale level for F-number 241h block 4: 104 steps at k = 3, 52 at
    // k = 1, 26 at k = 2 (19.5, 9.75 and 4.875 dB); nothing at block 0.
    const struct {
        uint8_t ksl, block;
        uint16_t steps;
    } cases[] = {{0xC0, 4, 104}, {0x40, 4, 52}, {0x80, 4, 26}, {0x00, 4, 0}, {0xC0, 0, 0}};
    for (const auto& c : cases) {
        chip.Reset();
        SineCarrier(0xF0, 0x00, c.ksl);
        chip.Write(0xB0, static_cast<uint8_t>(0x20 | (c.block << 2) | 0x02));
        Step(5);
        EXPECT_EQ(chip.Operator(kCh0Car).attenuation, c.steps) << int(c.ksl) << " " << int(c.block);
    }
    SineCarrier(0xF0, 0x00, 0xC0);
    KeyOn();
    Step(10);
    EXPECT_NEAR(20.0 * std::log10(4084.0 / Peak(300)), 19.5, 0.1);
}

TEST_F(Opl2Test, TremoloDepthsAndPeriod) {
    for (const auto& [bd, peak] : {std::pair<uint8_t, int>{0x80, 26}, {0x00, 6}}) {
        chip.Reset();
        SineCarrier(0xF0, 0x00);
        chip.Write(0x23, 0xA1);  // AM, EGT, MULT 1
        chip.Write(0xBD, bd);
        KeyOn();
        Step(2);
        int top = 0;
        long topAt = -1, secondTopAt = -1;
        for (long n = 0; n < 30000; ++n) {
            const int a = chip.Operator(kCh0Car).attenuation;
            if (a > top) top = a, topAt = n, secondTopAt = -1;
            else if (a == top && topAt >= 0 && n - topAt > 13000 && secondTopAt < 0) secondTopAt = n;
            Step();
        }
        EXPECT_EQ(top, peak);
        if (peak == 26) {
            EXPECT_EQ(secondTopAt - topAt, 13440);
        }
    }
}

// --- Feedback, waveforms ------------------------------------------------------

TEST_F(Opl2Test, WithoutFeedbackAModulatorIsAPureSine) {
    // Channel 0 additive; only the modulator sounds (the carrier, a half sine
    // that never leaves level 511, gives exactly 0).
    WriteAll({{0x01, 0x20},
              {0x20, 0x21},
              {0x40, 0x00},
              {0x60, 0xF0},
              {0x80, 0x00},
              {0xE3, 0x01},
              {0xA0, 0x41},
              {0xB0, 0x32}});
    for (int c0 : {0x01, 0x03}) {  // FB 0, then FB 1
        chip.Write(0xC0, static_cast<uint8_t>(c0));
        Step(3);
        uint32_t phase = chip.Operator(kCh0Mod).phase;
        const std::vector<int32_t> s = Sums(2000);
        int mismatches = 0;
        for (int32_t v : s) {
            mismatches += v != Opl2::OperatorValue(phase >> 9, 0, 0);
            phase = (phase + 4616) & 0x7FFFF;
        }
        if (c0 == 0x01) {
            EXPECT_EQ(mismatches, 0);
            // And that is a sine to within the tables' rounding.
            double worst = 0;
            for (uint32_t p = 0; p < 1024; ++p)
                worst = std::max(worst, std::abs(Opl2::OperatorValue(p, 0, 0) -
                                                 4084.5 * std::sin((p + 0.5) * M_PI / 512.0) + 0.5));
            EXPECT_LT(worst, 6.5);
        } else {
            EXPECT_GT(mismatches, 1000);
        }
    }
}

TEST_F(Opl2Test, WaveformSelectNeedsTheEnableBit) {
    SineCarrier(0xF0, 0x00);
    chip.Write(0xE3, 0x01);  // ignored: 01h bit 5 clear
    KeyOn();
    Step(2);
    std::vector<int32_t> s = Sums(2000);
    EXPECT_LT(*std::min_element(s.begin(), s.end()), -4000);
    chip.Write(0x01, 0x20);
    chip.Write(0xE3, 0x01);  // half sine
    chip.Write(0x01, 0x00);  // clearing the bit keeps the waveform
    s = Sums(2000);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), 0);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 4084);
}

TEST_F(Opl2Test, NineVoicesInPhaseClipInsteadOfWrapping) {
    chip.Write(0x01, 0x20);
    static const uint8_t kCarrier[9] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};
    for (int ch = 0; ch < 9; ++ch) {
        const uint8_t c = kCarrier[ch];
        WriteAll({{static_cast<uint8_t>(0x20 + c), 0x21},
                  {static_cast<uint8_t>(0x40 + c), 0x00},
                  {static_cast<uint8_t>(0x60 + c), 0xF0},
                  {static_cast<uint8_t>(0x80 + c), 0x00},
                  {static_cast<uint8_t>(0x40 + c - 3), 0x3F},
                  {static_cast<uint8_t>(0xA0 + ch), 0x41},
                  {static_cast<uint8_t>(0xB0 + ch), 0x32}});
    }
    const std::vector<int32_t> sums = Sums(400);
    EXPECT_EQ(*std::max_element(sums.begin(), sums.end()), 9 * 4084);
    EXPECT_EQ(*std::min_element(sums.begin(), sums.end()), -9 * 4085);
    const std::vector<int16_t> out = Samples(400);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32704);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

// --- Rhythm mode --------------------------------------------------------------

TEST_F(Opl2Test, HiHatIsNoise) {
    // Hi-hat: channel 7's modulator (offset 11h). With its F-number at 0 no
    // phase moves, so all that changes its output is the noise generator.
    WriteAll({{0x31, 0x21},
              {0x51, 0x00},
              {0x71, 0xF0},
              {0x91, 0x00},
              {0xA7, 0x00},
              {0xB7, 0x00},
              {0xA8, 0x00},
              {0xB8, 0x00},
              {0xBD, 0x21}});
    Step(4);
    const std::vector<int32_t> s = Sums(40000);
    std::set<int32_t> values(s.begin(), s.end());
    EXPECT_EQ(values.size(), 2u);
    int high = 0, changes = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        high += s[i] == *values.rbegin();
        if (i > 0) changes += s[i] != s[i - 1];
    }
    EXPECT_NEAR(high, 20000, 600);
    EXPECT_NEAR(changes, 20000, 600);
    // The same operator without rhythm mode holds one value.
    chip.Write(0xBD, 0x00);
    chip.Write(0xB7, 0x20);
    Step(4);
    const std::vector<int32_t> t = Sums(1000);
    EXPECT_EQ(std::set<int32_t>(t.begin(), t.end()).size(), 1u);
}

TEST_F(Opl2Test, RhythmVoicesCountTwice) {
    // Tom-tom (channel 8's modulator, offset 12h) as a plain sine.
    WriteAll(
        {{0x32, 0x21}, {0x52, 0x00}, {0x72, 0xF0}, {0x92, 0x00}, {0xA8, 0x41}, {0xB8, 0x12}, {0xBD, 0x24}});
    Step(2);
    const std::vector<int32_t> s = Sums(300);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 2 * 4084);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), -2 * 4085);
}

// --- Timers and status ----------------------------------------------------------

TEST_F(Opl2Test, DetectionByTimer) {
    chip.Write(0x04, 0x60);
    chip.Write(0x04, 0x80);
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0x00);
    EXPECT_EQ(chip.ReadStatus(), 0x06);
    chip.Write(0x02, 0xFF);
    chip.Write(0x04, 0x21);
    Step(4);  // 80.5 us
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0xC0);
    chip.Write(0x04, 0x60);
    chip.Write(0x04, 0x80);
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0x00);
}

TEST_F(Opl2Test, TimerPeriods) {
    const struct {
        uint8_t reg, preset, start, flag;
        int period;  // samples between overflows
    } cases[] = {{0x02, 0xFE, 0x01, 0x40, 8},
                 {0x02, 0x00, 0x01, 0x40, 1024},
                 {0x03, 0xFF, 0x02, 0x20, 16},
                 {0x03, 0xF0, 0x02, 0x20, 256}};
    for (const auto& c : cases) {
        chip.Reset();
        chip.Write(c.reg, c.preset);
        chip.Write(0x04, c.start);
        std::vector<long> overflows;
        for (long n = 1; n <= 4 * c.period + 64; ++n) {
            Step();
            if (chip.ReadStatus() & c.flag) {
                EXPECT_EQ(chip.ReadStatus() & 0x80, 0x80);
                overflows.push_back(n);
                chip.Write(0x04, 0x80);  // clears the flags, keeps the timer running
            }
        }
        ASSERT_GE(overflows.size(), 3u) << int(c.reg) << " " << int(c.preset);
        EXPECT_LE(overflows[0], c.period);
        for (size_t i = 1; i < overflows.size(); ++i) EXPECT_EQ(overflows[i] - overflows[i - 1], c.period);
    }
}

TEST_F(Opl2Test, MaskedTimerNeverSetsItsFlag) {
    chip.Write(0x02, 0xFF);
    chip.Write(0x03, 0xFF);
    chip.Write(0x04, 0x43);  // both running, timer 1 masked
    Step(64);
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0xA0);
    chip.Write(0x04, 0x23);  // masking timer 2 clears its flag
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0x00);
    Step(64);
    EXPECT_EQ(chip.ReadStatus() & 0xE0, 0xC0);
}

TEST_F(Opl2Test, CompositeSineModeKeysEveryOperatorOnTimerOne) {
    SineCarrier(0xF0, 0x0F);
    chip.Write(0x08, 0x80);
    chip.Write(0x02, 0xF0);  // 16 ticks = 64 samples
    chip.Write(0x04, 0x01);
    bool attacked = false;
    for (int n = 0; n < 70 && !attacked; ++n) {
        Step();
        attacked = chip.Operator(kCh0Car).state == Opl2::kAttack;
    }
    EXPECT_TRUE(attacked);
    Step();
    EXPECT_EQ(chip.Operator(kCh0Car).state, Opl2::kRelease) << "the pulse lasts one sample";
}

// --- The whole output --------------------------------------------------------------

// A fixed mix of FM, additive, feedback, LFOs, key scaling and rhythm, with
// rhythm keys and a key-off/key-on written while it sounds. `Chip` takes
// Write(reg, value).
template <typename Chip>
void MixedProgram(Chip& chip, int block) {
    auto w = [&chip](int reg, int value) {
        chip.Write(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    };
    if (block == 0) {
        w(0x01, 0x20);
        w(0xBD, 0xC0);
        static const uint8_t kMod[6] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A};
        for (int ch = 0; ch < 6; ++ch) {
            const int m = kMod[ch], c = m + 3, v = ch * 37;
            w(0x20 + m, 0x30 | (v & 0xCF));
            w(0x20 + c, 0x21 | (v & 0xC0));
            w(0x40 + m, 0x10 + ch);
            w(0x40 + c, ch << 6);
            w(0x60 + m, 0xA4 + ch);
            w(0x60 + c, 0x93 + ch);
            w(0x80 + m, 0x24);
            w(0x80 + c, 0x35 + ch);
            w(0xE0 + m, ch & 3);
            w(0xC0 + ch, (ch << 1) | (ch == 4));
            w(0xA0 + ch, 0x50 + 23 * ch);
            w(0xB0 + ch, 0x20 | ((2 + ch % 5) << 2) | 1);
        }
        static const uint8_t kRhythm[][2] = {
            {0x30, 0x01}, {0x33, 0x01}, {0x50, 0x08}, {0x53, 0x00}, {0x70, 0xF8}, {0x73, 0xF6}, {0x90, 0x06},
            {0x93, 0x06}, {0x31, 0x01}, {0x34, 0x01}, {0x51, 0x00}, {0x54, 0x00}, {0x71, 0xF7}, {0x74, 0xF7},
            {0x91, 0x07}, {0x94, 0x07}, {0x32, 0x03}, {0x35, 0x05}, {0x52, 0x00}, {0x55, 0x00}, {0x72, 0xF6},
            {0x75, 0xF5}, {0x92, 0x06}, {0x95, 0x05}, {0xA6, 0x57}, {0xB6, 0x09}, {0xA7, 0x03}, {0xB7, 0x0A},
            {0xA8, 0x50}, {0xB8, 0x09}, {0xC6, 0x06}, {0xBD, 0xFF}};
        for (const auto& r : kRhythm) w(r[0], r[1]);
    }
    if (block % 16 == 2) w(0xBD, 0x60);  // the shallow tremolo for a while
    if (block % 8 == 4) w(0xBD, 0xE0);
    if (block % 8 == 5) w(0xBD, 0xE0 | (block & 0x1F));
    if (block % 10 == 7) w(0xB2, 0x0D);
    if (block % 10 == 8) w(0xB2, 0x2D);
    if (block % 16 == 9) w(0xBD, 0x00);  // rhythm off: channels 6-8 as melodic voices
    if (block % 16 == 10) {
        w(0xB6, 0x29);
        w(0xB7, 0x2A);
        w(0xC8, 0x01);
        w(0xB8, 0x29);
    }
}

// The chip makes its samples in runs between the points where anything but
// the phases changes; however the output is asked for, it must be the same,
// sample for sample, as when it is made one sample at a time.
TEST(Opl2Runs, OutputDoesNotDependOnHowItIsAskedFor) {
    constexpr int kBlocks = 40, kBlockSamples = 1000;
    std::vector<int32_t> single(kBlocks * kBlockSamples), bulk(single.size()), odd(single.size());
    Opl2 a, b, c;
    uint32_t seed = 12345;
    for (int block = 0; block < kBlocks; ++block) {
        MixedProgram(a, block);
        MixedProgram(b, block);
        MixedProgram(c, block);
        int32_t* sa = single.data() + block * kBlockSamples;
        for (int i = 0; i < kBlockSamples; ++i) a.GenerateSums(sa + i, 1);
        b.GenerateSums(bulk.data() + block * kBlockSamples, kBlockSamples);
        for (int done = 0; done < kBlockSamples;) {
            seed = seed * 1103515245 + 12345;
            const int n = std::min<int>(kBlockSamples - done, 1 + static_cast<int>((seed >> 16) % 97));
            c.GenerateSums(odd.data() + block * kBlockSamples + done, static_cast<size_t>(n));
            done += n;
        }
    }
    auto firstDifference = [&](const std::vector<int32_t>& v) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != single[i]) return static_cast<long>(i);
        return -1L;
    };
    EXPECT_EQ(firstDifference(bulk), -1) << "in blocks of 1000";
    EXPECT_EQ(firstDifference(odd), -1) << "in blocks of 1 to 97";
    // And the mix is not silent: the rhythm voices and all six melodic
    // channels are heard.
    int64_t energy = 0;
    for (int32_t v : single) energy += std::abs(v);
    EXPECT_GT(energy / static_cast<int64_t>(single.size()), 500);
}

// All 18 operators heard and their envelopes moving every sample (a slow
// attack on some, fast decays to the lowest sustain level on the others):
// more envelope changes in a run than one plan holds.
TEST(Opl2Runs, EnvelopesMovingOnEveryOperatorEverySample) {
    Opl2 single, bulk;
    for (Opl2* chip : {&single, &bulk}) {
        chip->Write(0x01, 0x20);
        for (int ch = 0; ch < 9; ++ch) {
            const int m = ch / 3 * 8 + ch % 3;
            for (int op : {m, m + 3}) {
                chip->Write(static_cast<uint8_t>(0x20 + op), static_cast<uint8_t>(0x01 + (ch & 1) * 0x10));
                chip->Write(static_cast<uint8_t>(0x40 + op), 0x00);
                chip->Write(static_cast<uint8_t>(0x60 + op),
                            static_cast<uint8_t>(ch % 3 ? 0xFC + op % 2 : 0x7D));
                chip->Write(static_cast<uint8_t>(0x80 + op), 0xF5);
                chip->Write(static_cast<uint8_t>(0xE0 + op), static_cast<uint8_t>(op & 3));
            }
            chip->Write(static_cast<uint8_t>(0xC0 + ch), static_cast<uint8_t>(0x01 | (ch % 4) << 1));
            chip->Write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(0x40 + 16 * ch));
            chip->Write(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(0x31 + 4 * (ch % 4)));
        }
    }
    std::vector<int32_t> a(6000), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) single.GenerateSums(&a[i], 1);
    bulk.GenerateSums(b.data(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
    int64_t energy = 0;
    for (int32_t v : a) energy += std::abs(v);
    EXPECT_GT(energy / static_cast<int64_t>(a.size()), 500);
}

// --- Fine timing of the die ---------------------------------------------------------
//
// Probes written in the reference vectors' program format ("S RR VV": write
// VVh to RRh before sample S): each pins one timing rule of the chip.

struct Played {
    std::vector<int32_t> sums;
    std::vector<Opl2::OperatorView> slots[18];  // as they stand after each sample
    std::vector<uint8_t> status;                // read after each sample
};

Played Play(const std::string& program) {
    opl2_vectors::Vector v;
    std::string error;
    EXPECT_TRUE(opl2_vectors::ParseProgram(program, "probe", &v, &error)) << error;
    Opl2 chip;
    Played p;
    p.sums.resize(v.samples);
    size_t e = 0;
    for (uint64_t n = 0; n < v.samples; ++n) {
        for (; e < v.events.size() && v.events[e].sample == n; ++e)
            if (!v.events[e].read) chip.Write(v.events[e].reg, v.events[e].value);
        chip.GenerateSums(&p.sums[n], 1);
        for (int slot = 0; slot < 18; ++slot) p.slots[slot].push_back(chip.Operator(slot));
        p.status.push_back(chip.ReadStatus() & 0xE0);
    }
    return p;
}

// An FM voice on a channel, instant attack, held; keyed on at `at`.
std::string Voice(int ch, int at, int fb = 0x0E) {
    static const int kMod[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    const int m = kMod[ch], c = m + 3;
    char text[512];
    std::snprintf(text, sizeof text,
                  "2 %02X 21\n5 %02X 10\n8 %02X F0\n11 %02X 00\n14 %02X 21\n17 %02X 00\n20 %02X F0\n"
                  "23 %02X 00\n26 %02X %02X\n29 %02X 41\n%d %02X 32\n",
                  0x20 + m, 0x40 + m, 0x60 + m, 0x80 + m, 0x20 + c, 0x40 + c, 0x60 + c, 0x80 + c, 0xC0 + ch,
                  fb, 0xA0 + ch, at, 0xB0 + ch);
    return text;
}

int FirstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<int>(i);
    return -1;
}

TEST(Opl2FineTiming, ChannelWritesReachTheFirstThreeModulatorsASampleLate) {
    for (int ch : {0, 2, 3, 8}) {
        const int mod = Opl2::SlotOfOffset(static_cast<uint8_t>(ch / 3 * 8 + ch % 3));
        const int car = mod + 3;
        const Played p = Play("samples 120\n" + Voice(ch, 100));
        const int late = ch < 3 ? 1 : 0;
        EXPECT_EQ(p.slots[car][99].state, Opl2::kRelease) << "channel " << ch;
        EXPECT_EQ(p.slots[car][100].state, Opl2::kAttack)
            << "channel " << ch << ": carrier keyed in sample 100";
        EXPECT_EQ(p.slots[mod][99 + late].state, Opl2::kRelease) << "channel " << ch;
        EXPECT_EQ(p.slots[mod][100 + late].state, Opl2::kAttack) << "channel " << ch << ": modulator";
    }
}

// A write to C0h-C8h at sample 310 while the voice sounds (FB 7, FM): the
// first sample that differs from the voice left alone. The feedback is
// taken a sample late on channels 0-5, the connection on channels 0-2; what
// only the carrier of channels 6-8 makes is heard a sample late anyway.
TEST(Opl2FineTiming, FeedbackIsLateOnChannelsZeroToFiveConnectionOnZeroToTwo) {
    const struct {
        int ch;
        int value;
        int firstDifference;
    } cases[] = {{0, 0x06, 311}, {0, 0x0F, 311}, {2, 0x0F, 311}, {3, 0x02, 311},
                 {3, 0x0F, 310}, {5, 0x0F, 310}, {6, 0x06, 311}, {8, 0x0F, 310}};
    for (const auto& c : cases) {
        char write[64];
        std::snprintf(write, sizeof write, "310 %02X %02X\n", 0xC0 + c.ch, c.value);
        const std::string voice = "samples 400\n" + Voice(c.ch, 100);
        EXPECT_EQ(FirstDifference(Play(voice).sums, Play(voice + write).sums), c.firstDifference)
            << "channel " << c.ch << " C-register " << std::hex << c.value;
    }
}

TEST(Opl2FineTiming, CarriersOfChannelsSixToEightReachTheOutputASampleLate) {
    const Played early = Play("samples 300\n" + Voice(3, 100));
    for (int ch : {6, 7, 8}) {
        const Played late = Play("samples 300\n" + Voice(ch, 100));
        EXPECT_EQ(late.sums[100], 0) << "channel " << ch;
        for (int n = 101; n < 300; ++n)
            ASSERT_EQ(late.sums[n], early.sums[n - 1]) << "channel " << ch << " sample " << n;
    }
}

TEST(Opl2FineTiming, LfoStepsComeASampleAfterTheCounterReachesThem) {
    // Carrier of channel 0 with tremolo (deep: a step of the attenuation per
    // four tremolo steps) and vibrato (deep, F-number 200h: half = 2).
    const Played p =
        Play("samples 2100\n2 01 20\n5 BD C0\n8 23 E1\n11 63 F0\n14 83 00\n17 A0 00\n20 B0 32\n");
    const uint16_t base = p.slots[3][30].attenuation;
    const uint32_t inc = p.slots[3][30].increment;
    // The view after sample n is what sample n + 1 uses: the tremolo value
    // steps for samples 65, 129, ..., the fourth step (sample 257) is heard.
    EXPECT_EQ(p.slots[3][255].attenuation, base);
    EXPECT_EQ(p.slots[3][256].attenuation, base + 1);
    EXPECT_EQ(p.slots[3][511].attenuation, base + 1);
    EXPECT_EQ(p.slots[3][512].attenuation, base + 2);
    // The vibrato position moves for sample 1024, then 2048.
    EXPECT_EQ(p.slots[3][1022].increment, inc);
    EXPECT_NE(p.slots[3][1023].increment, inc);
    const uint32_t second = p.slots[3][1023].increment;
    EXPECT_EQ(p.slots[3][2046].increment, second);
    EXPECT_NE(p.slots[3][2047].increment, second);
}

TEST(Opl2FineTiming, TimersTickAtTheEndOfEveryFourthAndSixteenthSample) {
    // Timer 1 at FFh overflows on its first tick, at the end of samples 3, 7,
    // ...; timer 2 on the end of samples 15, 31, ... Timer 1 takes its start
    // bit at the end of the sample, after that instant's tick, so a start
    // written before sample 3 first counts the tick at the end of 7; timer 2
    // takes its bit at once.
    for (int start = 0; start < 20; ++start) {
        char program[128];
        std::snprintf(program, sizeof program, "samples 40\n0 02 FF\n0 03 FF\n%d 04 03\n", start);
        const Played p = Play(program);
        const int t1 = (start + 1) | 3, t2 = start | 15;
        for (int n = 0; n < 40; ++n) {
            const uint8_t want = static_cast<uint8_t>((n >= t1 ? 0xC0 : 0) | (n >= t2 ? 0xA0 : 0));
            ASSERT_EQ(p.status[n], want) << "started before sample " << start << ", read after sample " << n;
        }
    }
}

// A stop written before the sample whose end brings a tick still counts
// that tick: timer 1 at FEh, started before sample 0, overflows at the end
// of sample 7 unless it was stopped before sample 7. Its flag stays.
TEST(Opl2FineTiming, TimerOneCountsTheTickOfTheSampleBeforeWhichItIsStopped) {
    const struct {
        int stop;
        bool overflows;
    } cases[] = {{4, false}, {6, false}, {7, true}, {8, true}};
    for (const auto& c : cases) {
        char program[128];
        std::snprintf(program, sizeof program, "samples 40\n0 02 FE\n0 04 01\n%d 04 00\n", c.stop);
        const Played p = Play(program);
        EXPECT_EQ(p.status[6], 0x00) << "stopped before sample " << c.stop;
        EXPECT_EQ(p.status[39], c.overflows ? 0xC0 : 0x00) << "stopped before sample " << c.stop;
    }
}

// The reload of a start keys every operator in the sample after the one
// before which it was written, also with timer 1 masked (whose flag stays
// clear).
TEST(Opl2FineTiming, StartingTimerOneInCompositeSineModeKeysEveryOperator) {
    for (const char* start : {"50 04 01\n", "50 04 41\n"}) {
        const Played p = Play(std::string("samples 60\n0 08 80\n0 02 00\n") + start);
        for (int slot = 0; slot < 18; ++slot) {
            EXPECT_EQ(p.slots[slot][50].state, Opl2::kRelease) << start << "slot " << slot;
            EXPECT_EQ(p.slots[slot][51].state, Opl2::kAttack)
                << start << "slot " << slot << ": keyed in sample 51";
            EXPECT_EQ(p.slots[slot][52].state, Opl2::kRelease)
                << start << "slot " << slot << ": for one sample";
        }
        EXPECT_EQ(p.status[59], 0x00);
    }
}

// AM is read in every sample: a write that sets or clears it changes the
// output from the sample it is stamped with, while the tremolo value stands
// (it steps for samples 257 and 321) and the envelope rests. From there on
// the output equals that of a chip whose AM was so all along.
TEST(Opl2FineTiming, TheTremoloTermFollowsTheAmBitFromItsSample) {
    const struct {
        int reg, before, after;  // 20h-35h: the carrier of channel 0, or its modulator
        bool additive;           // in additive connection, where the modulator is heard
    } cases[] = {{0x23, 0x21, 0xA1, false}, {0x23, 0xA1, 0x21, false}, {0x20, 0x21, 0xA1, true}};
    for (const auto& c : cases) {
        auto program = [&c](int am, bool write) {
            char text[128];
            std::snprintf(text, sizeof text, "60 BD 80\n63 C0 %02X\n66 %02X %02X\n", c.additive ? 0x01 : 0x0E,
                          c.reg, am);
            std::string p = "samples 600\n" + Voice(0, 50) + text;
            if (write) {
                std::snprintf(text, sizeof text, "290 %02X %02X\n", c.reg, c.after);
                p += text;
            }
            return p;
        };
        const Played written = Play(program(c.before, true));
        const Played allAlong = Play(program(c.after, false));
        EXPECT_NE(FirstDifference(written.sums, allAlong.sums), -1) << std::hex << c.reg << " " << c.after;
        for (int n = 290; n < 600; ++n)
            ASSERT_EQ(written.sums[n], allAlong.sums[n])
                << std::hex << c.reg << " " << c.after << std::dec << " sample " << n;
    }
}

// Rhythm mode: each voice keyed by its BDh bit at sample 100 (instant
// attack, held, F-number 0 on channels 7 and 8 so that the hi-hat and top
// cymbal phases rest on their constants). Bits 4-0 key the bass drum (both
// operators of channel 6), snare, tom-tom, top cymbal and hi-hat; the
// voices of slots 13 and 14 (hi-hat, tom-tom) are heard from the sample
// after the key-on, those of slots 15-17 (bass drum carrier, snare, top
// cymbal) a sample later.
TEST(Opl2FineTiming, RhythmVoicesKeyOnTheirOwnOperatorsAndLateSlotsAreHeardLate) {
    const struct {
        const char* name;
        int bit;
        int slots[2];  // operators keyed
        int firstHeard;
    } cases[] = {{"bass drum", 0x10, {12, 15}, 102},
                 {"snare", 0x08, {16, -1}, 102},
                 {"tom-tom", 0x04, {14, -1}, 101},
                 {"top cymbal", 0x02, {17, -1}, 102},
                 {"hi-hat", 0x01, {13, -1}, 101}};
    std::string setUp = "samples 140\n";
    int at = 2;
    char line[32];
    for (int off : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) {
        for (int reg : {0x20 + off, 0x40 + off, 0x60 + off, 0x80 + off}) {
            const int value = reg < 0x40 ? 0x21 : reg < 0x60 ? 0x00 : reg < 0x80 ? 0xF0 : 0x00;
            std::snprintf(line, sizeof line, "%d %02X %02X\n", at, reg, value);
            setUp += line;
            at += 3;
        }
    }
    // Channel 6 additive, so that the bass drum's carrier is unmodulated.
    setUp += "80 C6 01\n83 A6 41\n86 B6 12\n89 BD 20\n";
    for (const auto& c : cases) {
        std::snprintf(line, sizeof line, "100 BD %02X\n", 0x20 | c.bit);
        const Played p = Play(setUp + line);
        for (int slot = 0; slot < 18; ++slot) {
            const bool keyed = slot == c.slots[0] || slot == c.slots[1];
            EXPECT_EQ(p.slots[slot][100].state, keyed ? Opl2::kAttack : Opl2::kRelease)
                << c.name << ", slot " << slot;
        }
        int first = -1;
        for (int n = 0; n < 140 && first < 0; ++n)
            if (p.sums[n] != 0) first = n;
        EXPECT_EQ(first, c.firstHeard) << c.name;
    }
}

// --- Skipping samples ---------------------------------------------------------------

// Skip runs the chip with nobody listening: envelopes, LFOs, timers and
// status must stand where the same number of generated samples leaves them.
TEST(Opl2Skip, LeavesTimersEnvelopesAndLfosWhereGeneratingWould) {
    Opl2 made, skipped;
    auto both = [&](uint8_t reg, uint8_t value) {
        made.Write(reg, value);
        skipped.Write(reg, value);
    };
    // Channel 0: a slow attack with tremolo and vibrato on the carrier, the
    // modulator percussive; channel 4 releasing; both timers running, timer 1
    // keying every operator (composite sine mode) at its start and overflows.
    const uint8_t kSetUp[][2] = {{0x01, 0x20}, {0xBD, 0xC0}, {0x20, 0x01}, {0x23, 0xE1}, {0x60, 0xF4},
                                 {0x63, 0x53}, {0x80, 0x25}, {0x83, 0x47}, {0xA0, 0x41}, {0xB0, 0x32},
                                 {0x2C, 0x21}, {0x6C, 0xF0}, {0x8C, 0x06}, {0xA4, 0x80}, {0xB4, 0x2D},
                                 {0x08, 0x80}, {0x02, 0x20}, {0x03, 0xC0}, {0x04, 0x03}};
    for (const auto& w : kSetUp) both(w[0], w[1]);
    std::vector<int32_t> sink(20000);
    const size_t kSteps[] = {1, 2, 3, 63, 64, 65, 1000, 1023, 1024, 5, 4096, 17, 9000};
    for (size_t step : kSteps) {
        made.GenerateSums(sink.data(), step);
        skipped.Skip(step);
        SCOPED_TRACE("after " + std::to_string(made.SampleCount()) + " samples");
        ASSERT_EQ(made.SampleCount(), skipped.SampleCount());
        EXPECT_EQ(made.ReadStatus(), skipped.ReadStatus());
        for (int slot : {0, 3, 7, 10}) {
            const Opl2::OperatorView a = made.Operator(slot), b = skipped.Operator(slot);
            EXPECT_EQ(a.level, b.level) << "slot " << slot;
            EXPECT_EQ(a.state, b.state) << "slot " << slot;
            EXPECT_EQ(a.attenuation, b.attenuation) << "slot " << slot << " (tremolo)";
            EXPECT_EQ(a.increment, b.increment) << "slot " << slot << " (vibrato)";
        }
        if (step == 1000) {
            both(0xB4, 0x0D);  // key-off on channel 4, and the timer flags cleared
            both(0x04, 0x80);
        }
        // Timer 1 stopped and started again: each takes effect at the end of
        // the first sample after it, skipped or made.
        if (step == 63) both(0x04, 0x02);
        if (step == 64) both(0x04, 0x03);
        if (step == 4096) both(0x04, 0x42);
    }
}

// The noise generator runs on through a Skip: with the hi-hat's phase at
// rest (F-number 0), the snare's output depends only on the noise and its
// envelope, so after the same number of samples skipped or generated the
// snare sounds the same.
TEST(Opl2Skip, KeepsTheNoiseGeneratorWhereGeneratingWould) {
    for (size_t skip : {1u, 7u, 64u, 1000u, 12345u}) {
        Opl2 made, skipped;
        for (Opl2* chip : {&made, &skipped}) {
            for (const auto& w : std::initializer_list<std::pair<uint8_t, uint8_t>>{{0x34, 0x21},
                                                                                    {0x54, 0x00},
                                                                                    {0x74, 0xF0},
                                                                                    {0x94, 0x00},
                                                                                    {0xA7, 0x00},
                                                                                    {0xB7, 0x00},
                                                                                    {0xBD, 0x20}})
                chip->Write(w.first, w.second);
        }
        std::vector<int32_t> a(skip), b(2000);
        made.GenerateSums(a.data(), skip);
        skipped.Skip(skip);
        made.Write(0xBD, 0x28);
        skipped.Write(0xBD, 0x28);
        a.assign(2000, 0);
        made.GenerateSums(a.data(), a.size());
        skipped.GenerateSums(b.data(), b.size());
        EXPECT_EQ(FirstDifference(a, b), -1) << "after " << skip << " samples skipped";
        EXPECT_GT(std::set<int32_t>(a.begin(), a.end()).size(), 1u) << "the snare is noise";
    }
}

// On a reference program: skip part of a note's release, and once the next
// key-on has restarted the phases the output is the reference's again,
// sample for sample.
TEST(Opl2Skip, AfterTheNextKeyOnTheOutputIsTheReferences) {
    opl2_vectors::Vector v;
    std::string error;
    ASSERT_TRUE(opl2_vectors::Load(VRK_SOURCE_DIR "/tests/data/opl2-vectors", "envelope_adsr", &v, &error))
        << error;
    constexpr uint64_t kSkipFrom = 12500, kSkipTo = 20000, kKeyOn = 20100;
    Opl2 chip;
    std::vector<int32_t> out(v.samples);
    uint64_t done = 0;
    auto advance = [&](uint64_t until) {
        const uint64_t skipEnd = std::min(until, kSkipTo);
        if (done < kSkipFrom && until > done) {
            const uint64_t n = std::min(until, kSkipFrom) - done;
            chip.GenerateSums(out.data() + done, n);
            done += n;
        }
        if (done >= kSkipFrom && done < skipEnd) {
            chip.Skip(skipEnd - done);
            done = skipEnd;
        }
        if (until > done) {
            chip.GenerateSums(out.data() + done, until - done);
            done = until;
        }
    };
    for (const opl2_vectors::Event& e : v.events) {
        advance(e.sample);
        if (!e.read) chip.Write(e.reg, e.value);
    }
    advance(v.samples);
    size_t firstDifference = v.samples;
    for (size_t i = kKeyOn + 1; i < v.samples && firstDifference == v.samples; ++i)
        if (out[i] != v.sum[i]) firstDifference = i;
    EXPECT_EQ(firstDifference, v.samples) << "first difference after the key-on at sample " << kKeyOn;
    for (size_t i = 0; i < kSkipFrom; ++i) ASSERT_EQ(out[i], v.sum[i]) << "before the skip, sample " << i;
}

// --- The channel mask ------------------------------------------------------------

// Writes to a chip on which every channel but `solo` is silenced by its
// registers: the attack rate of its operators held at 0 and its waveforms
// at 2 (all of whose values at full attenuation are 0), so that their keys,
// key-on phase restarts and phases, which the rhythm voices read across
// channels 7 and 8, stay as they were.
struct SoloByRegisters {
    SoloByRegisters(Opl2& c, int s) : chip(c), solo(s) {
        if (solo < 0) return;  // nothing silenced
        chip.Write(0x01, 0x20);
        for (int slot = 0; slot < Opl2::kSlots; ++slot) {
            const uint8_t offset = static_cast<uint8_t>(slot / 6 * 8 + slot % 6);
            Write(static_cast<uint8_t>(0x60 + offset), 0x00);
            Write(static_cast<uint8_t>(0xE0 + offset), 0x00);
        }
    }
    void Write(uint8_t reg, uint8_t value) {
        const int slot = Opl2::SlotOfOffset(static_cast<uint8_t>(reg & 0x1F));
        const int base = reg & 0xE0;
        if (solo >= 0 && slot >= 0 && (base == 0x60 || base == 0xE0) && slot / 6 * 3 + slot % 3 != solo)
            value = static_cast<uint8_t>(base == 0x60 ? value & 0x0F : 0x02);
        chip.Write(reg, value);
    }
    Opl2& chip;
    int solo;
};

constexpr int kMaskBlocks = 40, kMaskBlockSamples = 1000;

// The mixed program's sums with a channel mask (or, with solo >= 0, all
// but that channel silenced by their registers).
std::vector<int32_t> MixedSums(uint16_t mask, int solo = -1) {
    Opl2 chip;
    chip.SetChannelMask(mask);
    SoloByRegisters silenced(chip, solo);
    std::vector<int32_t> sums(kMaskBlocks * kMaskBlockSamples);
    for (int block = 0; block < kMaskBlocks; ++block) {
        MixedProgram(silenced, block);
        chip.GenerateSums(sums.data() + block * kMaskBlockSamples, kMaskBlockSamples);
    }
    return sums;
}

// Each channel alone (FM, additive, feedback, the rhythm voices and
// channels 6-8 as melodic voices) is the full chip with the other eight
// silenced by their registers, and the nine stems add up to the full mix.
TEST(Opl2ChannelMask, EachChannelAloneIsTheChipWithTheOthersSilenced) {
    const std::vector<int32_t> full = MixedSums(Opl2::kAllChannels);
    std::vector<int32_t> added(full.size(), 0);
    for (int ch = 0; ch < Opl2::kChannels; ++ch) {
        const std::vector<int32_t> alone = MixedSums(static_cast<uint16_t>(1u << ch));
        EXPECT_EQ(FirstDifference(alone, MixedSums(Opl2::kAllChannels, ch)), -1) << "channel " << ch;
        int64_t energy = 0;
        for (size_t i = 0; i < full.size(); ++i) {
            added[i] += alone[i];
            energy += std::abs(alone[i]);
        }
        EXPECT_GT(energy / static_cast<int64_t>(full.size()), 20) << "channel " << ch << " is heard";
    }
    EXPECT_EQ(FirstDifference(added, full), -1);
    for (int32_t v : MixedSums(0)) ASSERT_EQ(v, 0);
}

// The chip runs the heard channels in groups whose kernels are made for
// their connections, feedback and output timing: for every mix of
// connections over the nine channels, and many sets of sounding ones, the
// channels alone (each a group of its own) add up to the whole.
TEST(Opl2ChannelMask, StemsAddUpForEveryMixOfConnections) {
    static const int kMod[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    constexpr size_t kSamples = 160;
    auto play = [](unsigned connections, unsigned keyed, uint16_t mask) {
        Opl2 chip;
        chip.SetChannelMask(mask);
        for (int ch = 0; ch < 9; ++ch) {
            const int m = kMod[ch], c = m + 3;
            for (const auto& w : {std::pair{0x20 + m, 0x21 + ch % 3},
                                  {0x20 + c, 0x21},
                                  {0x40 + m, 0x08 + ch},
                                  {0x60 + m, 0xF0},
                                  {0x60 + c, 0xF0},
                                  {0xA0 + ch, 0x30 + 17 * ch}})
                chip.Write(static_cast<uint8_t>(w.first), static_cast<uint8_t>(w.second));
            const int fb = (connections >> ch) % 3 == 2 ? 0 : 1 + (ch + connections) % 7;  // some without
            chip.Write(static_cast<uint8_t>(0xC0 + ch),
                       static_cast<uint8_t>(fb << 1 | ((connections >> ch) & 1)));
            if ((keyed >> ch) & 1) chip.Write(static_cast<uint8_t>(0xB0 + ch), 0x2D);
        }
        std::vector<int32_t> sums(kSamples);
        chip.GenerateSums(sums.data(), sums.size());
        return sums;
    };
    for (unsigned connections = 0; connections < 512; ++connections) {
        const unsigned keyed = connections % 7 == 0 ? 0x1FF : 0x1FF & ~(connections * 2654435761u >> 20);
        const std::vector<int32_t> full = play(connections, keyed, Opl2::kAllChannels);
        std::vector<int32_t> added(kSamples, 0);
        for (int ch = 0; ch < 9; ++ch) {
            if (!((keyed >> ch) & 1)) continue;
            const std::vector<int32_t> alone = play(connections, keyed, static_cast<uint16_t>(1u << ch));
            for (size_t i = 0; i < kSamples; ++i) added[i] += alone[i];
        }
        ASSERT_EQ(FirstDifference(added, full), -1)
            << "connections " << std::hex << connections << ", keyed " << keyed;
    }
}

// Leaving channels out changes nothing but the mix: once they are back in,
// the output is that of a chip that had them in all along (from the sample
// after, as the carriers of channels 6-8 of the last sample made are heard
// in the next). Reset keeps the mask.
TEST(Opl2ChannelMask, LeavesTheChipAsItWould) {
    Opl2 masked, full;
    EXPECT_EQ(full.ChannelMask(), 0x1FF);
    masked.SetChannelMask(0xFFFF);
    EXPECT_EQ(masked.ChannelMask(), 0x1FF);
    constexpr int kSwitch = 23;
    std::vector<int32_t> a(kMaskBlockSamples), b(a.size());
    for (int block = 0; block < kMaskBlocks; ++block) {
        masked.SetChannelMask(block < kSwitch ? static_cast<uint16_t>(block % 2 ? 0x0AA : 0x155) : 0x1FF);
        MixedProgram(masked, block);
        MixedProgram(full, block);
        masked.GenerateSums(a.data(), a.size());
        full.GenerateSums(b.data(), b.size());
        if (block < kSwitch) continue;
        for (size_t i = block == kSwitch ? 1 : 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "block " << block << " sample " << i;
    }
    masked.SetChannelMask(0x041);
    masked.Reset();
    EXPECT_EQ(masked.ChannelMask(), 0x041);
}

TEST(Opl2State, FitsInTwoKilobytes) { EXPECT_LE(sizeof(Opl2), 2048u); }

// --- Recording and playing --------------------------------------------------------

// Runs `body` with SDL's audio driver set to `driver`, then restores it.
template <typename Body>
void WithAudioDriver(const char* driver, Body body) {
    const char* old = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", driver, 1);
    body();
    if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioOut, WithoutADeviceEverythingIsANoOp) {
    WithAudioDriver("none", [] {
        frontend::AudioOut audio;
        EXPECT_FALSE(audio.Open(Opl2::kSampleRate));
        const std::vector<int16_t> s(5000, 1000);
        audio.Push(s.data(), s.size());
        EXPECT_EQ(audio.QueuedMs(), 0u);
        audio.Close();
    });
}

// A flood of sound (the PC catching up after a stall) keeps only the newest
// quarter second; the rest of the delay goes at the queue's next looks
// (AudioQueue's tests).
TEST(AudioOut, AFloodKeepsOnlyTheNewestQuarterSecond) {
    WithAudioDriver("dummy", [] {
        frontend::AudioOut audio;
        if (!audio.Open(Opl2::kSampleRate)) GTEST_SKIP() << "no dummy audio driver";
        std::vector<int16_t> s(Opl2::kSampleRate / 10);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i % 113) * 200 - 11000);
        for (int k = 0; k < 20; ++k) audio.Push(s.data(), s.size());  // 2 s at once
        EXPECT_GT(audio.QueuedMs(), 200u);
        EXPECT_LE(audio.QueuedMs(), 250u);
        audio.Close();
        EXPECT_EQ(audio.QueuedMs(), 0u);
    });
}

}  // namespace
