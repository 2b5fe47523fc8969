// Per-tick effects and the linear pitch scale.
#include "tests/player_test_support.h"

namespace playertest {
namespace {

// Drives the effect step on its own: a test keys a note, sets slide or portamento fields in
// channelState by hand, then runs TickEffects and checks the register writes and the state left
// behind. Block and F-number are read back as one number, pitch = block * 344 + F-number - 342,
// and split again when a new pitch is written. SetUp loads a module without patterns, so nothing
// but the test itself puts notes or effects on the channels. Expected writes are compared in
// order, since the sequence of register writes is part of what is tested.
class PlayerEffectsTest : public PlayerTest {
 protected:
    void SetUp() override {
        PlayerTest::SetUp();
        ASSERT_EQ(Load(TestModule()), 1);
    }
    // Keys note value v of octave o on channel, then forgets the writes.
    void Key(uint8_t channel, uint8_t v, uint8_t o) {
        PlayEntry(channel, Note(v, o), 0, 0);
        // Keying writes registers too; dropping them leaves only later writes for a test to
        // compare.
        writes_.clear();
    }
    Writes Effects() {
        writes_.clear();
        TickEffects();
        return TakeWrites();
    }
};

struct NotePitchCase {
    uint8_t value;
    uint8_t octave;
    uint16_t pitch;
};

// GoogleTest finds this by argument-dependent lookup. The casts to int matter because a stream
// prints a uint8_t as a character.
void PrintTo(const NotePitchCase& c, std::ostream* os) {
    *os << "note " << int(c.value) << " octave " << int(c.octave) << ", pitch " << c.pitch;
}

class PlayerNotePitchTest : public PlayerEffectsTest, public ::testing::WithParamInterface<NotePitchCase> {};

TEST_P(PlayerNotePitchTest, KeyedNoteReadsAsItsLinearPitch) {
    const NotePitchCase& c = GetParam();
    Key(0, c.value, c.octave);
    EXPECT_EQ(GetLinearPitch(0), c.pitch);
}

// Note 4 of octave 2 has F-number 432, so it reads as 2 * 344 + 432 - 342 = 778. From note 12 of
// octave 3 to note 1 of octave 4 the pitch rises by only 21, although the block changes.
INSTANTIATE_TEST_SUITE_P(Notes, PlayerNotePitchTest,
                         ::testing::Values(NotePitchCase{1, 0, 21}, NotePitchCase{12, 0, 344},
                                           NotePitchCase{4, 2, 778}, NotePitchCase{12, 3, 1376},
                                           NotePitchCase{1, 4, 1397}, NotePitchCase{12, 7, 2752}));

struct SetPitchCase {
    uint16_t pitch;
    uint8_t block;
    uint16_t fnumber;
};

void PrintTo(const SetPitchCase& c, std::ostream* os) {
    *os << "pitch " << c.pitch << ", block " << int(c.block) << " F-number " << c.fnumber;
}

class PlayerSetPitchTest : public PlayerEffectsTest, public ::testing::WithParamInterface<SetPitchCase> {};

TEST_P(PlayerSetPitchTest, WritesBlockThenFNumberKeepingTheKeyBit) {
    const SetPitchCase& c = GetParam();
    channelState.keyBlock[4] = 0xE0 | 0x1F;  // key on and bits 7-6 set
    SetLinearPitch(4, c.pitch);
    // The upper three bits come from the old value, the lower five from the new pitch. For pitch
    // 1376 that is 0xE0 | (4 << 2) | 1 = 0xF1, as 342 >> 8 is 1.
    uint8_t keyBlock = static_cast<uint8_t>(0xE0 | (c.block << 2) | (c.fnumber >> 8));
    EXPECT_EQ(TakeWrites(), (Writes{{0xB4, keyBlock}, {0xA4, static_cast<uint8_t>(c.fnumber)}}));
    EXPECT_EQ(channelState.keyBlock[4], keyBlock);
    EXPECT_EQ(channelState.freqLow[4], static_cast<uint8_t>(c.fnumber));
}

// Each block covers 344 pitches with F-numbers 342 to 685, so 343 is the last pitch of block 0 and
// 344 the first of block 1. 0xFFFF acts as -1 and gives 342 - 1 = 341.
INSTANTIATE_TEST_SUITE_P(Pitches, PlayerSetPitchTest,
                         ::testing::Values(SetPitchCase{0, 0, 342}, SetPitchCase{343, 0, 685},
                                           SetPitchCase{344, 1, 342}, SetPitchCase{1376, 4, 342},
                                           SetPitchCase{1375, 3, 685}, SetPitchCase{2751, 7, 685},
                                           // Outside 0-2751: block 7 runs on up to F-number 1023,
                                           // block 0 down to 0.
                                           SetPitchCase{2752, 7, 686}, SetPitchCase{3089, 7, 1023},
                                           SetPitchCase{5000, 7, 1023}, SetPitchCase{0xFFFF, 0, 341},
                                           SetPitchCase{65194, 0, 0}, SetPitchCase{40000, 0, 0}));

// With block and F-number both 0 the pitch is -342, which as an unsigned 16-bit value is 65536 -
// 342 = 65194.
TEST_F(PlayerEffectsTest, NeverKeyedChannelReadsAs65194) { EXPECT_EQ(GetLinearPitch(8), 65194); }

TEST_F(PlayerEffectsTest, PitchSlideUpStepsThroughTheFNumber) {
    Key(0, 1, 4);  // 1397: block 4, F-number 363
    channelState.pitchSlide[0] = 1;
    EXPECT_EQ(Effects(), (Writes{{0xB0, 0x31}, {0xA0, 364 & 0xFF}}));
    EXPECT_EQ(Effects(), (Writes{{0xB0, 0x31}, {0xA0, 365 & 0xFF}}));
    EXPECT_EQ(GetLinearPitch(0), 1399);
}

TEST_F(PlayerEffectsTest, PitchSlideCrossesBlocksBothWays) {
    // Keying gives block 3 with F-number 686, while SetLinearPitch would split the same 1376 into
    // block 4 with 342. Both read back as the same pitch, so a slide can start from either form.
    Key(0, 12, 3);  // 1376, keyed as block 3, F-number 686
    channelState.pitchSlide[0] = -2;
    Effects();
    EXPECT_EQ(GetLinearPitch(0), 1374);
    EXPECT_EQ(channelState.keyBlock[0], 0x20 | (3 << 2) | (684 >> 8));
    channelState.pitchSlide[0] = 5;
    Effects();
    EXPECT_EQ(GetLinearPitch(0), 1379);
    EXPECT_EQ(channelState.keyBlock[0], 0x20 | (4 << 2) | (345 >> 8));
    EXPECT_EQ(channelState.freqLow[0], 345 & 0xFF);
}

TEST_F(PlayerEffectsTest, PitchSlidePastTheEndsHoldsAtTheChipsLimits) {
    Key(1, 1, 0);  // 21
    // The F-number goes 363, 235, 107 and then stops at 0; the last two ticks show that it stays
    // there instead of wrapping round.
    channelState.pitchSlide[1] = -128;
    for (int i = 0; i < 5; ++i) Effects();
    EXPECT_EQ(channelState.keyBlock[1] & 0x1F, 0);
    EXPECT_EQ(channelState.freqLow[1], 0);
    Key(2, 12, 7);  // 2752
    // The F-number goes 686, 813, 940 and then stops at 1023, the most its ten bits can hold.
    channelState.pitchSlide[2] = 127;
    for (int i = 0; i < 5; ++i) Effects();
    EXPECT_EQ(channelState.keyBlock[2], 0x20 | (7 << 2) | 3);
    EXPECT_EQ(channelState.freqLow[2], 0xFF);
}

TEST_F(PlayerEffectsTest, VolumeSlideDownClampsAtZeroAndKeepsWriting) {
    channelState.carrierLevel[0] = 0x40;  // volume 63, key-scale bits 01
    // Positive slides lower the volume: 63 - 49 = 14, then 14 - 49 is held at 0, which is level
    // 63. Bits 7-6 stay as they were.
    channelState.volumeSlide[0] = 49;
    EXPECT_EQ(Effects(), (Writes{{0x43, 0x40 | (63 - 14)}}));
    EXPECT_EQ(Effects(), (Writes{{0x43, 0x40 | 63}}));
    EXPECT_EQ(Effects(), (Writes{{0x43, 0x40 | 63}}));
}

TEST_F(PlayerEffectsTest, VolumeSlideUpClampsAt63AndKeepsWriting) {
    channelState.carrierLevel[5] = 0x80;  // volume 63
    channelState.volumeSlide[5] = -1;
    EXPECT_EQ(Effects(), (Writes{{0x4D, 0x80}}));
    EXPECT_EQ(Effects(), (Writes{{0x4D, 0x80}}));
    channelState.carrierLevel[5] = 0x80 | 40;  // volume 23
    channelState.volumeSlide[5] = -128;
    EXPECT_EQ(Effects(), (Writes{{0x4D, 0x80}}));
}

TEST_F(PlayerEffectsTest, PortamentoUpArrivesWithoutPassing) {
    Key(0, 4, 2);  // 778
    SetPortaTarget(0, 800);
    channelState.portaSpeed[0] = 10;
    channelState.portaActive[0] = 1;
    // The third step would reach 808, so it stops at the target 800 and clears portaActive; the
    // tick after that writes nothing.
    uint16_t expected[] = {788, 798, 800};
    for (uint16_t pitch : expected) {
        Writes w = Effects();
        EXPECT_EQ(w.size(), 2u);
        EXPECT_EQ(GetLinearPitch(0), pitch);
    }
    EXPECT_EQ(channelState.portaActive[0], 0);
    EXPECT_TRUE(Effects().empty());
}

TEST_F(PlayerEffectsTest, PortamentoDown) {
    Key(3, 4, 2);  // 778
    SetPortaTarget(3, 760);
    channelState.portaSpeed[3] = 10;
    channelState.portaActive[3] = 1;
    Effects();
    EXPECT_EQ(GetLinearPitch(3), 768);
    Effects();
    EXPECT_EQ(GetLinearPitch(3), 760);
    EXPECT_EQ(channelState.portaActive[3], 0);
}

TEST_F(PlayerEffectsTest, PortamentoOnItsTargetWritesItOnce) {
    Key(2, 4, 2);
    SetPortaTarget(2, 778);
    channelState.portaActive[2] = 1;
    // Pitch 778 is block 2 with F-number 432 (0x1B0), hence 0x20 | (2 << 2) | 1 = 0x29 and 0xB0.
    // Arrival is noticed during the tick, so the pitch is still written once.
    EXPECT_EQ(Effects(), (Writes{{0xB2, 0x29}, {0xA2, 0xB0}}));
    EXPECT_EQ(channelState.portaActive[2], 0);
    EXPECT_TRUE(Effects().empty());
}

// A step of 128 to 255 is a large step toward the target.
TEST_F(PlayerEffectsTest, PortamentoStepAbove127IsUnsigned) {
    Key(0, 1, 0);  // 21
    SetPortaTarget(0, 2000);
    // Taken as a signed byte, 200 would be -56 and move the pitch away from the target.
    channelState.portaSpeed[0] = 200;
    channelState.portaActive[0] = 1;
    Effects();
    EXPECT_EQ(GetLinearPitch(0), 221);
    // Eight of these steps bring the pitch from 221 to 1821; the ninth would pass 2000 and is held
    // there.
    for (int i = 0; i < 9; ++i) Effects();
    EXPECT_EQ(GetLinearPitch(0), 2000);
    EXPECT_EQ(channelState.portaActive[0], 0);
}

TEST_F(PlayerEffectsTest, SlideComesBeforeVolumeAndPortamento) {
    Key(1, 4, 2);  // 778
    channelState.carrierLevel[1] = 10;
    channelState.pitchSlide[1] = 5;
    channelState.volumeSlide[1] = 2;
    SetPortaTarget(1, 790);
    channelState.portaSpeed[1] = 4;
    channelState.portaActive[1] = 1;
    Writes w = Effects();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].first, 0xB1);
    // This low byte shows the order: 778 + 5 = 783 is written before the portamento adds its 4.
    // The final 787 alone would come out the same either way round.
    EXPECT_EQ(w[1], RegWrite(0xA1, (783 - 688 + 342) & 0xFF));
    EXPECT_EQ(w[2], RegWrite(0x44, 12));
    EXPECT_EQ(GetLinearPitch(1), 787) << "the portamento starts from the slid pitch";
}

TEST_F(PlayerEffectsTest, ChannelsRunInAscendingOrder) {
    // Channel 6 is set first so that the order of the writes cannot come from the order of these
    // assignments.
    channelState.volumeSlide[6] = 1;
    channelState.volumeSlide[2] = 1;
    Writes w = Effects();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, 0x45);
    EXPECT_EQ(w[1].first, 0x53);
}

TEST_F(PlayerEffectsTest, IdleChannelsGetNoWrites) {
    Key(0, 5, 5);
    EXPECT_TRUE(Effects().empty());
}

}  // namespace
}  // namespace playertest
