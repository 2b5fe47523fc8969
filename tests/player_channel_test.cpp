// Notes, instruments and the line commands of one pattern entry.
#include "tests/player_test_support.h"

namespace playertest {
namespace {

// Record bytes 0-10 as A0h-AAh, so each write shows which byte it took.
const Instrument kRecord = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};

// Builds an entry's second byte: Ic(3, 0xC) is 3Ch. Only the low four bits of the instrument fit;
// bit 4 travels in bit 7 of the note byte. The command must be below 16, or it would spill into
// the instrument.
uint8_t Ic(uint8_t instrument, uint8_t command) {
    return static_cast<uint8_t>(((instrument & 0x0F) << 4) | command);
}

class PlayerChannelTest : public PlayerTest {
 protected:
    // Instruments 3 and 17 share one record and differ only in bit 4 of their number. Any other
    // number is absent from the module.
    void SetUp() override {
        PlayerTest::SetUp();
        TestModule module;
        module.instruments = {{3, kRecord}, {17, kRecord}};
        ASSERT_EQ(Load(module), 1);
    }
};

// The eleven registers in the order in which they must be written, for one channel.
struct InstrumentOrderCase {
    uint8_t channel;
    std::array<uint8_t, 11> registers;
};

void PrintTo(const InstrumentOrderCase& c, std::ostream* os) { *os << "channel " << int(c.channel); }

class PlayerInstrumentOrderTest : public PlayerChannelTest,
                                  public ::testing::WithParamInterface<InstrumentOrderCase> {};

TEST_P(PlayerInstrumentOrderTest, WritesModulatorBeforeCarrierInEachGroup) {
    const InstrumentOrderCase& c = GetParam();
    LoadInstrument(c.channel, 3);
    // Which record byte goes to each register in turn. The record keeps the carrier's byte before
    // the modulator's, so each pair is swapped: on channel 0, 20h takes byte 1 (A1h) and 23h byte
    // 0 (A0h). The last three take bytes 10, 9 and 8.
    const uint8_t recordByte[11] = {1, 0, 3, 2, 5, 4, 7, 6, 10, 9, 8};
    Writes expected;
    for (int i = 0; i < 11; ++i) expected.push_back({c.registers[i], kRecord[recordByte[i]]});
    EXPECT_EQ(TakeWrites(), expected);
    // Byte 2, the one sent to the carrier's level register, is also kept for later volume
    // commands.
    EXPECT_EQ(channelState.carrierLevel[c.channel], 0xA2);
}

// Operator offsets do not rise evenly with the channel: 0, 3 and 8 start at 00h, 08h and 12h,
// while the C0h group simply adds the channel number.
INSTANTIATE_TEST_SUITE_P(
    Channels, PlayerInstrumentOrderTest,
    ::testing::Values(
        InstrumentOrderCase{0, {0x20, 0x23, 0x40, 0x43, 0x60, 0x63, 0x80, 0x83, 0xE0, 0xE3, 0xC0}},
        InstrumentOrderCase{3, {0x28, 0x2B, 0x48, 0x4B, 0x68, 0x6B, 0x88, 0x8B, 0xE8, 0xEB, 0xC3}},
        InstrumentOrderCase{8, {0x32, 0x35, 0x52, 0x55, 0x72, 0x75, 0x92, 0x95, 0xF2, 0xF5, 0xC8}}));

TEST_F(PlayerChannelTest, AbsentInstrumentLoadsNothing) {
    // An arbitrary level that must survive, showing that an absent instrument leaves the stored
    // state alone as well as the chip.
    channelState.carrierLevel[1] = 0x55;
    LoadInstrument(1, 4);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(channelState.carrierLevel[1], 0x55);
}

TEST_F(PlayerChannelTest, NoteKeysOffLoadsTheInstrumentThenKeysOn) {
    channelState.keyBlock[2] = 0x2D;
    // Note value 12, octave 7, instrument 3.
    EXPECT_EQ(PlayEntry(2, Note(12, 7), Ic(3, 0), 0), kEntryContinue);
    Writes w = TakeWrites();
    // One key-off, eleven instrument registers, then the low and high frequency writes. Key-off
    // clears only bit 5, so 2Dh becomes 0Dh. The final 3Eh is key-on 20h, octave 7 in bits 2-4
    // (1Ch) and the F-number's top bits, 2.
    ASSERT_EQ(w.size(), 14u);
    EXPECT_EQ(w[0], RegWrite(0xB2, 0x0D)) << "key-off keeps block and F-number";
    EXPECT_EQ(w[1], RegWrite(0x22, 0xA1));
    EXPECT_EQ(w[11], RegWrite(0xC2, 0xA8));
    EXPECT_EQ(w[12], RegWrite(0xA2, 0xAE));
    EXPECT_EQ(w[13], RegWrite(0xB2, 0x3E));
    EXPECT_EQ(channelState.freqLow[2], 0xAE);
    EXPECT_EQ(channelState.keyBlock[2], 0x3E);
}

TEST_F(PlayerChannelTest, InstrumentBit4ComesFromTheNoteByte) {
    // Bit 7 of the note byte adds 16 to the 1 in the second byte. Without it instrument 1 would be
    // asked for, which is absent, and only 3 writes would follow.
    PlayEntry(0, static_cast<uint8_t>(0x80 | Note(1, 4)), Ic(1, 0), 0);  // instrument 17
    EXPECT_EQ(TakeWrites().size(), 14u);
}

TEST_F(PlayerChannelTest, NoteWithoutInstrumentKeysWithTheChannelsRegisters) {
    PlayEntry(4, Note(1, 0), 0, 0);
    // Key-off is written even on a silent channel. The F-number is 16Bh, its high bit going into
    // B4h beside the key-on bit.
    EXPECT_EQ(TakeWrites(), (Writes{{0xB4, 0x00}, {0xA4, 0x6B}, {0xB4, 0x21}}));
    EXPECT_EQ(GetLinearPitch(4), 21);
}

TEST_F(PlayerChannelTest, NoteByteZeroIgnoresTheInstrument) {
    EXPECT_EQ(PlayEntry(0, 0, Ic(5, 0), 0), kEntryContinue);
    // Not even a key-off is written, so a sounding note carries on.
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(PlayerChannelTest, KeyOffNoteLoadsTheInstrumentWithoutKeyOn) {
    channelState.keyBlock[0] = 0x31;
    channelState.freqLow[0] = 0x44;
    PlayEntry(0, 0x0F, Ic(3, 0), 0);
    Writes w = TakeWrites();
    // The key-off and eleven instrument registers, without the two frequency writes a playable
    // note adds.
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w[0], RegWrite(0xB0, 0x11));
    EXPECT_EQ(w[11], RegWrite(0xC0, 0xA8));
    EXPECT_EQ(channelState.keyBlock[0], 0x11);
    EXPECT_EQ(channelState.freqLow[0], 0x44);
}

// Note values the format does not use: key-off and instrument as for any
// note, no key-on.
TEST_F(PlayerChannelTest, UnusedNoteValuesKeyOffWithoutKeyOn) {
    for (uint8_t note : {uint8_t{0x30}, uint8_t{0x0D}, uint8_t{0x4E}}) {
        // Set again on each round, because key-off clears bit 5 in the stored value too.
        channelState.keyBlock[1] = 0x2A;
        PlayEntry(1, note, Ic(3, 0xC), 10);
        Writes w = TakeWrites();
        // Key-off, eleven instrument registers and the volume write. Volume 10 is attenuation 63 -
        // 10 = 53, joined to the top two bits of A2h: 80h + 53 = B5h.
        ASSERT_EQ(w.size(), 13u) << int(note);
        EXPECT_EQ(w[0], RegWrite(0xB1, 0x0A));
        EXPECT_EQ(w.back(), RegWrite(0x44, (0xA2 & 0xC0) | 53)) << "the command still runs";
    }
}

TEST_F(PlayerChannelTest, ChannelsAboveEightAreIgnoredWholly) {
    sequencerState.speed = 6;
    for (uint8_t channel = 9; channel <= 15; ++channel) {
        // Command 0xF would set the speed to 2 and 0xD would return 2. Neither may happen,
        // although these commands do not themselves concern a channel.
        EXPECT_EQ(PlayEntry(channel, Note(1, 4), Ic(3, 0xF), 2), kEntryContinue);
        EXPECT_EQ(PlayEntry(channel, Note(1, 4), Ic(3, 0xD), 2), kEntryContinue);
    }
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(sequencerState.speed, 6);
}

TEST_F(PlayerChannelTest, PortamentoWithNoteSetsTheTargetOnly) {
    channelState.keyBlock[5] = 0x25;
    // The instrument is ignored here as well, and there is no key-off: the sounding note is to
    // glide to the new pitch. Parameter 0 keeps the stored speed, still 1 from set-up.
    PlayEntry(5, Note(4, 2), Ic(3, 3), 0);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(PortaTarget(5), 778);
    EXPECT_EQ(channelState.portaActive[5], 1);
    EXPECT_EQ(channelState.portaSpeed[5], 1);
    EXPECT_EQ(channelState.keyBlock[5], 0x25);

    PlayEntry(5, Note(1, 0), Ic(0, 3), 7);
    EXPECT_EQ(PortaTarget(5), 21);
    EXPECT_EQ(channelState.portaSpeed[5], 7);
}

TEST_F(PlayerChannelTest, PortamentoWithKeyOffNoteDoesNothing) {
    SetPortaTarget(6, 500);
    // The whole command is dropped, so neither the parameter 9 nor the instrument has any effect.
    PlayEntry(6, 0x2F, Ic(3, 3), 9);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(PortaTarget(6), 500);
    EXPECT_EQ(channelState.portaActive[6], 0);
    EXPECT_EQ(channelState.portaSpeed[6], 1);
}

TEST_F(PlayerChannelTest, PortamentoWithoutNoteKeepsTheTarget) {
    SetPortaTarget(0, 600);
    // Parameter 0 again keeps the speed; a later nonzero one replaces it. The target set earlier
    // stays in both cases.
    PlayEntry(0, 0, Ic(0, 3), 0);
    EXPECT_EQ(channelState.portaActive[0], 1);
    EXPECT_EQ(channelState.portaSpeed[0], 1);
    PlayEntry(0, 0, Ic(0, 3), 12);
    EXPECT_EQ(channelState.portaSpeed[0], 12);
    EXPECT_EQ(PortaTarget(0), 600);
}

TEST_F(PlayerChannelTest, PortamentoAndVolumeSlideKeysTheNoteFirst) {
    SetPortaTarget(1, 900);
    channelState.portaSpeed[1] = 4;
    // Unlike command 3, command 5 plays its note in full, with all 14 writes. The parameter
    // belongs to the volume slide alone: 51 gives 50 - 51 = -1, and the speed and target of the
    // portamento stay as they were.
    PlayEntry(1, Note(1, 2), Ic(3, 5), 51);
    Writes w = TakeWrites();
    ASSERT_EQ(w.size(), 14u);
    EXPECT_EQ(w.back(), RegWrite(0xB1, 0x29));
    EXPECT_EQ(channelState.portaActive[1], 1);
    EXPECT_EQ(channelState.volumeSlide[1], -1);
    EXPECT_EQ(channelState.portaSpeed[1], 4);
    EXPECT_EQ(PortaTarget(1), 900);
}

struct SlideCase {
    uint8_t command;
    uint8_t parameter;
    int8_t pitchSlide;
    int8_t volumeSlide;
};

void PrintTo(const SlideCase& c, std::ostream* os) {
    *os << "command " << HexByte{c.command} << " parameter " << int(c.parameter);
}

class PlayerSlideCommandTest : public PlayerChannelTest, public ::testing::WithParamInterface<SlideCase> {};

// Slides are only stored by the entry; no register is written yet.
TEST_P(PlayerSlideCommandTest, SetsTheSlide) {
    const SlideCase& c = GetParam();
    PlayEntry(7, 0, Ic(0, c.command), c.parameter);
    EXPECT_EQ(channelState.pitchSlide[7], c.pitchSlide);
    EXPECT_EQ(channelState.volumeSlide[7], c.volumeSlide);
    EXPECT_TRUE(TakeWrites().empty());
}

// Results wrap to a signed byte. Command 1 takes 200 as -56 and command 2 negates it to 56. For
// command 0xA, values below 50 slide up by themselves and others give 50 minus the value: 178
// gives -128, and 179 gives -129, which wraps to 127.
INSTANTIATE_TEST_SUITE_P(Commands, PlayerSlideCommandTest,
                         ::testing::Values(SlideCase{1, 5, 5, 0}, SlideCase{1, 200, -56, 0},
                                           SlideCase{2, 5, -5, 0}, SlideCase{2, 200, 56, 0},
                                           SlideCase{0xA, 0, 0, 0}, SlideCase{0xA, 49, 0, 49},
                                           SlideCase{0xA, 50, 0, 0}, SlideCase{0xA, 51, 0, -1},
                                           SlideCase{0xA, 178, 0, -128}, SlideCase{0xA, 179, 0, 127},
                                           SlideCase{5, 20, 0, 20}));

struct VolumeCase {
    uint8_t level;
    uint8_t volume;
    uint8_t written;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << "level " << HexByte{c.level} << ", volume " << int(c.volume);
}

class PlayerSetVolumeTest : public PlayerChannelTest, public ::testing::WithParamInterface<VolumeCase> {};

// The written byte joins the level's top two bits to 63 minus the volume, with volumes above 63
// counting as 63. Level 3Fh at volume 20 gives 0 + 43; level C5h at volume 80 gives C0h.
TEST_P(PlayerSetVolumeTest, KeepsKeyScaleBits) {
    const VolumeCase& c = GetParam();
    channelState.carrierLevel[3] = c.level;
    PlayEntry(3, 0, Ic(0, 0xC), c.volume);
    EXPECT_EQ(TakeWrites(), (Writes{{0x4B, c.written}}));
    EXPECT_EQ(channelState.carrierLevel[3], c.written);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PlayerSetVolumeTest,
                         ::testing::Values(VolumeCase{0xC5, 80, 0xC0}, VolumeCase{0x45, 64, 0x40},
                                           VolumeCase{0x85, 63, 0x80}, VolumeCase{0x3F, 20, 43},
                                           VolumeCase{0x00, 0, 63}));

TEST_F(PlayerChannelTest, PatternBreakBelow64) {
    // 0 is a real break result, so it must be told apart from kEntryContinue, which stands for no
    // break.
    EXPECT_EQ(PlayEntry(0, 0, Ic(0, 0xD), 0), 0);
    EXPECT_EQ(PlayEntry(0, 0, Ic(0, 0xD), 63), 63);
    EXPECT_EQ(PlayEntry(0, 0, Ic(0, 0xD), 64), kEntryContinue);
    EXPECT_EQ(PlayEntry(0, 0, Ic(0, 0xD), 255), kEntryContinue);
}

TEST_F(PlayerChannelTest, SetSpeedTakesAnyByte) {
    PlayEntry(0, 0, Ic(0, 0xF), 0);
    EXPECT_EQ(sequencerState.speed, 0);
    PlayEntry(0, 0, Ic(0, 0xF), 200);
    EXPECT_EQ(sequencerState.speed, 200);
}

TEST_F(PlayerChannelTest, CommandsWithoutActionChangeNothing) {
    // The parameter is nonzero so that a slide or speed taken from it would show.
    for (int command : {4, 6, 7, 8, 9, 0xB, 0xE}) {
        EXPECT_EQ(PlayEntry(2, 0, Ic(0, static_cast<uint8_t>(command)), 0x33), kEntryContinue);
    }
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(channelState.pitchSlide[2], 0);
    EXPECT_EQ(channelState.volumeSlide[2], 0);
    EXPECT_EQ(channelState.portaActive[2], 0);
    EXPECT_EQ(sequencerState.speed, 6);
}

TEST_F(PlayerChannelTest, TwoEntriesForOneChannelApplyInTurn) {
    PlayEntry(0, Note(1, 4), Ic(3, 0xC), 10);
    PlayEntry(0, Note(2, 4), Ic(0, 1), 3);
    Writes w = TakeWrites();
    // The first entry makes 14 writes for its note and one for the volume. The second names no
    // instrument and makes 3: key-off, low byte, key-on.
    ASSERT_EQ(w.size(), 15u + 3u);
    EXPECT_EQ(w[14], RegWrite(0x43, (0xA2 & 0xC0) | 53));
    EXPECT_EQ(w[15], RegWrite(0xB0, 0x11));
    EXPECT_EQ(w[16], RegWrite(0xA0, 0x81));
    EXPECT_EQ(w[17], RegWrite(0xB0, 0x31));
    EXPECT_EQ(channelState.pitchSlide[0], 3);
}

}  // namespace
}  // namespace playertest
