// radplay's command line: the register trace, the checks before playing,
// the summary, the embedded module and the WAV rendering.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "assets/assets.h"
#include "tests/radplay/cli_support.h"

namespace playertest {
namespace {

TEST(RadplayCliTest, TracePrintsEveryRegisterWriteByTick) {
    TestModule m;
    m.flags = 0x02;
    // Eleven different bytes, so a swapped pair shows. In the pairs the carrier's byte comes
    // first: 01 goes to register 23 and 02 to register 20. The ninth byte goes to C0, the last two
    // to E3 and E0.
    m.instruments = {{1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}}};
    m.patterns[0] = {{0, {{0, Note(1, 0), 1, 0x1, 0x10}}}};
    Result r = Radplay("--trace --ticks 3 " + WriteModule(m));
    ASSERT_EQ(r.status, 0) << r.err;
    std::ostringstream expected;
    char line[16];
    // The set-up is traced as tick 0. Clearing 0x20 to 0xF5 takes 214 lines, and the three writes
    // below make 217, the count other tests rely on.
    for (int reg = 0x20; reg <= 0xF5; ++reg) {
        std::snprintf(line, sizeof line, "0 %02X 00\n", reg);
        expected << line;
    }
    expected << "0 01 20\n0 08 00\n0 BD 00\n";
    // Tick 1: key-off, instrument 1 into channel 0, key-on of C#0.
    expected << "1 B0 00\n1 20 02\n1 23 01\n1 40 04\n1 43 03\n1 60 06\n1 63 05\n"
                "1 80 08\n1 83 07\n1 E0 0B\n1 E3 0A\n1 C0 09\n1 A0 6B\n1 B0 21\n";
    // Tick 2: the slide up by 16 from linear pitch 21 to 37.
    expected << "2 B0 21\n2 A0 7B\n";
    // Tick 3: line 1, nothing stored.
    EXPECT_EQ(r.out, expected.str());
    EXPECT_EQ(r.err, "");
}

TEST(RadplayCliTest, TraceOfZeroTicksShowsTheSetUp) {
    Result r = Radplay("--trace --ticks 0 " + WriteModule(TestModule()));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 217);
    // A set-up line has 8 characters with its newline, so this is the last line alone.
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "0 BD 00\n");
}

struct UsageCase {
    // Becomes the end of the test's name, so letters and digits only, and different in each case.
    const char* name;
    const char* args;
};

// GoogleTest calls this by argument-dependent lookup to describe the parameter.
void PrintTo(const UsageCase& c, std::ostream* os) {
    if (*c.args) *os << "radplay " << c.args;
    else *os << "radplay, no arguments";
}

class RadplayUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Status 2 is for a wrong command line, 1 for a run that failed. The files named in the cases are
// not created here, so the arguments have to be refused before a missing file is reported.
TEST_P(RadplayUsageTest, GivesStatus2AndAUsageLine) {
    Result r = Radplay(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: radplay"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The cases cover options without the mode they belong to, modes that exclude each other and wrong
// numbers of files. EmptyFileName passes a quoted empty argument, where NoFile passes none.
INSTANTIATE_TEST_SUITE_P(
    Usage, RadplayUsageTest,
    ::testing::Values(UsageCase{"NoFile", ""}, UsageCase{"TraceWithoutTicks", "--trace x.rad"},
                      UsageCase{"TicksWithoutTrace", "--ticks 3 x.rad"},
                      UsageCase{"UnknownOption", "--loud x.rad"},
                      UsageCase{"TwoFilesToTrace", "--trace --ticks 1 a.rad b.rad"},
                      UsageCase{"TwoFilesToRender", "--wav out.wav a.rad b.rad"},
                      UsageCase{"TwoModes", "--info --trace --ticks 1 x.rad"},
                      UsageCase{"WavAndInfo", "--wav out.wav --info x.rad"},
                      UsageCase{"SecondsAndLoops", "--wav out.wav --seconds 3 --loops 1 x.rad"},
                      UsageCase{"RateWithoutWav", "--rate 22050 x.rad"},
                      UsageCase{"FadeWithoutWav", "--fade 2 x.rad"},
                      UsageCase{"JsonWithoutInfo", "--json x.rad"},
                      UsageCase{"MuteInATrace", "--trace --ticks 3 --mute 1 x.rad"},
                      UsageCase{"EmptyFileName", "''"}, UsageCase{"MissingValue", "--wav"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RadplayCliTest, FaultyModuleGivesOneLineAndStatus1) {
    std::vector<uint8_t> bytes = TestModule().Build();
    // The version byte follows the 16 bytes of the signature.
    bytes[16] = 0x11;
    std::string path = TempPath("bad.rad");
    WriteFile(path, bytes);
    // The last, empty mode is live play, so the same check has to come before all four.
    for (const char* mode : {"--trace --ticks 5 ", "--info ", "--wav out.wav --seconds 1 ", ""}) {
        Result r = Radplay(mode + path);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err,
                  "radplay: " + path + ": offset 0x0010 (16): version byte is 11h, not 10h (version 1.0)\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(RadplayCliTest, NoCheckTracesWhatThePlayerDoesWithAFaultyModule) {
    TestModule m;
    // The high bit of an order marks a jump: 0x85 leads to order 5 of a list of two.
    m.orders = {0, 0x85};
    Result r = Radplay("--no-check --trace --ticks 200 " + WriteModule(m));
    EXPECT_EQ(r.status, 0) << r.err;
    // These are the set-up lines alone: the 200 ticks write no register.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 217);
}

TEST(RadplayCliTest, MissingFileGivesStatus1) {
    Result r = Radplay("--info " + TempPath("none.rad"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.rad"), std::string::npos);
}

TEST(RadplayCliTest, InfoSummarisesTheModule) {
    TestModule m;
    // 0x80 says that a description follows, and the low bits hold the speed, 4.
    m.flags = 0x84;
    m.description = "Hello";
    // The carrier takes bytes 21 80 F1 53 and 01. Its 21h has multiplier 1, and its 80h has key
    // scale level 2 in the top two bits. 0Bh is feedback 5 (bits 1 to 3) with bit 0 set for
    // additive. The offset of 24 is 16 signature bytes, version, flags, and "Hello" with its
    // closing zero.
    m.instruments = {{2, {0x21, 0x01, 0x80, 0x40, 0xF1, 0xF2, 0x53, 0x74, 0x0B, 0x01, 0x02}}};
    m.orders = {0, 0x80};
    // Channels are stored from 0 but shown from 1. Note 12 of octave 3 is the C that begins the
    // next octave, hence C-4, and 0x0F is a key-off.
    m.patterns[0] = {{0, {{0, Note(12, 3), 2, 0xF, 3}}}, {4, {{1, 0x0F}}}};
    Result r = Radplay("--info " + WriteModule(m));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"Speed: 4", "Hello", "2 (offset 24)", "feedback 5", "connection additive",
                             "carrier   21 80 F1 53 01", "mult  1", "ksl 2", "0:0 1:->0", "Pattern 0 (offset",
                             "00  1:C-4 i02 F03", "04  2:off"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

TEST(RadplayCliTest, WriteEmbeddedWritesTheBuiltInModule) {
    std::string path = TempPath("embedded.rad");
    Result r = Radplay("--write-embedded " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The explicit length keeps zero bytes in the image from ending the expected string.
    EXPECT_EQ(ReadAll(path), std::string(reinterpret_cast<const char*>(ModuleImage), ModuleImageLength));
    EXPECT_EQ(Radplay("--info " + path).status, 0);
}

TEST(RadplayCliTest, WavRendersTheRequestedLengthAtTheRequestedRate) {
    std::string module = TempPath("embedded.rad");
    ASSERT_EQ(Radplay("--write-embedded " + module).status, 0);
    std::string wav = TempPath("out.wav");
    Result r = Radplay("--wav " + wav + " --seconds 2 --rate 22050 " + module);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string data = ReadAll(wav);
    ASSERT_GE(data.size(), 44u);
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    EXPECT_EQ(data.substr(8, 4), "WAVE");
    EXPECT_EQ(Le32(data, 24), 22050u);
    // Two seconds of 16-bit mono make 88,200 bytes after the 44-byte header. The margin is 441
    // bytes, about 10 ms.
    EXPECT_NEAR(double(data.size() - 44), 2 * 22050 * 2, 22050 * 0.02);
}

// A render at another rate than the chip's goes through the resampler and
// is still the same byte for byte on every run, in every format.
TEST(RadplayCliTest, ResampledRendersAreTheSameOnEveryRun) {
    const std::string module = EmbeddedModule();
    for (const char* name : {"again.wav", "again.flac"}) {
        SCOPED_TRACE(name);
        const std::string out = TempPath(name);
        std::string first;
        for (int run = 0; run < 2; ++run) {
            Result r = Radplay("--wav " + out + " --seconds 2 --rate 44100 " + module);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string data = ReadAll(out);
            // Without this, two empty files would count as the same render.
            ASSERT_GT(data.size(), 1000u);
            // Compared as a bool, so a difference doesn't print two whole binary files.
            if (run == 0) first = data;
            else EXPECT_TRUE(data == first) << "the two renders differ";
        }
    }
}

TEST(RadplayCliTest, ZeroSecondsGiveAWavWithNoSamples) {
    std::string module = EmbeddedModule();
    // Once at the chip's own rate and once through the resampler.
    for (const char* rate : {"", " --rate 22050"}) {
        std::string wav = TempPath("empty.wav");
        Result r = Radplay("--wav " + wav + " --seconds 0" + rate + " " + module);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string data = ReadAll(wav);
        ASSERT_EQ(data.size(), 44u) << rate;
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
        EXPECT_EQ(Le32(data, 4), 36u);
        EXPECT_EQ(Le32(data, 40), 0u);
    }
}

// The chip's rate is 49,715.9 samples a second: a length in seconds is the
// nearest whole number of samples.
TEST(RadplayCliTest, SecondsGiveTheNearestNumberOfSamples) {
    std::string wav = TempPath("one.wav");
    // 2.5 s is 124,289.75 samples and .001 s is 49.7, both rounded up; 0.00001 s is 0.497, rounded
    // down to none. Cutting off the fraction would fail the first three.
    for (const auto& [seconds, samples] :
         {std::pair<const char*, uint32_t>{"1", 49716}, {"2.5", 124290}, {".001", 50}, {"0.00001", 0}}) {
        ASSERT_EQ(Radplay("--wav " + wav + " --seconds " + seconds + " " + EmbeddedModule()).status, 0)
            << seconds;
        // The data size is in bytes, two a sample.
        EXPECT_EQ(Le32(ReadAll(wav), 40), 2u * samples) << seconds;
    }
}

// Every output radplay writes, sent to a full disk.
struct FullDiskCase {
    const char* name;
    const char* args;    // the module's path follows
    bool throughStdout;  // the output is standard output
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << "radplay " << c.args << " MODULE" << (c.throughStdout ? " >/dev/full" : "");
}

class RadplayFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

// Writes to /dev/full fail with ENOSPC. However many writes fail, the user gets a single line with
// the system's reason.
TEST_P(RadplayFullDiskTest, ReportsTheFailedWriteWithStatus1) {
    const FullDiskCase& c = GetParam();
    std::string module = EmbeddedModule();
    Result r = Radplay(std::string(c.args) + " " + module, c.throughStdout ? "/dev/full" : "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// The small outputs matter most: the set-up trace is 217 lines of 8 bytes, 1,736 in all, and a WAV
// without samples is just its header. Either can sit in a stdio buffer until the final flush, so a
// check made only while writing would miss the failure.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RadplayFullDiskTest,
    ::testing::Values(FullDiskCase{"Trace", "--trace --ticks 5000", true},
                      FullDiskCase{"TraceOfTheSetUp", "--trace --ticks 0", true},
                      FullDiskCase{"Info", "--info", true},
                      FullDiskCase{"Wav", "--wav /dev/full --seconds 1", false},
                      FullDiskCase{"WavResampled", "--wav /dev/full --seconds 1 --rate 22050", false},
                      FullDiskCase{"WavOfNoSamples", "--wav /dev/full --seconds 0", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RadplayCliTest, WriteEmbeddedToAFullDiskSaysSo) {
    Result r = Radplay("--write-embedded /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "radplay: /dev/full: No space left on device\n");
}

TEST(RadplayCliTest, HelpDescribesEveryOption) {
    Result r = Radplay("--help");
    ASSERT_EQ(r.status, 0);
    // The two spaces in front match an entry in the option list, not a mention within other text.
    for (const char* option : {"--trace", "--ticks", "--wav", "--seconds", "--rate", "--info",
                               "--write-embedded", "--no-check", "--help", "--version"}) {
        EXPECT_NE(r.out.find(std::string("  ") + option), std::string::npos) << option << "\n" << r.out;
    }
    // Help text that can't be written is a failure too.
    EXPECT_EQ(Radplay("--help", "/dev/full").status, 1);
}

TEST(RadplayCliTest, VersionIsTheProjectVersion) {
    Result r = Radplay("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("radplay ") + VRK_VERSION + "\n");
}

TEST(RadplayCliTest, LiveWithoutAnAudioDeviceSaysOnceThatItPlaysSilently) {
    std::string module = EmbeddedModule();
    const std::string out = TempPath("stdout"), err = TempPath("stderr");
    // No audio driver by that name: SDL finds no device.
    std::string command = "SDL_AUDIODRIVER=no-such-driver " + std::string(RADPLAY_PATH) + " " + module +
                          " >" + out + " 2>" + err +
                          " </dev/null & pid=$!; sleep 1; kill -INT $pid; wait $pid";
    // A shell without job control starts background commands with SIGINT ignored, so radplay has
    // to take up the signal itself or wait would not return after the kill. The shell exits with
    // what wait gives: radplay's own status, or 130 had SIGINT killed it.
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    // The whole of stderr is compared, so a second notice would fail as well.
    EXPECT_EQ(ReadAll(err), "radplay: no audio device; playing silently\n") << "no status line into a file";
    EXPECT_EQ(ReadAll(out), "");
}

TEST(RadplayCliTest, LivePlayEndsWithStatus0OnEachStopSignalItsHelpNames) {
    std::string module = EmbeddedModule();
    const std::string help = Radplay("--help").out;
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        // The help names SIGINT by its key, the other two by signal name.
        EXPECT_NE(help.find(std::string(signal) == "INT" ? "Ctrl-C" : std::string("SIG") + signal),
                  std::string::npos)
            << signal;
        std::string command = "SDL_AUDIODRIVER=no-such-driver " + std::string(RADPLAY_PATH) + " " + module +
                              " >/dev/null 2>&1 </dev/null & pid=$!; sleep 1; kill -" + signal +
                              " $pid; wait $pid";
        int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << signal;
        // A signal that merely killed radplay would show here as 128 plus its number, such as 143
        // for TERM.
        EXPECT_EQ(WEXITSTATUS(raw), 0) << signal;
    }
}

}  // namespace
}  // namespace playertest
