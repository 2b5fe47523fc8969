// The terminal front end on a slow link: the program on a pseudo-terminal
// whose reader takes 960 bytes a second (9600 baud) and answers status
// requests as a terminal does. The whole application is typed while the
// first picture is still on its way; the last Enter writes the file and
// starts the fade, and the fade and the end of the run must reach the
// terminal within 5 s in every colour mode.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/host_support.h"

namespace fs = std::filesystem;

namespace {

using hosttest::ReadFile;
using hosttest::WriteFile;

// The Coder's application: 18 common fields and 7 questions.
std::string CoderKeys() {
    std::string keys = "x";
    keys += std::string("\0\x50", 2);
    keys += "\r";
    for (int i = 1; i <= 25; ++i) keys += "f" + std::to_string(i) + "\r";
    return keys;
}

// The same as the terminal sends it.
std::string TerminalKeys() {
    std::string keys = "x\x1b[B\r";
    for (int i = 1; i <= 25; ++i) keys += "f" + std::to_string(i) + "\r";
    return keys;
}

struct ColourCase {
    const char* name;
    const char* term;
    const char* colorterm;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class SlowLink : public ::testing::TestWithParam<ColourCase> {};

TEST_P(SlowLink, TheFadeAndTheEndArriveWithinFiveSecondsAndNoKeyIsLost) {
    fs::path dir =
        fs::temp_directory_path() / ("vrkapp-link-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::remove_all(dir);
    fs::create_directories(dir / "headless");
    fs::create_directories(dir / "term");
    WriteFile(dir / "headless" / "keys", CoderKeys());
    std::string command = "cd '" + (dir / "headless").string() +
                          "' && '" VRK_BINARY_DIR "/vrkapp' --headless --keys keys >out.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir((dir / "term").c_str()) != 0) _exit(120);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("TERM", GetParam().term, 1);
        if (GetParam().colorterm) setenv("COLORTERM", GetParam().colorterm, 1);
        else unsetenv("COLORTERM");
        execl(VRK_BINARY_DIR "/vrkapp", "vrkapp", "--terminal", static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    std::string received;
    size_t scanned = 0;
    bool typed = false, lastSent = false, restored = false;
    Clock::time_point lastEnter, restoredAt;
    int status = -1;
    unsigned steps = 0;
    // 960 bytes a second, taken in steps of 10 ms.
    while (Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // 9.6 bytes a step: a tenth byte in three steps of five.
        char buffer[10];
        size_t allowed = ++steps % 5 < 3 ? 10 : 9;
        ssize_t n = read(master, buffer, allowed);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        // A terminal answers each status request.
        for (size_t at; (at = received.find("\x1b[5n", scanned)) != std::string::npos;) {
            ASSERT_EQ(write(master, "\x1b[0n", 4), 4);
            scanned = at + 4;
        }
        if (received.size() > 3) scanned = std::max(scanned, received.size() - 3);
        auto now = Clock::now();
        if (!typed && now - start > std::chrono::milliseconds(500)) {
            // While the first picture is on its way: all but the last Enter.
            std::string keys = TerminalKeys();
            keys.pop_back();
            ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
            typed = true;
        }
        if (typed && !lastSent && now - start > std::chrono::seconds(15)) {
            ASSERT_EQ(write(master, "\r", 1), 1);
            lastSent = true;
            lastEnter = now;
        }
        if (lastSent && !restored && received.find("\x1b[?1049l") != std::string::npos) {
            restored = true;
            restoredAt = now;
        }
        if (restored && waitpid(pid, &status, WNOHANG) == pid) break;
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    ASSERT_TRUE(restored) << "the terminal was not restored";
    double seconds = std::chrono::duration<double>(restoredAt - lastEnter).count();
    std::printf("%s: from the last Enter to the terminal restored %.2f s, %zu bytes in all\n",
                GetParam().name, seconds, received.size());
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string file = ReadFile(dir / "term" / "vRK-new.app");
    EXPECT_FALSE(file.empty()) << "no key may be lost";
    EXPECT_TRUE(file == ReadFile(dir / "headless" / "vRK-new.app")) << "the application file differs";
    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Colours, SlowLink,
                         ::testing::Values(ColourCase{"TrueColour", "xterm-256color", "truecolor"},
                                           ColourCase{"Colours256", "xterm-256color", nullptr},
                                           ColourCase{"Colours16", "xterm-16color", nullptr},
                                           ColourCase{"Colours8", "screen", nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
