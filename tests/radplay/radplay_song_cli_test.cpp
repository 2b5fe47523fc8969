// radplay by the song: renders one pass long (and --loops, --fade,
// --seconds), to any file or a pipe, in the formats the name asks for; mute,
// solo and stems; --info with the song's figures and as JSON; --trace
// lines; strict arguments; outputs complete or absent; the stray signals
// and the standard descriptors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/radplay/song.h"
#include "assets/assets.h"
#include "tests/radplay/cli_support.h"
#include "tests/radplay/json_value.h"

namespace playertest {
namespace {

// The program's own tune, timed from its bytes.
radsong::Song TuneSong() {
    std::vector<uint8_t> bytes(ModuleImage, ModuleImage + ModuleImageLength);
    bytes.resize(65536, 0);
    return radsong::Song::Walk(bytes.data());
}

// The chip's samples from the player's first tick to the tick that follows
// ticks ticks: the ticks come every 65,536 cycles of the 1,193,182 Hz timer.
uint64_t SamplesOfTicks(uint64_t ticks) {
    // The tick's first picosecond, then the samples of 72 chip clocks
    // completed by it.
    auto samplesAtTick = [](uint64_t tick) {
        const unsigned __int128 p = static_cast<unsigned __int128>(tick) * 65536 * 1000000000000ull;
        const unsigned __int128 at = (p + 1193182 - 1) / 1193182;
        return static_cast<uint64_t>(at * 3579545 / (72 * static_cast<unsigned __int128>(1000000000000ull)));
    };
    return samplesAtTick(1 + ticks) - samplesAtTick(1);
}

bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// sox's count of samples in a file (or "-" for standard input of command).
uint64_t SoxSamples(const std::string& input) {
    const std::string out = Shell(input + " 2>&1");
    const size_t at = out.find("Samples read:");
    if (at == std::string::npos) {
        ADD_FAILURE() << out;
        return 0;
    }
    return std::strtoull(out.c_str() + at + 13, nullptr, 10);
}

std::vector<int16_t> WavSamples(const std::string& path) {
    const std::string data = ReadAll(path);
    std::vector<int16_t> samples;
    if (data.size() < 44) return samples;
    for (size_t i = 44; i + 1 < data.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(uint8_t(data[i]) | uint8_t(data[i + 1]) << 8));
    }
    return samples;
}

// --- Length ---------------------------------------------------------------------

TEST(RadplaySongTest, ARenderIsOnePassOfTheSong) {
    const radsong::Song song = TuneSong();
    ASSERT_EQ(song.passTicks, 1600u);
    const std::string module = EmbeddedModule(), wav = TempPath("pass.wav");
    Result r = Radplay("--wav " + wav + " " + module);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string data = ReadAll(wav);
    EXPECT_EQ(Le32(data, 40), 2 * SamplesOfTicks(song.passTicks));
    EXPECT_EQ(data.size(), 44 + 2 * SamplesOfTicks(song.passTicks));
    std::remove(wav.c_str());
}

TEST(RadplaySongTest, LoopsAndAFadeMakeTheLengthTheFiguresPredict) {
    const radsong::Song song = TuneSong();
    const std::string module = EmbeddedModule(), wav = TempPath("loops.wav");
    ASSERT_EQ(Radplay("--wav " + wav + " --loops 2 --fade 5 " + module).status, 0);
    const std::vector<int16_t> samples = WavSamples(wav);
    std::remove(wav.c_str());
    ASSERT_EQ(samples.size(), SamplesOfTicks(song.passTicks + 2 * song.loopTicks));
    EXPECT_EQ(samples.size(), SamplesOfTicks(1600 + 2 * 1344));
    // The fade: loud five seconds before the end, silent at it.
    const size_t rate = 49716, n = samples.size();
    auto peak = [&](size_t from, size_t to) {
        int top = 0;
        for (size_t i = from; i < to; ++i) top = std::max(top, std::abs(static_cast<int>(samples[i])));
        return top;
    };
    EXPECT_GT(peak(n - 6 * rate, n - 5 * rate), 8000);
    EXPECT_LT(peak(n - rate / 4, n), peak(n - 6 * rate, n - 5 * rate) / 8);
    EXPECT_EQ(samples.back(), 0);
}

TEST(RadplaySongTest, ASongThatEndsIsRenderedToItsEnd) {
    TestModule m;
    m.flags = 5;
    m.orders = {0, 1};
    m.patterns[0] = {{0, {{0, Note(1, 4), 0, 0, 0}}}};
    const std::string module = WriteModule(m), wav = TempPath("ends.wav");
    // A song without a loop plays once, whatever --loops says.
    for (const char* loops : {"", "--loops 3 "}) {
        ASSERT_EQ(Radplay("--wav " + wav + " " + loops + module).status, 0);
        EXPECT_EQ(Le32(ReadAll(wav), 40), 2 * SamplesOfTicks(2 * 64 * 5)) << loops;
    }
    std::remove(wav.c_str());
}

TEST(RadplaySongTest, AStartFurtherOnPlaysFromThere) {
    const std::string module = EmbeddedModule();
    Result r = Radplay("--trace lines --start 5 --ticks 1 " + module);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t line = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.substr(line, 16), "      0   5   5 ") << r.out;
    // Position 5 is not reached before the loop starts at 2: its pass runs
    // round to 5 again.
    const std::string wav = TempPath("start.wav");
    ASSERT_EQ(Radplay("--wav " + wav + " --start 5 " + module).status, 0);
    EXPECT_EQ(Le32(ReadAll(wav), 40), 2 * SamplesOfTicks(1344));
    std::remove(wav.c_str());
    r = Radplay("--wav " + wav + " --start 13 " + module);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "radplay: --start 13: " + module + " has order positions 0-12\n");
}

// --- Output anywhere ----------------------------------------------------------------

TEST(RadplaySongTest, StandardOutputTakesAWavThatDeclaresItsLength) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string module = EmbeddedModule();
    EXPECT_EQ(SoxSamples(std::string(RADPLAY_PATH) + " --wav - " + module + " | sox -t wav - -n stat"),
              SamplesOfTicks(1600));
    // Through /dev/stdout into a pipe, and with -o.
    EXPECT_EQ(SoxSamples(std::string(RADPLAY_PATH) + " -o /dev/stdout --seconds 2 " + module +
                         " | sox -t wav - -n stat"),
              99432u);
    // Another format on standard output.
    EXPECT_EQ(SoxSamples(std::string(RADPLAY_PATH) + " --wav - --format flac --seconds 2 " + module +
                         " | sox -t flac - -n stat"),
              99432u);
}

uint64_t Le64(const std::string& s, size_t at) { return Le32(s, at) | uint64_t{Le32(s, at + 4)} << 32; }

// 86,400 s at 49,716 Hz pass the 4 GB a WAV file holds: the stream begins
// with an RF64 header that declares the whole length. The pipe closes
// after the header; the render stops at the failed write.
TEST(RadplaySongTest, ALengthPastFourGigabytesIsRf64FromTheStart) {
    int status = 0;
    const std::string out =
        Shell("(" + std::string(RADPLAY_PATH) + " --wav - --seconds 86400 " + EmbeddedModule() + " 2>" +
                  TempPath("err") + "; echo $? >" + TempPath("status") + ") | head -c 80",
              &status);
    ASSERT_EQ(out.size(), 80u);
    const uint64_t samples = static_cast<uint64_t>(std::llround(86400.0 * 3579545 / 72));
    EXPECT_EQ(out.substr(0, 4), "RF64");
    EXPECT_EQ(out.substr(12, 4), "ds64");
    EXPECT_EQ(Le64(out, 28), 2 * samples) << "the data's size";
    EXPECT_EQ(Le64(out, 36), samples) << "the sample count";
    // radplay meets the closed pipe at its next write, which may come after
    // head has ended the pipeline: its status is written once it is done.
    for (int i = 0; i < 400 && ReadAll(TempPath("status")).empty(); ++i) usleep(50000);
    EXPECT_EQ(ReadAll(TempPath("status")), "1\n");
    EXPECT_EQ(ReadAll(TempPath("err")), "radplay: standard output: Broken pipe\n");
    std::remove(TempPath("status").c_str());
    std::remove(TempPath("err").c_str());
}

TEST(RadplaySongTest, FlacHoldsTheSamplesAndOggTheLength) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string module = EmbeddedModule();
    const std::string wav = TempPath("s.wav"), flac = TempPath("s.flac"), ogg = TempPath("s.ogg"),
                      raw = TempPath("s.raw");
    for (const std::string& out : {wav, flac, ogg}) {
        Result r = Radplay("--wav " + out + " --seconds 3.5 " + module);
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    }
    Shell("sox " + flac + " -t raw -e signed -b 16 -L " + raw);
    const std::string decoded = ReadAll(raw), pcm = ReadAll(wav).substr(44);
    EXPECT_EQ(decoded.size(), pcm.size());
    EXPECT_TRUE(decoded == pcm) << "FLAC decodes to the WAV's samples";
    EXPECT_EQ(SoxSamples("sox " + ogg + " -n stat"), pcm.size() / 2);
    for (const std::string& f : {wav, flac, ogg, raw}) std::remove(f.c_str());
}

// --- Mute, solo, stems ---------------------------------------------------------------

// Each stem is the song with one channel heard, through the chip's DAC as
// the mix is; the DAC keeps 10 significant bits, so each sum is truncated
// on its own, and the stems add up to the mix within those truncations.
TEST(RadplaySongTest, TheStemsAddUpToTheMix) {
    const std::string module = EmbeddedModule(), mix = TempPath("mix.wav"), dir = TempPath("stems");
    Shell("rm -rf '" + dir + "'");
    Result r = Radplay("--wav " + mix + " --stems " + dir + " " + module);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> whole = WavSamples(mix);
    ASSERT_EQ(whole.size(), SamplesOfTicks(1600));
    std::vector<int32_t> added(whole.size(), 0);
    for (int c = 1; c <= 9; ++c) {
        const std::vector<int16_t> stem = WavSamples(dir + "/channel-" + std::to_string(c) + ".wav");
        ASSERT_EQ(stem.size(), whole.size()) << "channel " << c;
        for (size_t i = 0; i < stem.size(); ++i) added[i] += stem[i];
    }
    int largest = 0;
    double energy = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        largest = std::max(largest, std::abs(added[i] - whole[i]));
        energy += std::abs(static_cast<double>(whole[i]));
    }
    EXPECT_GT(energy / static_cast<double>(whole.size()), 1000.0) << "the mix is not silent";
    // 53 for the tune: nine truncations of up to 7 and the mix's of up to 31.
    EXPECT_LE(largest, 64);
    RecordProperty("largest_difference", largest);
    std::printf("the stems add up to the mix within %d (of 32767)\n", largest);

    // A solo is its stem, sample for sample.
    const std::string solo = TempPath("solo.wav");
    ASSERT_EQ(Radplay("--wav " + solo + " --solo 5 " + module).status, 0);
    EXPECT_EQ(ReadAll(solo), ReadAll(dir + "/channel-5.wav"));
    std::remove(solo.c_str());
    std::remove(mix.c_str());
    Shell("rm -rf '" + dir + "'");
}

TEST(RadplaySongTest, MutedChannelsAreNotHeard) {
    const std::string module = EmbeddedModule(), wav = TempPath("muted.wav"), dir = TempPath("mutedstems");
    ASSERT_EQ(Radplay("--wav " + wav + " --seconds 5 --mute 1-9 " + module).status, 0);
    const std::vector<int16_t> samples = WavSamples(wav);
    EXPECT_EQ(samples.size(), 248580u);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
    // Stems of the channels heard only.
    Shell("rm -rf '" + dir + "'");
    ASSERT_EQ(Radplay("--stems " + dir + " --seconds 1 --solo 2,4-5 --mute 5 " + module).status, 0);
    EXPECT_EQ(Shell("ls '" + dir + "'"), "channel-2.wav\nchannel-4.wav\n");
    Shell("rm -rf '" + dir + "'");
    std::remove(wav.c_str());
}

// --- Inspecting --------------------------------------------------------------------

TestModule InfoModule() {
    TestModule m;
    m.flags = 0x84;
    m.description = "Title line\r\nsecond";
    m.instruments = {{2, {0x21, 0x01, 0x80, 0x40, 0xF1, 0xF2, 0x53, 0x74, 0x0B, 0x01, 0x02}},
                     {3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    m.orders = {0, 1, 0x81};
    m.patterns[0] = {{0, {{0, Note(12, 3), 2, 0xC, 50}}}, {4, {{1, 0x0F}, {4, Note(1, 2), 2, 0xF, 3}}}};
    m.patterns[1] = {{0, {{2, Note(5, 4), 0, 0xA, 20}}}};
    m.patterns[7] = {{3, {{8, Note(5, 4), 3, 0, 0}}}};  // stored, not in the order list
    return m;
}

TEST(RadplaySongTest, InfoGivesTheSongsFigures) {
    Result r = Radplay("--info " + WriteModule(InfoModule()));
    ASSERT_EQ(r.status, 0) << r.err;
    // Pattern 0: lines 0-3 at speed 4, 4-63 at 3; pattern 1 at 3; then 1 again.
    for (const char* part :
         {"(152 bytes)",
          "Length: 388 ticks (0:21.311) to the loop point; the loop starts at order "
          "position 1, line 0, after 196 ticks (0:10.765), and lasts 192 ticks (0:10.546)",
          "a tick is 54.925 ms", "speed 3 164.8 ms, speed 4 219.7 ms", "Channels used: 1 3 5",
          "A volume slide 1, C volume 1, F speed 1", "used in patterns 0", "3 (offset 49)", "not used",
          "Patterns stored but never played: 7", "Pattern 7 (offset", "not in the order list",
          "03  9:F-4 i03", "00  1:C-4 i02 C50", "04  2:off  5:C#2 i02 F03", "00  3:F-4 A20",
          "channels 1-9 are the notation's ch0-ch8, parameters in decimal"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

TEST(RadplaySongTest, InfoAsJsonParsesAndHoldsTheFigures) {
    const std::string module = WriteModule(InfoModule());
    Result r = Radplay("--info --json " + module);
    ASSERT_EQ(r.status, 0) << r.err;
    jsontest::Value v;
    std::string error;
    ASSERT_TRUE(jsontest::Parser(r.out).Parse(&v, &error)) << error << "\n" << r.out;
    ASSERT_EQ(v.type, jsontest::Value::Type::kObject);
    for (const char* key :
         {"file", "size", "speed", "flags", "description", "length", "tick", "lineMilliseconds",
          "channelsUsed", "commandsUsed", "instruments", "orders", "neverPlayed", "patterns", "notes"}) {
        EXPECT_TRUE(v.Has(key)) << key;
    }
    EXPECT_EQ(v["file"].string, module);
    EXPECT_EQ(v["description"].string, "Title line\r\nsecond");
    EXPECT_EQ(v["length"]["ticks"].number, 388);
    EXPECT_FALSE(v["length"]["ends"].boolean);
    EXPECT_EQ(v["length"]["loop"]["order"].number, 1);
    EXPECT_EQ(v["length"]["loop"]["startTicks"].number, 196);
    EXPECT_EQ(v["length"]["loop"]["ticks"].number, 192);
    EXPECT_NEAR(v["length"]["seconds"].number, 21.311, 0.001);
    EXPECT_NEAR(v["tick"]["milliseconds"].number, 54.925, 0.001);
    ASSERT_EQ(v["channelsUsed"].array.size(), 3u);
    EXPECT_EQ(v["channelsUsed"].array[2].number, 5);
    ASSERT_EQ(v["neverPlayed"].array.size(), 1u);
    EXPECT_EQ(v["neverPlayed"].array[0].number, 7);
    ASSERT_EQ(v["orders"].array.size(), 3u);
    EXPECT_EQ(v["orders"].array[2]["jump"].number, 1);
    const jsontest::Value& entry = v["patterns"].array[0]["lines"].array[0]["entries"].array[0];
    EXPECT_EQ(entry["channel"].number, 1);
    EXPECT_EQ(entry["note"].string, "C-4");
    EXPECT_EQ(entry["command"].string, "C");
    EXPECT_EQ(entry["parameter"].number, 50);

    // Several files: an array of them, in order.
    r = Radplay("--info --json " + module + " " + EmbeddedModule());
    jsontest::Value both;
    ASSERT_TRUE(jsontest::Parser(r.out).Parse(&both, &error)) << error;
    ASSERT_EQ(both.array.size(), 2u);
    EXPECT_EQ(both.array[1]["length"]["ticks"].number, 1600);
}

// The tune compiler's report and radplay's figures for the program's tune.
TEST(RadplaySongTest, InfoAgreesWithTheTuneCompilersReport) {
    const std::string report = Shell(std::string(TUNEC_PATH) + " " + VRK_TUNE_SOURCE + " --report");
    int intro = -1, loop = -1, order = -1;
    const size_t a = report.find("played once before the loop: "),
                 b = report.find("the loop, from order position ");
    ASSERT_NE(a, std::string::npos) << report;
    ASSERT_NE(b, std::string::npos) << report;
    std::sscanf(report.c_str() + a, "played once before the loop: %d ticks", &intro);
    std::sscanf(report.c_str() + b, "the loop, from order position %d: %d ticks", &order, &loop);
    Result r = Radplay("--info --json " + EmbeddedModule());
    jsontest::Value v;
    std::string error;
    ASSERT_TRUE(jsontest::Parser(r.out).Parse(&v, &error)) << error;
    EXPECT_EQ(v["length"]["loop"]["startTicks"].number, intro);
    EXPECT_EQ(v["length"]["loop"]["ticks"].number, loop);
    EXPECT_EQ(v["length"]["loop"]["order"].number, order);
    EXPECT_EQ(v["length"]["ticks"].number, intro + loop);
}

TEST(RadplaySongTest, TraceLinesShowsWhatPlaysWhere) {
    TestModule m;
    m.flags = 3;
    m.orders = {0, 0x80};
    m.patterns[0] = {{0, {{0, Note(1, 4), 1, 0xF, 2}, {8, Note(12, 7), 17, 0, 0}}},
                     {1, {{3, 0x0F, 0, 0xC, 63}}}};
    Result r = Radplay("--trace lines --ticks 6 " + WriteModule(m));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string empty = " | --- -- ---";
    EXPECT_EQ(r.out,
              "#  tick ord pat ln | channels 1-9: note, instrument, command (parameter in decimal)\n"
              "      0   0   0  0 | C#4 01 F02" +
                  empty + empty + empty + empty + empty + empty + empty +
                  " | C-8 17 ---\n"
                  "      2   0   0  1" +
                  empty + empty + empty + " | off -- C63" + empty + empty + empty + empty + empty +
                  "\n"
                  "      4   0   0  2" +
                  empty + empty + empty + empty + empty + empty + empty + empty + empty + "\n");
    // Back at order 0 the speed is 2, not 3: the loop is the second time
    // through, and one more loop makes three.
    r = Radplay("--trace lines --loops 1 " + WriteModule(m));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 3 * 64);
}

// --- Errors ---------------------------------------------------------------------------

TEST(RadplaySongTest, FilesThatAreNoModulesSayWhat) {
    const std::string big = TempPath("big.rad"), dir = TempPath("a-dir"), empty = TempPath("empty.rad");
    WriteFile(big, std::vector<uint8_t>(70000, 0));
    mkdir(dir.c_str(), 0777);
    WriteFile(empty, {});
    Result r = Radplay("--info " + big);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "radplay: " + big +
                         ": offset 0x10000 (65536): file is 70000 bytes long; a module has at most 65536\n");
    r = Radplay("--info " + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "radplay: " + dir + ": is a directory\n");
    // --no-check says once what it ignores; an empty file plays nothing.
    const std::string wav = TempPath("nothing.wav");
    for (const std::string& mode : {std::string("--trace --ticks 3 "), "--wav " + wav + " "}) {
        r = Radplay("--no-check " + mode + empty);
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.err, "radplay: " + empty +
                             ": not checked (--no-check): offset 0x0000 (0): file ends inside the "
                             "signature; the player refuses it and plays nothing\n");
    }
    EXPECT_EQ(ReadAll(wav).size(), 44u);
    // After --, names that look like options are FILEs.
    r = Radplay("--info -- --json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "radplay: --json: No such file or directory\n");
    // Several FILEs: each in turn, a faulty one said and passed over.
    r = Radplay("--info " + big + " " + EmbeddedModule());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Length: 1600 ticks"), std::string::npos);
    for (const std::string& f : {big, empty, wav}) std::remove(f.c_str());
    rmdir(dir.c_str());
}

struct ValueCase {
    const char* name;
    const char* args;
    const char* error;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << "radplay " << c.args; }

class RadplayValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RadplayValueTest, GivesOneLineAndStatus2) {
    Result r = Radplay(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("radplay: ") + GetParam().error + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, RadplayValueTest,
    ::testing::Values(
        ValueCase{"TicksNotANumber", "--trace --ticks 3x x.rad",
                  "--ticks takes a whole number from 0 to 100000000, not \"3x\""},
        ValueCase{"TicksNegative", "--trace --ticks -18446744073709551615 x.rad",
                  "--ticks takes a whole number from 0 to 100000000, not \"-18446744073709551615\""},
        ValueCase{"TicksTooMany", "--trace --ticks 100000001 x.rad",
                  "--ticks takes a whole number from 0 to 100000000, not \"100000001\""},
        ValueCase{"TicksEmpty", "--trace --ticks '' x.rad",
                  "--ticks takes a whole number from 0 to 100000000, not \"\""},
        ValueCase{"SecondsInExponent", "--wav o.wav --seconds 1e3 x.rad",
                  "--seconds takes a number of seconds from 0 to 86400, such as 90 or 2.5, not \"1e3\""},
        ValueCase{"SecondsTooMany", "--wav o.wav --seconds 86400.5 x.rad",
                  "--seconds takes a number of seconds from 0 to 86400, such as 90 or 2.5, not \"86400.5\""},
        ValueCase{"SecondsNotANumber", "--wav o.wav --seconds . x.rad",
                  "--seconds takes a number of seconds from 0 to 86400, such as 90 or 2.5, not \".\""},
        ValueCase{"FadeNegative", "--wav o.wav --fade -2 x.rad",
                  "--fade takes a number of seconds from 0 to 86400, such as 5 or 2.5, not \"-2\""},
        ValueCase{"RateTooLow", "--wav o.wav --rate 7999 x.rad",
                  "--rate takes a sample rate from 8000 to 384000, not \"7999\""},
        ValueCase{"LoopsTooMany", "--loops 10001 x.rad",
                  "--loops takes a whole number from 0 to 10000, not \"10001\""},
        ValueCase{"StartPastAnyOrder", "--start 256 x.rad",
                  "--start takes an order position from 0 to 255, not \"256\""},
        ValueCase{"MuteChannelZero", "--mute 0 x.rad", "--mute takes channels 1-9, as 1,3 or 2-5, not \"0\""},
        ValueCase{"SoloBackwards", "--solo 5-2 x.rad",
                  "--solo takes channels 1-9, as 1,3 or 2-5, not \"5-2\""},
        ValueCase{"SoloNothing", "--solo '' x.rad", "--solo takes channels 1-9, as 1,3 or 2-5, not \"\""},
        ValueCase{"WavEmpty", "--wav '' x.rad",
                  "--wav takes a file name ('-' for standard output), not \"\""},
        ValueCase{"StemsEmpty", "--stems '' x.rad", "--stems takes a directory, not \"\""},
        ValueCase{"FormatUnknown", "--wav - --format mp3 x.rad",
                  "--format takes wav, flac, ogg or opus, not \"mp3\""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RadplaySongTest, AnUnknownExtensionOrAWrongRateIsRefusedBeforeTheRun) {
    const std::string module = EmbeddedModule();
    Result r = Radplay("--wav " + TempPath("x.mp3") + " " + module);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "radplay: " + TempPath("x.mp3") +
                         ": no audio format for the extension .mp3 (.wav, .flac, .ogg or .opus)\n");
    r = Radplay("--wav " + TempPath("x.opus") + " --rate 44100 " + module);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "radplay: --rate: Opus takes 48000, 24000, 16000, 12000 or 8000 samples a second, not 44100\n");
}

// --- Complete or absent -----------------------------------------------------------

// Every output radplay writes, over an earlier file of its name, under a
// file-size limit below what it writes: the earlier file stays whole, and
// nothing else is left in the directory.
TEST(RadplaySongTest, AnEarlierFileSurvivesAFileSizeLimit) {
    const std::string module = EmbeddedModule();
    const std::string dir = TempPath("limit");
    Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/stems'");
    const std::string earlier = "an earlier file of that name\n";
    struct Case {
        const char* what;
        std::string args;
        std::string file;
    };
    const Case cases[] = {
        {"--wav", "--wav " + dir + "/song.wav --seconds 2", dir + "/song.wav"},
        {"--wav .flac", "--wav " + dir + "/song.flac --seconds 4", dir + "/song.flac"},
        {"--stems", "--stems " + dir + "/stems --seconds 2", dir + "/stems/channel-3.wav"},
        {"--write-embedded", "--write-embedded " + dir + "/copy.rad", dir + "/copy.rad"},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file) << earlier;
        const std::string args = c.args + (std::string(c.what) == "--write-embedded" ? "" : " " + module);
        int status = 0;
        const std::string err = Shell(
            "sh -c 'ulimit -f 4; exec \"$0\" \"$@\"' " + std::string(RADPLAY_PATH) + " " + args + " 2>&1",
            &status);
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_NE(err.find("File too large"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(ReadAll(c.file), earlier) << c.what;
    }
    EXPECT_EQ(Shell("ls -A '" + dir + "' '" + dir + "/stems'"),
              dir + ":\ncopy.rad\nsong.flac\nsong.wav\nstems\n\n" + dir + "/stems:\nchannel-3.wav\n");
    // Without the limit the same commands replace the files.
    ASSERT_EQ(Radplay(cases[0].args + " " + module).status, 0);
    EXPECT_EQ(Le32(ReadAll(cases[0].file), 40), 2u * 99432u);
    Shell("rm -rf '" + dir + "'");
}

// --- Signals and descriptors ---------------------------------------------------------

class RadplaySignalTest : public ::testing::TestWithParam<const char*> {};

// A stray signal stops a render the orderly way: one line, status 1, the
// earlier file as it was, nothing left beside it.
TEST_P(RadplaySignalTest, StopsARenderAndLeavesNoFile) {
    const std::string module = EmbeddedModule(), dir = TempPath("signal");
    Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    std::ofstream(dir + "/long.wav") << "earlier\n";
    int status = 0;
    const std::string err =
        Shell(std::string(RADPLAY_PATH) + " --wav " + dir + "/long.wav --seconds 20000 " + module +
                  " 2>&1 & pid=$!; sleep 0.5; kill -" + GetParam() + " $pid; wait $pid",
              &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err,
              std::string("radplay: stopped by SIG") + GetParam() + "; " + dir + "/long.wav not written\n");
    EXPECT_EQ(ReadAll(dir + "/long.wav"), "earlier\n");
    EXPECT_EQ(Shell("ls -A '" + dir + "'"), "long.wav\n");
    Shell("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(Signals, RadplaySignalTest,
                         ::testing::Values("INT", "TERM", "HUP", "QUIT", "USR1", "USR2", "ALRM", "VTALRM",
                                           "PROF", "XCPU"),
                         [](const auto& p) { return std::string(p.param); });

// A hangup ignored when radplay starts (nohup) stays ignored: the render
// goes on until another stop signal stops it, and the line names that one.
TEST(RadplaySongTest, AHangupIgnoredAtTheStartStaysIgnored) {
    const std::string module = EmbeddedModule(), dir = TempPath("nohup");
    Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    int status = 0;
    const std::string err =
        Shell("sh -c 'trap \"\" HUP; exec \"$0\" \"$@\"' " + std::string(RADPLAY_PATH) + " --wav " + dir +
                  "/long.wav --seconds 20000 " + module +
                  " 2>&1 & pid=$!; sleep 0.5; kill -HUP $pid; sleep 0.3; kill -TERM $pid; wait $pid",
              &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "radplay: stopped by SIGTERM; " + dir + "/long.wav not written\n");
    EXPECT_EQ(Shell("ls -A '" + dir + "'"), "");
    Shell("rm -rf '" + dir + "'");
}

TEST(RadplaySongTest, ClosedStandardDescriptorsTakeNothingOver) {
    const std::string module = EmbeddedModule(), wav = TempPath("closed.wav"), copy = TempPath("closed.rad");
    int status = -1;
    Shell(std::string(RADPLAY_PATH) + " --wav " + wav + " --seconds 1 " + module +
          " <&- >&- 2>&-; echo $? >" + TempPath("status"));
    EXPECT_EQ(ReadAll(TempPath("status")), "0\n");
    EXPECT_EQ(ReadAll(wav).size(), 44u + 2 * 49716);
    EXPECT_EQ(ReadAll(wav).substr(0, 4), "RIFF") << "nothing was written into the file through descriptor 1";
    Shell(std::string(RADPLAY_PATH) + " --write-embedded " + copy + " >&- 2>&-", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(copy), std::string(reinterpret_cast<const char*>(ModuleImage), ModuleImageLength));
    Shell(std::string(RADPLAY_PATH) + " --info " + module + " >&-", &status);
    EXPECT_EQ(status, 0) << "the text went to /dev/null";
    for (const std::string& f : {wav, copy, TempPath("status")}) std::remove(f.c_str());
}

// Memory runs out at any point of a short render with stems, as a limit on
// the address space moves up by steps: radplay either cannot start (its
// libraries say so), or says "out of memory" in one line with status 1, or
// does the job; it never dies of an uncaught exception. Under the
// sanitizers the address space is theirs to fill, and the limit means
// nothing.
TEST(RadplaySongTest, RunningOutOfMemoryIsOneLineAndStatus1) {
#ifdef VRK_SANITIZE_BUILD
    GTEST_SKIP() << "the sanitizers reserve the address space";
#endif
    const std::string module = EmbeddedModule(), dir = TempPath("memory");
    int outOfMemory = 0, done = 0;
    for (int limit = 16000; limit <= 48000; limit += 250) {
        int status = 0;
        const std::string err =
            Shell("sh -c 'ulimit -v " + std::to_string(limit) + "; exec \"$0\" \"$@\" 2>&1' " + RADPLAY_PATH +
                      " --wav " + dir + ".wav --seconds 0.2 --stems " + dir + " " + module,
                  &status);
        // Before main: the loader, or a library's own start (the OpenMP
        // runtime that libsoxr brings says so in a line of its own).
        if (status == 127 && err.find("error while loading shared libraries") != std::string::npos) continue;
        // Or before that: the kernel could not map the program for the
        // shell's exec (which says so, status 126 or 127).
        if ((status == 126 || status == 127) && err.find("exec: ") != std::string::npos) continue;
        if (err.find("libgomp: Out of memory") != std::string::npos) continue;
        if (status == 0) {
            ++done;
            continue;
        }
        EXPECT_EQ(status, 1) << limit << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << limit << ": " << err;
        outOfMemory += err == "radplay: out of memory\n";
    }
    EXPECT_GT(done, 0);
    EXPECT_GT(outOfMemory, 0) << "no limit ran out inside radplay";
    Shell("rm -rf '" + dir + "' '" + dir + ".wav'");
}

}  // namespace
}  // namespace playertest
