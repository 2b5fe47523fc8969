// The embedded tune: a playable module that loops through a jump, starts
// with a chord, and has the length and the parts the program asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "tools/tunec/tune.h"
#ifdef VRK_HAVE_RADCHECK
#include "apps/radplay/module_check.h"
#include "apps/radplay/song.h"
#endif

namespace {

// Checks the module linked into the program from two sides: its raw bytes, and the tune source it
// is made from. ReadLayout finds the sections in ModuleImage, and the byte tests walk on from
// those offsets, while the other tests parse the source and look at the resulting Tune or
// PlayTimeline. The first test ties the sides together by compiling the source and demanding
// identical bytes, so what is found in the source also holds for the module. With
// VRK_HAVE_RADCHECK, the player's own checker and walker are compared as well.
std::string TuneSource() {
    std::ifstream in(VRK_TUNE_SOURCE, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads a 16-bit value, low byte first; both at and at + 1 must lie inside the module.
uint16_t Word(size_t at) { return static_cast<uint16_t>(ModuleImage[at] | (ModuleImage[at + 1] << 8)); }

// The module's layout read straight from its bytes.
struct Layout {
    // orderCount is a number of entries; the other two are byte offsets from the start of
    // ModuleImage.
    size_t orderCount = 0, orderList = 0, patternTable = 0;
    std::set<int> instruments;
};

// Steps through the variable-length parts in stored order, relying on their zero terminators. With
// a one-letter description, two instruments and three order entries, the description ends before
// 20, the instruments before 44 and their terminator before 45; the count is at 45, the order list
// at 46 and the pattern table at 49.
Layout ReadLayout() {
    Layout l;
    size_t p = 18;
    if (ModuleImage[17] & 0x80) {
        while (ModuleImage[p] != 0) ++p;
        ++p;
    }
    // A record is the instrument number and 11 data bytes. Number 0 cannot be an instrument, as it
    // ends the list.
    while (ModuleImage[p] != 0) {
        l.instruments.insert(ModuleImage[p]);
        p += 12;
    }
    ++p;
    l.orderCount = ModuleImage[p];
    l.orderList = p + 1;
    l.patternTable = p + 1 + l.orderCount;
    return l;
}

TEST(EmbeddedTune, IsTheCompiledSource) {
    std::vector<uint8_t> compiled = tunec::CompileTune(TuneSource(), "vrk-theme.tune");
    // The lengths must agree first, because std::equal below takes its length from the compiled
    // bytes alone.
    ASSERT_EQ(compiled.size(), ModuleImageLength);
    EXPECT_TRUE(std::equal(compiled.begin(), compiled.end(), ModuleImage));
}

TEST(EmbeddedTune, HeaderNamesTheTune) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ModuleImage), 16), "RAD by REALiTY!!");
    EXPECT_EQ(ModuleImage[16], 0x10);
    // Without this bit no description is stored, and the string built from offset 18 would read
    // instrument data.
    ASSERT_TRUE(ModuleImage[17] & 0x80);
    EXPECT_EQ(ModuleImage[17] & 0x1F, 2);
    std::string description(reinterpret_cast<const char*>(ModuleImage) + 18);
    EXPECT_NE(description.find("vRK"), std::string::npos) << description;
}

// Every stored line lies inside the module, lines go up, channels are 0-8,
// pattern numbers 0-31, instruments are listed, and the last line and last
// entry carry their end bits.
TEST(EmbeddedTune, PatternDataIsWellFormed) {
    Layout l = ReadLayout();
    ASSERT_GE(l.orderCount, 1u);
    ASSERT_LE(l.patternTable + 64, ModuleImageLength);
    for (size_t i = 0; i < l.orderCount; ++i) {
        uint8_t e = ModuleImage[l.orderList + i];
        // Bit 7 makes an entry a jump, with the target position in the low seven bits: 0x81 jumps
        // to position 1.
        if (e & 0x80) {
            EXPECT_LT(e & 0x7F, static_cast<int>(l.orderCount));
        } else {
            EXPECT_LE(e, 31);
        }
    }
    // The table holds 32 two-byte offsets, so pattern data starts 64 bytes after it. Each stored
    // pattern must begin where the one before ended, which leaves no gaps or overlaps.
    size_t expectedStart = l.patternTable + 64;
    for (int n = 0; n < 32; ++n) {
        size_t p = Word(l.patternTable + 2 * n);
        // Offset 0 marks a pattern that stores nothing, so it takes no space and expectedStart
        // stays as it is.
        if (p == 0) continue;
        EXPECT_EQ(p, expectedStart) << "pattern " << n << " is not stored in number order";
        int lastLine = -1;
        bool lastOfPattern = false;
        while (!lastOfPattern) {
            ASSERT_LT(p, ModuleImageLength);
            uint8_t lineByte = ModuleImage[p++];
            lastOfPattern = lineByte & 0x80;
            EXPECT_GT(lineByte & 0x7F, lastLine);
            EXPECT_LE(lineByte & 0x7F, 63);
            lastLine = lineByte & 0x7F;
            bool lastEntry = false;
            while (!lastEntry) {
                ASSERT_LT(p + 2, ModuleImageLength);
                uint8_t channel = ModuleImage[p], note = ModuleImage[p + 1], command = ModuleImage[p + 2];
                lastEntry = channel & 0x80;
                EXPECT_LE(channel & 0x7F, 8);
                // The instrument number is split: bit 7 of the note byte counts 16 and the high
                // half of the command byte holds the rest. Note 0xCC with command 0x10 gives 16 +
                // 1 = 17.
                int instrument = ((note & 0x80) >> 3) | (command >> 4);
                if (note != 0 && instrument != 0) {
                    EXPECT_TRUE(l.instruments.count(instrument)) << "instrument " << instrument;
                }
                // A parameter byte follows only when the low half of the command byte is not 0.
                // The checks above do not cover that byte; the one after the pattern does.
                p += (command & 0x0F) ? 4 : 3;
            }
        }
        ASSERT_LE(p, ModuleImageLength);
        expectedStart = p;
    }
    EXPECT_EQ(expectedStart, ModuleImageLength);
}

TEST(EmbeddedTune, LoopsThroughAJumpAfterAMinuteOrMore) {
    Layout l = ReadLayout();
    EXPECT_TRUE(ModuleImage[l.orderList + l.orderCount - 1] & 0x80);
    tunec::PlayTimeline t = tunec::WalkTune(tunec::ParseTune(TuneSource()));
    ASSERT_GT(t.loopTicks, 0);
    EXPECT_GE(static_cast<double>(t.introTicks + t.loopTicks) / tunec::kTicksPerSecond, 60.0);
    EXPECT_GE(static_cast<double>(t.loopTicks) / tunec::kTicksPerSecond, 60.0);
}

TEST(EmbeddedTune, FirstLineKeysAChord) {
    Layout l = ReadLayout();
    // The first order entry is used as a pattern number without testing bit 7, since the compiler
    // refuses an order list that starts with a jump.
    size_t p = Word(l.patternTable + 2 * ModuleImage[l.orderList]);
    ASSERT_NE(p, 0u);
    // Empty lines are not stored, so the first stored line could be a later one.
    ASSERT_EQ(ModuleImage[p] & 0x7F, 0);
    std::set<int> keyed;
    for (++p;; p += (ModuleImage[p + 2] & 0x0F) ? 4 : 3) {
        int value = ModuleImage[p + 1] & 0x0F;
        // Note values 1 to 12 are pitches and 15 is a key off. Command 3 is tone portamento, which
        // slides toward its note, so such a note does not count as keyed.
        if (value >= 1 && value <= 12 && (ModuleImage[p + 2] & 0x0F) != 3)
            keyed.insert(ModuleImage[p] & 0x7F);
        if (ModuleImage[p] & 0x80) break;
    }
    EXPECT_GE(keyed.size(), 3u);
}

TEST(EmbeddedTune, HasTheInstrumentsChannelsAndCommandsOfAFullArrangement) {
    tunec::Tune tune = tunec::ParseTune(TuneSource());
    EXPECT_GE(tune.instruments.size(), 8u);
    std::set<int> channels, commands;
    for (const auto& [n, pattern] : tune.patterns)
        for (const tunec::Row& row : pattern.rows)
            for (int c = 0; c < tunec::kChannels; ++c) {
                // Counts only channels that play a pitch; one with nothing but key offs or
                // commands is left out.
                if (row.cells[c].note >= 1 && row.cells[c].note <= 12) channels.insert(c);
                if (row.cells[c].command) commands.insert(row.cells[c].command);
            }
    EXPECT_GE(channels.size(), 6u);
    for (int k : {0x1, 0x2, 0x3, 0x5, 0xA, 0xC, 0xD, 0xF})
        EXPECT_TRUE(commands.count(k)) << "command " << std::hex << k << " is not used";
}

#ifdef VRK_HAVE_RADCHECK
TEST(EmbeddedTune, PassesTheModuleChecker) {
    radcheck::ModuleInfo info;
    radcheck::Fault fault;
    EXPECT_TRUE(radcheck::CheckModule(ModuleImage, ModuleImageLength, &info, &fault))
        << radcheck::FormatFault(fault);
    // Notes are failures too, even when the check itself succeeds.
    for (const std::string& note : info.notes) ADD_FAILURE() << note;
}

// radplay times the module from its bytes, the compiler from the tune's
// source: both walks must find the same loop, at the same ticks.
TEST(EmbeddedTune, RadplaysLengthIsTheCompilersReport) {
    std::vector<uint8_t> bytes(ModuleImage, ModuleImage + ModuleImageLength);
    // Walk gets a pointer and no length, so the module is padded with zeros to the full range of a
    // 16-bit offset.
    bytes.resize(65536, 0);
    const radsong::Song song = radsong::Song::Walk(bytes.data());
    const tunec::PlayTimeline t = tunec::WalkTune(tunec::ParseTune(TuneSource()));
    ASSERT_TRUE(song.loops);
    EXPECT_EQ(static_cast<long>(song.loopStartTick), t.introTicks);
    EXPECT_EQ(static_cast<long>(song.loopTicks), t.loopTicks);
    EXPECT_EQ(static_cast<long>(song.passTicks), t.introTicks + t.loopTicks);
    EXPECT_EQ(song.loopOrder, t.loopOrderPosition);
    EXPECT_EQ(song.loopLine, 0);
    std::vector<int> positions;
    for (const radsong::PlayedLine& line : song.lines) {
        // Successive lines at one order position add it once, while a position that is reached
        // again later is added again, to match the compiler's list.
        if (positions.empty() || positions.back() != line.order) positions.push_back(line.order);
    }
    EXPECT_EQ(positions, t.positions);
}
#endif

}  // namespace
