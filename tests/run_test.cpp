// Headless runs of the whole program: the dumps, the file, the exit.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "tests/host_support.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long maxResidentKb = 0;
};

using hosttest::Catches;
using hosttest::Ignores;
using hosttest::Names;
using hosttest::ReadFile;
using hosttest::WriteFile;

struct ChildSetup {
    bool display = true;                   // without it the child finds none
    rlim_t fileSizeLimit = RLIM_INFINITY;  // stands in for a disk that fills up
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    bool closedStandard = false;    // standard input, output and error closed
    bool hangupIgnored = false;     // SIGHUP ignored, as nohup leaves it
    const char* wrapper = nullptr;  // a program that runs vrkapp: "wrapper vrkapp args..."
    std::vector<std::string> wrapperArgs;
};

// Starts vrkapp with args in dir; standard output and error go to files
// there. The child starts with every signal at its default, as from a
// shell.
pid_t StartVrkapp(const fs::path& dir, std::vector<std::string> args,
                  const ChildSetup& setup = ChildSetup()) {
    fs::path outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (setup.closedStandard) {
            close(0);
            close(1);
            close(2);
        } else {
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            int efd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(efd, 2);
        }
        if (!setup.display) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
        }
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        if (setup.hangupIgnored) signal(SIGHUP, SIG_IGN);
        if (setup.fileSizeLimit != RLIM_INFINITY) {
            struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.addressSpaceLimit != RLIM_INFINITY) {
            struct rlimit limit = {setup.addressSpaceLimit, setup.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv;
        std::string program = VRK_BINARY_DIR "/vrkapp";
        std::string wrapper = setup.wrapper ? setup.wrapper : "";
        std::vector<std::string> wrapperArgs = setup.wrapperArgs;
        if (setup.wrapper) {
            // Under a tracer LeakSanitizer cannot run (where it is built in).
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            argv.push_back(wrapper.data());
            for (std::string& a : wrapperArgs) argv.push_back(a.data());
        }
        argv.push_back(program.data());
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (setup.wrapper) execvp(wrapper.c_str(), argv.data());
        else execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

RunResult WaitVrkapp(pid_t pid, const fs::path& dir) {
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    RunResult run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxResidentKb = usage.ru_maxrss;
    run.out = ReadFile(dir / "stdout.txt");
    run.err = ReadFile(dir / "stderr.txt");
    return run;
}

RunResult RunVrkapp(const fs::path& dir, std::vector<std::string> args,
                    const ChildSetup& setup = ChildSetup()) {
    return WaitVrkapp(StartVrkapp(dir, std::move(args), setup), dir);
}

class HeadlessRun : public ::testing::Test {
 protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vrkapp-run-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Title key, Down to Coder, Enter; 18 common answers; 7 Coder answers.
std::string CoderKeys() {
    std::string keys = std::string("x\0\x50\r", 4);
    for (int i = 1; i <= 18; ++i) keys += "answer" + std::to_string(i) + "\r";
    for (int i = 1; i <= 7; ++i) keys += std::to_string(i % 10) + "\r";
    return keys;
}

std::string Cells(const Cell* image, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>(image[i] & 0xFF);
        bytes += static_cast<char>(image[i] >> 8);
    }
    return bytes;
}

// Empty when equal, else where and how the two byte strings first differ.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    char text[96];
    std::snprintf(text, sizeof text, "differ at byte %zu (cell %zu): got %02X, want %02X; sizes %zu, %zu", i,
                  i / 2, i < got.size() ? static_cast<uint8_t>(got[i]) : 0,
                  i < want.size() ? static_cast<uint8_t>(want[i]) : 0, got.size(), want.size());
    return text;
}

const char kSignature[] = "  -Quillmark    [19]vRK[96]\n";

TEST_F(HeadlessRun, CoderRunWritesDumpsAndFile) {
    WriteFile(dir / "keys", CoderKeys());
    RunResult run = RunVrkapp(dir, {"--headless", "--keys", "keys", "--screens", "shots"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kSignature);
    EXPECT_EQ(run.err, "") << "a headless run reports only when asked";

    // Keyboard calls: title (0), menu reads (1-3: 00h, 50h, Enter),
    // 18 common fields (4-21), 7 Coder fields (22-28).
    fs::path shots = dir / "shots";
    for (int n = 0; n <= 28; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", n);
        EXPECT_TRUE(fs::exists(shots / (std::string(name) + ".png"))) << name;
        EXPECT_EQ(fs::file_size(shots / (std::string(name) + ".bin")), 8000u) << name;
    }
    EXPECT_FALSE(fs::exists(shots / "0029.bin"));

    std::string title = ReadFile(shots / "0000.bin");
    EXPECT_EQ(Difference(title.substr(0, 4000), Cells(TitleScreen, 2000)), "");
    EXPECT_EQ(ReadFile(shots / "0000.txt"), "start=0 preset=0 cursor=0,0 shape=1,0\n");

    std::string firstField = ReadFile(shots / "0004.bin");
    // Rows 0-23 and 36-42 are the form screen as built in; 24-35 carry the overlay.
    EXPECT_EQ(Difference(firstField.substr(0, 24 * 160), Cells(FormScreen, 24 * 80)), "");
    EXPECT_EQ(Difference(firstField.substr(36 * 160, 7 * 160), Cells(FormScreen + 36 * 80, 7 * 80)), "");
    EXPECT_EQ(ReadFile(shots / "0004.txt"), "start=0 preset=0 cursor=5,33 shape=14,15\n");

    // The first Coder field: the page scrolled 13 rows, cursor in its box.
    EXPECT_EQ(ReadFile(shots / "0022.txt"), "start=1040 preset=0 cursor=26,32 shape=14,15\n");
    // The last answer typed before it shows in the last reference box.
    std::string lastCommon = ReadFile(shots / "0022.bin");
    EXPECT_EQ(lastCommon[(20 * 80 + 43) * 2], 'a');

    std::string app = ReadFile(dir / "vRK-new.app");
    ASSERT_EQ(app.size(), 1198u);
    EXPECT_EQ(app.substr(0, 6), "Name: ");
    EXPECT_EQ(app.substr(6, 8), std::string("answer1\0", 8));
    EXPECT_EQ(app.substr(606, 18), "\r\n\r\nYears Coding: ");
    EXPECT_EQ(app.substr(1196), "\r\n");
}

TEST_F(HeadlessRun, SameArgumentsGiveTheSameOutputs) {
    WriteFile(dir / "keys", CoderKeys());
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* sub : {"a", "b"}) {
        fs::copy_file(dir / "keys", dir / sub / "keys");
        RunResult run = RunVrkapp(dir / sub, {"--headless", "--keys", "keys", "--screens", "shots",
                                              "--fm-log", "fm.log", "--key-delay", "40", "--wav", "run.wav"});
        ASSERT_EQ(run.exitCode, 0);
    }
    EXPECT_EQ(Difference(ReadFile(dir / "a" / "fm.log"), ReadFile(dir / "b" / "fm.log")), "");
    EXPECT_EQ(Difference(ReadFile(dir / "a" / "run.wav"), ReadFile(dir / "b" / "run.wav")), "");
    EXPECT_GT(fs::file_size(dir / "a" / "fm.log"), 1000u);
    EXPECT_GT(fs::file_size(dir / "a" / "run.wav"), 44u + 49716u);
    for (const auto& entry : fs::directory_iterator(dir / "a" / "shots"))
        EXPECT_EQ(Difference(ReadFile(entry.path()), ReadFile(dir / "b" / "shots" / entry.path().filename())),
                  "")
            << entry.path().filename();
}

// A recording at another rate than the chip's goes through the resampler,
// and is still the same byte for byte on every run (the resampler adds no
// noise that differs from run to run).
TEST_F(HeadlessRun, ResampledRecordingsAreTheSameOnEveryRun) {
    WriteFile(dir / "keys", std::string("x\r", 2));
    for (const char* rate : {"22050", "48000"}) {
        SCOPED_TRACE(rate);
        std::string first;
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(RunVrkapp(dir, {"--headless", "--keys", "keys", "--key-delay", "1000", "--wav",
                                      "run.wav", "--rate", rate})
                          .exitCode,
                      0);
            std::string wav = ReadFile(dir / "run.wav");
            ASSERT_GT(wav.size(), 44u + 2u * 22050);
            if (run == 0) first = wav;
            else EXPECT_TRUE(wav == first) << "the two runs' recordings differ";
        }
    }
}

uint32_t Le32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

TEST_F(HeadlessRun, WavRecordsTheWholeRunAtTheChosenRate) {
    // Title and menu keys a second apart, then the keys run out: about 3 s.
    WriteFile(dir / "keys", std::string("x\r", 2));
    struct Case {
        const char* rate;
        uint32_t expected;
    } cases[] = {{nullptr, 49716}, {"22050", 22050}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--keys", "keys",   "--key-delay",
                                         "1000",       "--wav",  "run.wav"};
        if (c.rate) args.insert(args.end(), {"--rate", c.rate});
        ASSERT_EQ(RunVrkapp(dir, args).exitCode, 0);
        std::string wav = ReadFile(dir / "run.wav");
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(wav, 24), c.expected);
        EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
        double seconds = static_cast<double>(wav.size() - 44) / 2 / c.expected;
        EXPECT_GT(seconds, 2.0);
        EXPECT_LT(seconds, 2.5);
        // The tune plays from the start: no second of it is silent.
        size_t perSecond = c.expected * 2;
        for (size_t start = 44; start + perSecond <= wav.size(); start += perSecond) {
            int peak = 0;
            for (size_t i = start; i < start + perSecond; i += 2) {
                int v = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1])
                                                                                << 8);
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_GT(peak, 1000) << "second starting at byte " << start;
        }
    }
}

TEST_F(HeadlessRun, KeysRunningOutInTheFormEndTheRunWithoutAFile) {
    WriteFile(dir / "keys", std::string("x\r"
                                        "Jo\r"
                                        "nick\r",
                                        10));
    RunResult run = RunVrkapp(dir, {"--headless", "--keys", "keys", "--fm-log", "fm.log"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kSignature);
    EXPECT_FALSE(fs::exists(dir / "vRK-new.app"));
    // The chip is silenced last: the log ends with the 214 writes of 20h-F5h.
    std::string log = ReadFile(dir / "fm.log");
    ASSERT_GT(log.size(), 214u * 8);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    for (int i = 0; i < 214; ++i) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02X 00", 0x20 + i);
        const std::string& line = lines[lines.size() - 214 + i];
        EXPECT_EQ(line.substr(line.find(' ') + 1), expected);
    }
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    fs::path dir = fs::temp_directory_path();
    EXPECT_EQ(RunVrkapp(dir, {"--headless"}).exitCode, 2);
    EXPECT_EQ(RunVrkapp(dir, {"--bogus"}).exitCode, 2);
    EXPECT_EQ(RunVrkapp(dir, {"--headless", "--keys", "/nonexistent/keys"}).exitCode, 2);
    RunResult help = RunVrkapp(dir, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--headless --keys KEYFILE"), std::string::npos);
    for (const char* ending :
         {"closing the window", "Ctrl-C", "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2",
          "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU", "Status 1", "status 2"}) {
        EXPECT_NE(help.out.find(ending), std::string::npos) << ending;
    }
    for (const char* option : {"--headless", "--keys", "--screens", "--fm-log", "--key-delay", "--wav",
                               "--rate", "--frames", "--help", "--version"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option << "\n"
                                                                                  << help.out;
    }
    RunResult version = RunVrkapp(dir, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("vrkapp ") + VRK_VERSION + "\n");
}

TEST_F(HeadlessRun, ArgumentsAreTakenWholeOrRefusedInOneLine) {
    WriteFile(dir / "keys", "");
    struct Case {
        std::vector<std::string> args;  // after --headless --keys keys
        const char* says;               // in the one line; null: accepted
    } cases[] = {
        {{"--key-delay", "-18446744073709551615"},
         "--key-delay takes a whole number of milliseconds from 0 to 3600000"},
        {{"--key-delay", "18446744073709551617"}, "from 0 to 3600000, not \"18446744073709551617\""},
        {{"--key-delay", "3600001"}, "--key-delay takes"},
        {{"--key-delay", "-0"}, "--key-delay takes"},
        {{"--key-delay", "+5"}, "--key-delay takes"},
        {{"--key-delay", " 5"}, "--key-delay takes"},
        {{"--key-delay", "5 "}, "--key-delay takes"},
        {{"--key-delay", "5ms"}, "--key-delay takes"},
        {{"--key-delay", "0x10"}, "--key-delay takes"},
        {{"--key-delay", ""}, "--key-delay takes"},
        {{"--key-delay"}, "--key-delay needs a value"},
        {{"--rate", "3999"}, "--rate takes a whole number of hertz from 4000 to 384000, not \"3999\""},
        {{"--rate", "384001"}, "--rate takes"},
        {{"--rate", "4294967296"}, "--rate takes"},
        {{"--wav", ""}, "--wav needs a name, not an empty one"},
        {{"--fm-log", ""}, "--fm-log needs a name"},
        {{"--screens", ""}, "--screens needs a name"},
        {{"--frames", ""}, "--frames needs a name"},
        {{"--keys", ""}, "--keys needs a name"},
        {{"--bogus"}, "unknown argument: --bogus"},
        {{"--key-delay", "0"}, nullptr},
        {{"--key-delay", "007", "--rate", "4000"}, nullptr},
        {{"--rate", "384000"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--keys", "keys"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        RunResult run = RunVrkapp(dir, args);
        if (!c.says) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out, kSignature);
            continue;
        }
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vrkapp: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(HeadlessRun, FramesShowEveryStepOfTheScrollAndTheFade) {
    WriteFile(dir / "keys", CoderKeys());
    ASSERT_EQ(RunVrkapp(dir, {"--headless", "--keys", "keys", "--frames", "frames"}).exitCode, 0);
    size_t frames = 0;
    for (const auto& entry : fs::directory_iterator(dir / "frames")) {
        EXPECT_EQ(entry.path().extension(), ".png");
        ++frames;
    }
    // 208 scan-line steps of the scroll and 64 of the fade, each a new
    // picture, besides the screens before them.
    EXPECT_GE(frames, 208u + 64u);
    EXPECT_LT(frames, 208u + 64u + 40u);
}

TEST_F(HeadlessRun, WithoutADisplayTheWindowRunSaysHowToRunHeadless) {
    ChildSetup noDisplay;
    noDisplay.display = false;
    RunResult run = RunVrkapp(dir, {}, noDisplay);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("vrkapp --headless --keys KEYFILE"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// The signals that end a run the orderly way, as SIGTERM does.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

TEST_F(HeadlessRun, EveryStopSignalEndsTheRunTheOrderlyWay) {
    // With ten virtual minutes before each key the run is at the title
    // screen when the signal comes; a FIFO that no one writes to holds it
    // before the machine is made; sent the moment the handlers are there,
    // the signal comes while the run starts.
    WriteFile(dir / "keys", CoderKeys());
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    enum class When { kAtTheTitle, kBeforeTheMachine, kAtOnce };
    struct Case {
        const char* keys;
        When when;
    } moments[] = {{"keys", When::kAtTheTitle}, {"fifo", When::kBeforeTheMachine}, {"keys", When::kAtOnce}};
    for (int signal : kStopSignals) {
        for (const Case& c : moments) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", keys from " + c.keys + ", " +
                         (c.when == When::kAtTheTitle         ? "at the title"
                          : c.when == When::kBeforeTheMachine ? "before the machine is made"
                                                              : "at once"));
            pid_t pid =
                StartVrkapp(dir, {"--headless", "--keys", c.keys, "--key-delay", "600000", "--report"});
            // Sent once the program has set up its signal handling.
            for (int wait = 0; wait < 100000 && !Catches(pid, signal); ++wait)
                usleep(c.when == When::kAtOnce ? 10 : 1000);
            if (c.when != When::kAtOnce) usleep(50000);
            EXPECT_TRUE(Ignores(pid, SIGPIPE) && Ignores(pid, SIGXFSZ));
            kill(pid, signal);
            RunResult run = WaitVrkapp(pid, dir);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out, kSignature);
            EXPECT_EQ(run.err, "vrkapp: vRK-new.app not written: the run was broken off\n");
            EXPECT_FALSE(fs::exists(dir / "vRK-new.app"));
        }
    }
}

TEST_F(HeadlessRun, AHangupIgnoredAtTheStartStaysIgnored) {
    // As under nohup: the hangup does not end the run; the other stop
    // signals still do.
    WriteFile(dir / "keys", CoderKeys());
    ChildSetup nohup;
    nohup.hangupIgnored = true;
    pid_t pid =
        StartVrkapp(dir, {"--headless", "--keys", "keys", "--key-delay", "600000", "--report"}, nohup);
    for (int wait = 0; wait < 100000 && !Catches(pid, SIGTERM); ++wait) usleep(1000);
    EXPECT_TRUE(Ignores(pid, SIGHUP));
    EXPECT_FALSE(Catches(pid, SIGHUP));
    kill(pid, SIGHUP);
    usleep(200000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the hangup ended the run";
    kill(pid, SIGTERM);
    RunResult run = WaitVrkapp(pid, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kSignature);
    EXPECT_EQ(run.err, "vrkapp: vRK-new.app not written: the run was broken off\n");
}

TEST_F(HeadlessRun, ClosedStandardDescriptorsLeaveTheOutputsClean) {
    // Whatever the run opens first would get descriptor 0, 1 or 2, and the
    // signature line would land in it.
    WriteFile(dir / "keys", CoderKeys());
    for (const char* sub : {"open", "closed"}) {
        fs::create_directories(dir / sub);
        fs::copy_file(dir / "keys", dir / sub / "keys");
        ChildSetup setup;
        setup.closedStandard = std::string(sub) == "closed";
        RunResult run = RunVrkapp(dir / sub,
                                  {"--headless", "--keys", "keys", "--fm-log", "fm.log", "--key-delay", "20",
                                   "--wav", "run.wav", "--report"},
                                  setup);
        EXPECT_EQ(run.exitCode, 0) << sub;
    }
    for (const char* file : {"fm.log", "run.wav", "vRK-new.app"}) {
        EXPECT_GT(fs::file_size(dir / "open" / file), 1000u) << file;
        EXPECT_EQ(Difference(ReadFile(dir / "closed" / file), ReadFile(dir / "open" / file)), "") << file;
    }
}

TEST_F(HeadlessRun, KeyFilesThatAreNoFilesGiveOneLineAndStatusTwo) {
    fs::create_directories(dir / "keys.d");
    struct Case {
        std::string keys;
        const char* says;
    } cases[] = {
        {"keys.d", "keys.d: it is a directory"},
        {"/dev/zero", "/dev/zero holds more than 1048576 bytes of keys"},
        {"missing", "missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        RunResult run = RunVrkapp(dir, {"--headless", "--keys", c.keys});
        EXPECT_EQ(run.exitCode, 2) << c.keys;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_LT(run.maxResidentKb, 256 * 1024) << c.keys;
        EXPECT_EQ(run.out, "");
    }
}

// What stands under the file's name (and around it) before a whole run.
enum class Before { kNothing, kEarlierFile, kHardLink, kDirectory, kReadOnlyFile };

TEST_F(HeadlessRun, TheFileIsCompleteOrLeftAsItWasAndTheReportSaysWhich) {
    fs::path work = dir / "work";
    fs::path elsewhere = dir / "elsewhere.txt";
    const std::string earlier = "an earlier application\r\n";
    struct Case {
        const char* name;
        Before before;
        rlim_t fileSizeLimit;
        const char* says;  // after "vrkapp: vRK-new.app "
        bool written;
    } cases[] = {
        {"fresh", Before::kNothing, RLIM_INFINITY, "written: WORK/vRK-new.app (1198 bytes)", true},
        {"replaced", Before::kEarlierFile, RLIM_INFINITY, "written: WORK/vRK-new.app (1198 bytes)", true},
        {"hard link", Before::kHardLink, RLIM_INFINITY, "written: WORK/vRK-new.app (1198 bytes)", true},
        {"directory", Before::kDirectory, RLIM_INFINITY,
         "not written: a directory, link or device of that name is in WORK", false},
        {"read-only", Before::kReadOnlyFile, RLIM_INFINITY,
         "not written: a read-only file of that name is in WORK", false},
        {"disk full", Before::kNothing, 1000,
         "not written: the disk is full (File too large); nothing of it was left in WORK", false},
        {"disk full over an earlier file", Before::kEarlierFile, 1000,
         "not written: the disk is full (File too large); the earlier file of that name in WORK is as it was",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::remove(elsewhere);
        fs::create_directories(work);
        WriteFile(work / "keys", CoderKeys());
        fs::path app = work / "vRK-new.app";
        switch (c.before) {
            case Before::kNothing: break;
            case Before::kEarlierFile: WriteFile(app, earlier); break;
            case Before::kHardLink:
                WriteFile(elsewhere, earlier);
                fs::create_hard_link(elsewhere, app);
                break;
            case Before::kDirectory: fs::create_directories(app); break;
            case Before::kReadOnlyFile:
                WriteFile(app, earlier);
                fs::permissions(app, fs::perms(0444));
                break;
        }
        ChildSetup setup;
        setup.fileSizeLimit = c.fileSizeLimit;
        RunResult run = RunVrkapp(work, {"--headless", "--keys", "keys", "--report"}, setup);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, kSignature);

        std::string says = c.says;
        size_t at = says.find("WORK");
        if (at != std::string::npos) says.replace(at, 4, fs::canonical(work).string());
        EXPECT_EQ(run.err.substr(0, 20 + says.size()), "vrkapp: vRK-new.app " + says) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

        if (c.written) {
            EXPECT_EQ(ReadFile(app).size(), 1198u);
            EXPECT_EQ(ReadFile(app).substr(0, 14), std::string("Name: answer1\0", 14));
        } else if (c.before == Before::kEarlierFile || c.before == Before::kReadOnlyFile) {
            EXPECT_EQ(ReadFile(app), earlier);
        } else if (c.before == Before::kNothing) {
            EXPECT_FALSE(fs::exists(app));
        }
        if (c.before == Before::kHardLink) {
            EXPECT_EQ(ReadFile(elsewhere), earlier) << "the file's other name";
        }
        if (c.before == Before::kReadOnlyFile) {
            EXPECT_EQ(fs::status(app).permissions(), fs::perms(0444));
        }
        // Nothing else is left in the directory.
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(work)) {
            std::string name = entry.path().filename().string();
            if (name != "keys" && name != "vRK-new.app" && name != "stdout.txt" && name != "stderr.txt")
                ADD_FAILURE() << "left behind: " << name;
            ++entries;
        }
        EXPECT_LE(entries, 4u);
    }
}

// A whole PNG file: the signature, and the end chunk at the end.
bool WholePng(const std::string& bytes) {
    static const char kEnd[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
    return bytes.size() > 20 && bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0 &&
           bytes.compare(bytes.size() - 12, 12, kEnd, 12) == 0;
}

// The number in a recording's file name: 12 for "0012.png" or "frame-000012.png".
unsigned long NumberOf(const std::string& name) {
    const size_t digits = name.find_first_of("0123456789");
    return std::stoul(name.substr(digits, name.find('.') - digits));
}

TEST_F(HeadlessRun, ARecordingThatFailsKeepsWhatWasThereAndTheRunGoesOnToItsEnd) {
    // Every recording at once, under a file-size limit that stands in for a
    // disk that fills up: a byte below the first screen picture that is
    // larger than a text dump (the form's), so that each recording fails
    // partway through the run, while the application file (1198 bytes)
    // still fits. A run without the limit (and without --frames, which
    // would take long) gives the files as they are made whole.
    std::vector<std::string> args = {"--headless", "--keys", "keys",     "--key-delay", "20",    "--report",
                                     "--screens",  "shots",  "--fm-log", "fm.log",      "--wav", "run.wav"};
    const fs::path reference = dir / "reference";
    fs::create_directories(reference);
    WriteFile(reference / "keys", CoderKeys());
    ASSERT_EQ(RunVrkapp(reference, args).exitCode, 0);
    args.insert(args.end(), {"--frames", "frames"});

    // The screens in the order the run makes them (by number; of one call
    // .bin, .txt, .png), and the one where the recording stops.
    std::vector<std::string> shots = Names(reference / "shots");
    auto made = [](const std::string& name) {
        const std::string ending = name.substr(name.find('.'));
        return std::make_pair(NumberOf(name), ending == ".bin" ? 0 : ending == ".txt" ? 1 : 2);
    };
    std::sort(shots.begin(), shots.end(), [&](const auto& a, const auto& b) { return made(a) < made(b); });
    size_t shotStop = 0;
    while (shotStop < shots.size() && fs::file_size(reference / "shots" / shots[shotStop]) <= 8000)
        ++shotStop;
    ASSERT_LT(shotStop, shots.size());
    const uintmax_t limit = fs::file_size(reference / "shots" / shots[shotStop]) - 1;
    ASSERT_GT(shotStop, 6u) << "the first screens fit";
    ASSERT_GT(fs::file_size(reference / "fm.log"), limit);

    const fs::path fresh = dir / "fresh", earlier = dir / "earlier";
    auto before = [](const std::string& name) { return "an earlier " + name + "\n"; };
    // The earlier frames: every number up to 99, of which the run makes a few.
    std::vector<std::string> earlierFrames;
    for (int n = 0; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", n);
        earlierFrames.push_back(name);
    }
    size_t frameStop = 0;                 // the number of the frame where --frames stopped
    std::vector<std::string> framesMade;  // the frames of the run without earlier files
    for (const fs::path& work : {fresh, earlier}) {
        const bool over = work == earlier;
        SCOPED_TRACE(over ? "over an earlier recording" : "where there was none");
        fs::create_directories(work);
        WriteFile(work / "keys", CoderKeys());
        if (over) {
            fs::create_directories(work / "shots");
            fs::create_directories(work / "frames");
            for (const std::string& name : shots) WriteFile(work / "shots" / name, before(name));
            for (const std::string& name : earlierFrames) WriteFile(work / "frames" / name, before(name));
            WriteFile(work / "fm.log", before("fm.log"));
            WriteFile(work / "run.wav", before("run.wav"));
        }
        ChildSetup setup;
        setup.fileSizeLimit = limit;
        RunResult run = RunVrkapp(work, args, setup);
        EXPECT_EQ(run.exitCode, 0) << "a run whose recordings failed ends with the program's status";
        EXPECT_EQ(run.out, kSignature);

        // One line for each recording, then the application file's.
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.err.substr(at, end - at));
        ASSERT_EQ(lines.size(), 5u) << run.err;
        EXPECT_EQ(lines.back(), "vrkapp: vRK-new.app written: " + fs::canonical(work).string() +
                                    "/vRK-new.app (1198 bytes)");
        lines.pop_back();
        std::sort(lines.begin(), lines.end());
        const std::string framesLine = "vrkapp: --frames stopped: frames/frame-";
        ASSERT_EQ(lines[1].rfind(framesLine, 0), 0u) << lines[1];
        ASSERT_EQ(lines[1].substr(lines[1].size() - 20), ".png: File too large") << lines[1];
        const size_t stopped = NumberOf(lines[1].substr(framesLine.size()));
        if (!over) frameStop = stopped;
        EXPECT_EQ(stopped, frameStop) << "the same frame as in a run without earlier files";
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "vrkapp: --fm-log not written: fm.log: File too large",
                             lines[1],
                             "vrkapp: --screens stopped: shots/" + shots[shotStop] + ": File too large",
                             "vrkapp: --wav not written: run.wav: File too large",
                         }));
        ASSERT_LT(frameStop, earlierFrames.size());

        // Each screen file is the run's own up to where the recording
        // stopped, then the earlier one or none.
        for (size_t i = 0; i < shots.size(); ++i) {
            const fs::path file = work / "shots" / shots[i];
            if (i < shotStop) {
                EXPECT_EQ(Difference(ReadFile(file), ReadFile(reference / "shots" / shots[i])), "") << file;
            } else if (over) {
                EXPECT_EQ(ReadFile(file), before(shots[i])) << file;
            } else {
                EXPECT_FALSE(fs::exists(file)) << file;
            }
        }
        std::vector<std::string> expected(shots.begin(),
                                          shots.begin() + static_cast<long>(over ? shots.size() : shotStop));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(work / "shots"), expected);
        // Each frame before the one that stopped it is whole (the same with
        // or without earlier files); the rest are the earlier ones or none.
        if (!over) {
            framesMade = Names(fresh / "frames");
            EXPECT_GE(framesMade.size(), 3u) << "the title, the menu, ... before the form";
            for (const std::string& name : framesMade) {
                EXPECT_LT(NumberOf(name), frameStop) << name;
                EXPECT_TRUE(WholePng(ReadFile(fresh / "frames" / name))) << name;
            }
        } else {
            for (const std::string& name : earlierFrames) {
                const std::string bytes = ReadFile(work / "frames" / name);
                const bool remade = std::count(framesMade.begin(), framesMade.end(), name) != 0;
                EXPECT_EQ(bytes, remade ? ReadFile(fresh / "frames" / name) : before(name)) << name;
            }
            EXPECT_EQ(Names(work / "frames"), earlierFrames) << "no other name";
            EXPECT_EQ(ReadFile(work / "fm.log"), before("fm.log"));
            EXPECT_EQ(ReadFile(work / "run.wav"), before("run.wav"));
        }
        // Nothing else is left, hidden names neither.
        std::vector<std::string> names = {"frames",     "keys",       "shots",
                                          "stderr.txt", "stdout.txt", "vRK-new.app"};
        if (over)
            names = {"fm.log", "frames",     "keys",       "run.wav",
                     "shots",  "stderr.txt", "stdout.txt", "vRK-new.app"};
        EXPECT_EQ(Names(work), names);
    }
}

TEST_F(HeadlessRun, ScreenDumpsNumberOnPastNineThousandNineHundredNinetyNine) {
    // Each key the position menu ignores is a keyboard service call at the
    // same picture: the title's call (0), 10,000 in the menu (1-10000), and
    // the one that finds no key left (10001). 30,006 files, each synced: in
    // a file system in memory where there is one.
    fs::path work = dir;
    if (access("/dev/shm", W_OK | X_OK) == 0) {
        work = fs::path("/dev/shm") / ("vrkapp-screens-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    WriteFile(work / "keys", "x" + std::string(10000, 'z'));
    RunResult run = RunVrkapp(work, {"--headless", "--keys", "keys", "--screens", "shots"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kSignature);
    EXPECT_EQ(run.err, "");
    const fs::path shots = work / "shots";
    EXPECT_EQ(Names(shots).size(), 3u * 10002u);
    for (const char* number : {"0000", "0001", "9999", "10000", "10001"}) {
        for (const char* ending : {".bin", ".txt", ".png"})
            EXPECT_TRUE(fs::exists(shots / (std::string(number) + ending))) << number << ending;
    }
    EXPECT_FALSE(fs::exists(shots / "10002.bin"));
    EXPECT_FALSE(fs::exists(shots / "00000.bin"));
    // The title's dump is its own, not the menu's of call 10000.
    EXPECT_EQ(Difference(ReadFile(shots / "0000.bin").substr(0, 4000), Cells(TitleScreen, 2000)), "");
    EXPECT_EQ(ReadFile(shots / "10000.bin"), ReadFile(shots / "0001.bin"));
    EXPECT_EQ(ReadFile(shots / "10001.png"), ReadFile(shots / "0001.png"));
    if (work != dir) fs::remove_all(work);
}

// AddressSanitizer reserves more address space than any limit here leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST_F(HeadlessRun, OutOfMemoryAnywhereGivesOneLineAndStatusOne) {
    if (kUnderAddressSanitizer) GTEST_SKIP() << "an address space limit does not go with AddressSanitizer";
    WriteFile(dir / "keys", CoderKeys());
    auto run = [&](rlim_t limit) {
        ChildSetup setup;
        setup.addressSpaceLimit = limit;
        return RunVrkapp(dir, {"--headless", "--keys", "keys"}, setup);
    };
    // The least address space a whole run takes, to 64 KiB.
    rlim_t enough = rlim_t(1) << 30, tooLittle = rlim_t(1) << 20;
    ASSERT_EQ(run(enough).exitCode, 0);
    while (enough - tooLittle > 64 * 1024) {
        const rlim_t middle = (enough + tooLittle) / 2;
        (run(middle).exitCode == 0 ? enough : tooLittle) = middle;
    }
    // Below it, down to where the program does not even start (the loader
    // or a library's start-up refuses it with a word of its own), a run
    // ends the orderly way or with one line and status 1; it never dies of
    // a signal.
    int outOfMemory = 0;
    for (rlim_t limit = enough; limit > 16 * 1024 * 1024 - 1; limit -= 16 * 1024) {
        SCOPED_TRACE("address space limit " + std::to_string(limit / 1024) + " KiB");
        RunResult result = run(limit);
        if (result.exitCode == 127 || (result.exitCode == 1 && result.err.rfind("vrkapp: ", 0) != 0)) break;
        ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1)
            << "status " << result.exitCode << ": " << result.err;
        if (result.exitCode == 1) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            outOfMemory += result.err == "vrkapp: out of memory\n";
        } else {
            EXPECT_EQ(result.out, kSignature);
        }
    }
    EXPECT_GT(outOfMemory, 0) << "no limit made the program itself run out of memory";
}

bool HaveStrace() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

// The names in dir besides those the runs themselves use.
std::vector<std::string> OtherNames(const fs::path& dir) {
    std::vector<std::string> names = Names(dir);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   return name == "keys" || name == "none" || name == "stdout.txt" ||
                                          name == "stderr.txt";
                               }),
                names.end());
    return names;
}

TEST_F(HeadlessRun, ARunKilledAtAnyStepOfTheFileLeavesNoNameWithAnswersAfterTheNextRun) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    const std::string earlier = "an earlier application\r\n";
    struct Case {
        const char* step;
        const char* syscalls;  // the run is killed as it makes the first of them
        bool earlier;          // a file of that name stands there before
        bool hiddenLeft;       // the killed run leaves the complete file under a hidden name
    } cases[] = {
        {"sync of the new file", "fsync", false, false},
        {"sync of the new file over an earlier one", "fsync", true, false},
        {"link under the name", "link,linkat", false, false},
        {"link beside an earlier file", "link,linkat", true, false},
        {"rename over an earlier file", "rename,renameat,renameat2", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteFile(dir / "keys", CoderKeys());
        WriteFile(dir / "none", "");
        if (c.earlier) WriteFile(dir / "vRK-new.app", earlier);
        ChildSetup strace;
        strace.wrapper = "strace";
        strace.wrapperArgs = {"-f",
                              "-qq",
                              "-o",
                              "/dev/null",
                              std::string("-e") + "trace=" + c.syscalls,
                              std::string("-e") + "inject=" + c.syscalls + ":signal=SIGKILL"};
        RunVrkapp(dir, {"--headless", "--keys", "keys"}, strace);
        std::vector<std::string> expected;
        if (c.earlier) expected.push_back("vRK-new.app");
        std::vector<std::string> left = OtherNames(dir);
        if (c.hiddenLeft) {
            ASSERT_EQ(left.size(), expected.size() + 1) << "the run was not killed between link and rename";
            EXPECT_EQ(left[0].rfind(".vRK-new.app.", 0), 0u) << left[0];
            EXPECT_EQ(ReadFile(dir / left[0]).size(), 1198u) << "the complete answers";
        } else {
            EXPECT_EQ(left, expected) << "nothing of the new file is left";
        }
        // The next run, broken off at the title, clears what the killed one
        // left; the earlier file stays as it was.
        RunResult next = RunVrkapp(dir, {"--headless", "--keys", "none"});
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(OtherNames(dir), expected);
        if (c.earlier) {
            EXPECT_EQ(ReadFile(dir / "vRK-new.app"), earlier);
        }
    }
}

TEST_F(HeadlessRun, TheDirectoryIsSyncedAfterTheFileGetsItsName) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        fs::remove(dir / "vRK-new.app");
        if (earlier) WriteFile(dir / "vRK-new.app", "an earlier application\r\n");
        WriteFile(dir / "keys", CoderKeys());
        ChildSetup strace;
        strace.wrapper = "strace";
        strace.wrapperArgs = {"-f", "-qq",
                              "-o", (dir / "trace.txt").string(),
                              "-e", "trace=fsync,link,linkat,rename,renameat,renameat2"};
        ASSERT_EQ(RunVrkapp(dir, {"--headless", "--keys", "keys"}, strace).exitCode, 0);
        std::ifstream trace(dir / "trace.txt");
        std::vector<std::string> calls;
        for (std::string line; std::getline(trace, line);)  // after the process id
            calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        fs::remove(dir / "trace.txt");
        // The new file synced, its name given, then the directory synced.
        size_t named = 0;
        while (named < calls.size() && (calls[named].find("\"vRK-new.app\"") == std::string::npos ||
                                        calls[named].find(") = 0") == std::string::npos))
            ++named;
        ASSERT_LT(named + 1, calls.size()) << "no call gave the name, or nothing came after it";
        EXPECT_EQ(calls[named + 1].rfind("fsync(", 0), 0u) << calls[named + 1];
        EXPECT_EQ(calls[0].rfind("fsync(", 0), 0u) << calls[0];
        EXPECT_NE(calls[0], calls[named + 1]) << "the file and then its directory";
    }
}

}  // namespace
