// radplay's live play in a terminal, in a terminal multiplexer (tmux), with
// SDL's disk audio driver standing for the device (it writes what the device
// would play into a file, in real time): the keys steer the play, a pause
// sends the device nothing, play ends with the song, and the terminal is
// always left as it was. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/radplay/cli_support.h"

namespace playertest {
namespace {

namespace fs = std::filesystem;

using hosttest::HaveTmux;
using hosttest::Quote;

class RadplayLiveTest : public ::testing::Test {
 protected:
    void SetUp() override {
        if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("radplay-live-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tmux_ = "tmux -S " + Quote((dir_ / "tmux.sock").string()) + " -f /dev/null ";
    }
    void TearDown() override {
        if (!tmux_.empty()) Shell(tmux_ + "kill-server >/dev/null 2>&1");
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Starts radplay in a pane; afterwards the pane keeps its exit status
    // and the terminal's modes as it left them.
    void Start(const std::string& args, int columns = 100) {
        const std::string d = dir_.string();
        const std::string script = "cd " + Quote(d) +
                                   "\n"
                                   "export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                                   Quote(d + "/device.raw") +
                                   " LC_ALL=C.UTF-8\n"
                                   "sh -c 'echo $$ >pid; exec \"$0\" \"$@\"' " +
                                   Quote(RADPLAY_PATH) + " " + args +
                                   "\n"
                                   "echo $? >status.tmp; stty -a >stty.txt; mv status.tmp status\n"
                                   "exec sleep 600\n";
        WriteFile((dir_ / "run.sh").string(), std::vector<uint8_t>(script.begin(), script.end()));
        Shell(tmux_ + "new-session -d -s live -x " + std::to_string(columns) + " -y 12 " +
              Quote("sh " + (dir_ / "run.sh").string()));
    }
    std::string Screen() { return Shell(tmux_ + "capture-pane -p -t live"); }
    // The status line: the last line on screen that has any text.
    std::string Status() {
        const std::string screen = Screen();
        std::string last;
        size_t at = 0;
        while (at < screen.size()) {
            size_t end = screen.find('\n', at);
            if (end == std::string::npos) end = screen.size();
            const std::string line = screen.substr(at, end - at);
            if (line.find_first_not_of(' ') != std::string::npos) last = line;
            at = end + 1;
        }
        return last;
    }
    template <typename Condition>
    bool WaitFor(Condition condition, int ms = 20000) {
        for (int i = 0; i < ms / 50; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool WaitForStatus(const std::string& part) {
        const bool seen = WaitFor([&] { return Status().find(part) != std::string::npos; });
        EXPECT_TRUE(seen) << "waiting for \"" << part << "\", the screen shows\n" << Screen();
        return seen;
    }
    void Send(const std::string& keys) { Shell(tmux_ + "send-keys -t live " + keys); }
    // The exit status once radplay has ended, or -1.
    int ExitStatus() {
        if (!WaitFor([&] { return fs::exists(dir_ / "status"); })) return -1;
        return std::atoi(ReadAll((dir_ / "status").string()).c_str());
    }
    int Pid() { return std::atoi(ReadAll((dir_ / "pid").string()).c_str()); }
    // The terminal's modes as radplay left them: line editing and echo on.
    void ExpectSaneTerminal() {
        const std::string stty = ReadAll((dir_ / "stty.txt").string());
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    }
    // The pane's terminal modes now.
    std::string PaneModes() {
        const std::string tty = Shell(tmux_ + "display -p -t live '#{pane_tty}'");
        return Shell("stty -a -F " + tty.substr(0, tty.find('\n')));
    }

    fs::path dir_;
    std::string tmux_;
};

// The longest run of silent samples the device was given, in its samples,
// and whether sound came after it.
struct Silence {
    size_t longest = 0;
    bool soundAfter = false;
};

Silence LongestSilence(const std::string& raw) {
    Silence s;
    size_t run = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        if (raw[i] == 0 && raw[i + 1] == 0) {
            if (++run > s.longest) {
                s.longest = run;
                s.soundAfter = false;
            }
        } else {
            run = 0;
            s.soundAfter = true;
        }
    }
    return s;
}

TEST_F(RadplayLiveTest, KeysSteerThePlay) {
    const std::string module = EmbeddedModule();
    Start(module);
    ASSERT_TRUE(WaitForStatus("vRK application theme  order 0/13"));
    Send("Right");
    WaitForStatus("order 1/13");
    Send("Right");
    WaitForStatus("order 2/13");
    Send("Left");
    WaitForStatus("order 1/13");
    Send("3");
    WaitForStatus("muted 3");
    Send("3");
    EXPECT_TRUE(WaitFor([&] { return Status().find("muted") == std::string::npos; }));
    // A pause: the time stands, and the device gets nothing to play.
    Send("Space");
    ASSERT_TRUE(WaitForStatus("[paused]"));
    const std::string paused = Status();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Status(), paused);
    Send("Space");
    EXPECT_TRUE(WaitFor([&] { return Status().find("[paused]") == std::string::npos; }));
    Send("?");
    EXPECT_TRUE(WaitFor([&] { return Screen().find("keys: Space pause/resume") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Send("q");
    EXPECT_EQ(ExitStatus(), 0);
    ExpectSaneTerminal();
    // The device's stream: sound, the pause's silence (more than 1.2 s of its
    // 48,000 samples a second), sound again.
    const Silence silence = LongestSilence(ReadAll((dir_ / "device.raw").string()));
    EXPECT_GT(silence.longest, 48000u * 12 / 10);
    EXPECT_TRUE(silence.soundAfter);
}

TEST_F(RadplayLiveTest, PlayEndsWithTheSongAndGoesOnToTheNextFile) {
    // Songs of 64 one-tick lines without a jump back: 3.5 s each.
    TestModule first, second;
    first.flags = second.flags = 0x81;
    first.description = "First song";
    second.description = "Second song";
    first.patterns[0] = second.patterns[0] = {{0, {{0, Note(1, 4), 0, 0, 0}}}};
    const std::string a = (dir_ / "a.rad").string(), b = (dir_ / "b.rad").string();
    WriteFile(a, first.Build());
    WriteFile(b, second.Build());
    const auto began = std::chrono::steady_clock::now();
    Start(a + " " + b);
    WaitForStatus("First song  order 0/1");
    WaitForStatus("Second song  order 0/1");
    EXPECT_EQ(ExitStatus(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GT(seconds, 6.5) << "both songs played through";
    ExpectSaneTerminal();
}

TEST_F(RadplayLiveTest, QuietPlaysWithoutTheStatusLine) {
    Start("-q " + EmbeddedModule());
    ASSERT_TRUE(WaitFor(
        [&] { return fs::exists(dir_ / "device.raw") && fs::file_size(dir_ / "device.raw") > 96000; }));
    EXPECT_EQ(Screen().find("order"), std::string::npos) << Screen();
    Send("Right");
    Send("q");
    EXPECT_EQ(ExitStatus(), 0);
    ExpectSaneTerminal();
}

class RadplayLiveSignalTest : public RadplayLiveTest, public ::testing::WithParamInterface<int> {};

// A stray signal ends live play the orderly way, the terminal restored.
TEST_P(RadplayLiveSignalTest, EndsThePlayWithStatus0) {
    Start(EmbeddedModule());
    ASSERT_TRUE(WaitForStatus("order 0/13"));
    ASSERT_EQ(kill(Pid(), GetParam()), 0);
    EXPECT_EQ(ExitStatus(), 0);
    ExpectSaneTerminal();
    EXPECT_EQ(Screen().find("order 0/13"), std::string::npos) << "the status line is cleared";
}

INSTANTIATE_TEST_SUITE_P(Signals, RadplayLiveSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// Ctrl-Z: the terminal as it was while radplay stands; raw keys again when
// it goes on.
TEST_F(RadplayLiveTest, AStopGivesTheTerminalBack) {
    Start(EmbeddedModule());
    ASSERT_TRUE(WaitForStatus("order 0/13"));
    EXPECT_NE(PaneModes().find("-icanon"), std::string::npos);
    Send("C-z");
    EXPECT_TRUE(WaitFor([&] { return PaneModes().find("-icanon") == std::string::npos; }, 5000))
        << PaneModes();
    // The whole process group stopped (the pane's shell too): continue it.
    Shell("kill -CONT -$(ps -o pgid= -p " + std::to_string(Pid()) + " | tr -d ' ')");
    EXPECT_TRUE(WaitFor([&] { return PaneModes().find("-icanon") != std::string::npos; }, 5000));
    Send("Right");
    WaitForStatus("order 1/13");
    Send("q");
    EXPECT_EQ(ExitStatus(), 0);
    ExpectSaneTerminal();
}

}  // namespace
}  // namespace playertest
