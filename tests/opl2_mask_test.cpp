// The FM chip's channel mask: which channels reach the output. A channel
// left out runs on exactly as if it were heard, so the channels' shares add
// up to the whole mix sample for sample, and the mask changes nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pc/opl2.h"

namespace {

using pc::Opl2;

constexpr int kModulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Nine voices that differ in every way the mix depends on: FM and additive,
// feedback on and off, waveforms, envelopes that move, vibrato and tremolo;
// with rhythm, channels 6-8 carry the five rhythm voices instead.
void Program(Opl2& chip, bool rhythm, int phase) {
    chip.Write(0x01, 0x20);
    chip.Write(0xBD, static_cast<uint8_t>(0xC0 | (rhythm ? 0x20 | (phase & 1 ? 0x1F : 0x15) : 0)));
    for (int ch = 0; ch < 9; ++ch) {
        const int m = kModulator[ch];
        for (int op : {m, m + 3}) {
            chip.Write(static_cast<uint8_t>(0x20 + op),
                       static_cast<uint8_t>(0x21 + (op & 1) * 0x40 + (ch & 3)));
            chip.Write(static_cast<uint8_t>(0x40 + op), static_cast<uint8_t>((op == m ? 0x10 : 0x04) + ch));
            chip.Write(static_cast<uint8_t>(0x60 + op), static_cast<uint8_t>(0xF0 | (ch + phase) % 8));
            chip.Write(static_cast<uint8_t>(0x80 + op), static_cast<uint8_t>(0x35 + ch));
            chip.Write(static_cast<uint8_t>(0xE0 + op), static_cast<uint8_t>((op + phase) & 3));
        }
        chip.Write(static_cast<uint8_t>(0xC0 + ch), static_cast<uint8_t>((ch % 2) | ((ch + phase) % 8) << 1));
        chip.Write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(0x30 + 23 * ch + 7 * phase));
        const bool keyed = (ch + phase) % 4 != 3;
        chip.Write(static_cast<uint8_t>(0xB0 + ch),
                   static_cast<uint8_t>((keyed ? 0x20 : 0) | (ch % 6) << 2 | 1));
    }
}

std::vector<int32_t> Play(uint16_t mask, bool rhythm, bool setMask = true) {
    Opl2 chip;
    if (setMask) chip.SetChannelMask(mask);
    std::vector<int32_t> sums;
    for (int phase = 0; phase < 6; ++phase) {
        Program(chip, rhythm, phase);
        std::vector<int32_t> part(1500 + 37 * phase);
        chip.GenerateSums(part.data(), part.size());
        sums.insert(sums.end(), part.begin(), part.end());
    }
    return sums;
}

TEST(Opl2ChannelMask, AllChannelsAtPowerOnAndKeptOverReset) {
    Opl2 chip;
    EXPECT_EQ(chip.ChannelMask(), 0x1FF);
    chip.SetChannelMask(0x0A5);
    chip.Reset();
    EXPECT_EQ(chip.ChannelMask(), 0x0A5);
    chip.SetChannelMask(0xFFFF);
    EXPECT_EQ(chip.ChannelMask(), 0x1FF) << "only nine channels";
}

TEST(Opl2ChannelMask, AllChannelsInChangesNoSample) {
    for (bool rhythm : {false, true}) {
        EXPECT_EQ(Play(0x1FF, rhythm), Play(0, rhythm, false)) << (rhythm ? "rhythm" : "melodic");
    }
}

TEST(Opl2ChannelMask, TheChannelsSharesAddUpToTheWholeMix) {
    for (bool rhythm : {false, true}) {
        const std::vector<int32_t> whole = Play(0x1FF, rhythm);
        std::vector<int32_t> added(whole.size(), 0);
        int heard = 0;
        for (int ch = 0; ch < 9; ++ch) {
            const std::vector<int32_t> share = Play(static_cast<uint16_t>(1u << ch), rhythm);
            bool sounds = false;
            for (size_t i = 0; i < share.size(); ++i) {
                added[i] += share[i];
                sounds = sounds || share[i] != 0;
            }
            heard += sounds;
        }
        EXPECT_EQ(heard, 9) << "every channel (or rhythm channel) is heard on its own";
        EXPECT_EQ(added, whole) << (rhythm ? "rhythm" : "melodic");
        EXPECT_EQ(Play(0, rhythm), std::vector<int32_t>(whole.size(), 0)) << "nothing heard";
    }
}

// The mask taken away mid-run: from the sample after, the chip sounds as one
// that was never masked (the carriers of channels 6-8 reach the output a
// sample late, so the first sample still lacks them).
TEST(Opl2ChannelMask, MaskingLeavesTheChannelsRunning) {
    for (bool rhythm : {false, true}) {
        Opl2 masked, open;
        masked.SetChannelMask(0x0C3);
        Program(masked, rhythm, 1);
        Program(open, rhythm, 1);
        std::vector<int32_t> a(3001), b(3001);
        masked.GenerateSums(a.data(), 3000);
        open.GenerateSums(b.data(), 3000);
        for (int slot = 0; slot < 18; ++slot) {
            EXPECT_EQ(masked.Operator(slot).phase, open.Operator(slot).phase) << "slot " << slot;
            EXPECT_EQ(masked.Operator(slot).level, open.Operator(slot).level) << "slot " << slot;
        }
        masked.SetChannelMask(0x1FF);
        masked.GenerateSums(a.data(), a.size());
        open.GenerateSums(b.data(), b.size());
        a.erase(a.begin());
        b.erase(b.begin());
        EXPECT_EQ(a, b) << (rhythm ? "rhythm" : "melodic");
    }
}

}  // namespace
