// Palette capture and the fade to black, as the emulated DAC shows them.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "tests/test_front_end.h"

namespace {

using Colour = std::array<uint8_t, 3>;

Colour Dac(uint8_t index) {
    Colour c{};
    pc::DacEntry(index, &c[0], &c[1], &c[2]);
    return c;
}

// The index is written once. The DAC then takes red, green and blue in turn from the same data
// port, so the order of the three writes matters.
void SetDac(uint8_t index, Colour c) {
    PortWrite(kDacWriteIndexPort, index);
    for (uint8_t v : c) PortWrite(kDacDataPort, v);
}

// Entries with colours that show the edges of the count-down.
struct Sample {
    uint8_t index;
    Colour colour;
};
const std::vector<Sample> kSamples = {
    {0, {0, 0, 0}},      // black stays black, never wraps
    {7, {63, 63, 63}},   // reaches 0 in step 63
    {20, {1, 2, 3}},     // darker than its neighbour below
    {21, {11, 12, 13}},  // keeps its difference to entry 20
    {200, {40, 0, 63}},  // an entry text mode does not show
    {255, {63, 0, 1}},
};

using FrameColours = std::vector<Colour>;

class FadeTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The reset comes before the SetDac calls, as they write to the ports of the machine it
        // sets up.
        pc::MachineReset();
        ResetDisplayState();
        for (const Sample& s : kSamples) SetDac(s.index, s.colour);
    }
};

TEST_F(FadeTest, CaptureCopiesEveryColourRegister) {
    CapturePalette();
    for (int i = 0; i < 256; ++i) {
        Colour c = Dac(static_cast<uint8_t>(i));
        EXPECT_EQ(paletteBuffer[3 * i], c[0]) << i;
        EXPECT_EQ(paletteBuffer[3 * i + 1], c[1]) << i;
        EXPECT_EQ(paletteBuffer[3 * i + 2], c[2]) << i;
    }
    // A fixed value from kSamples, since the loop alone would also pass if both sides held only
    // zeros.
    EXPECT_EQ(paletteBuffer[3 * 7], 63);
}

TEST_F(FadeTest, OneStepDarkerPerFrameDownToBlack) {
    CapturePalette();
    std::vector<FrameColours> frames;
    testing_pc::TestFrontEnd watcher;
    // Reads the sample entries back at every frame start, so frames holds what the screen showed
    // and not just the final state.
    watcher.frameStart = [&frames](const pc::FrameInfo&) {
        FrameColours colours;
        for (const Sample& s : kSamples) colours.push_back(Dac(s.index));
        frames.push_back(colours);
    };
    watcher.Attach();
    pc::Picos begin = pc::Now();
    FadeToBlack();
    pc::Picos end = pc::Now();
    // Runs on past the end of the fade so that the frames showing its last steps are recorded as
    // well.
    pc::IdleUntil(end + 50 * pc::kPicosPerMs);

    int retraces = 0;
    // Each pass moves on to the next retrace after t, which counts those from the call's begin to
    // its end.
    for (pc::Picos t = pc::NextVerticalRetraceStart(begin); t <= end; t = pc::NextVerticalRetraceStart(t))
        ++retraces;
    EXPECT_EQ(retraces, 64);
    EXPECT_TRUE(pc::InterruptsEnabled());

    FrameColours captured;
    for (const Sample& s : kSamples) captured.push_back(s.colour);
    // Frames that began before the first step still show the captured colours and are skipped, so
    // frames[first] is step 1.
    size_t first = 0;
    while (first < frames.size() && frames[first] == captured) ++first;
    ASSERT_GE(frames.size(), first + 64);
    for (int step = 1; step <= 64; ++step) {
        const FrameColours& shown = frames[first + step - 1];
        for (size_t e = 0; e < kSamples.size(); ++e) {
            for (int c = 0; c < 3; ++c) {
                int v = kSamples[e].colour[c];
                // Each component counts down by itself and stops at 0: {1, 2, 3} shows {0, 1, 2}
                // in step 1 and {0, 0, 1} in step 2. A 63 reaches 0 in step 63, and step 64 is
                // black throughout.
                ASSERT_EQ(shown[e][c], v > step ? v - step : 0)
                    << "entry " << int(kSamples[e].index) << " component " << c << " in step " << step;
            }
        }
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(Dac(static_cast<uint8_t>(i)), (Colour{0, 0, 0})) << "entry " << i;
    for (int i = 0; i < 768; ++i) ASSERT_EQ(paletteBuffer[i], 0) << i;
}

}  // namespace
