// vrkapp: the program on the emulated PC, in a window, in the terminal or
// headless.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontends/recorder.h"
#include "frontends/terminal/frontend.h"
#include "frontends/terminal/tty.h"
#include "frontends/window.h"
#include "frontends/window_front_end.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/shell.h"

namespace {

constexpr const char* kUsage =
    "usage: vrkapp                      run the program in a window (in the terminal\n"
    "                                   where no display can be opened)\n"
    "       vrkapp --terminal           run the program in the terminal\n"
    "       vrkapp --headless --keys KEYFILE [--screens DIR] [--fm-log FILE]\n"
    "              [--key-delay MS] [--wav FILE [--rate HZ]] [--frames DIR]\n"
    "              [--report]\n"
    "\n"
    "  --headless       run without a window, as fast as the host allows\n"
    "  --keys KEYFILE   the keyboard as DOS delivers it: one byte per key, an\n"
    "                   extended key as 00h and its scan code; when the keys run\n"
    "                   out while the program waits for one, the run ends;\n"
    "                   at most 1 MiB (1,048,576 bytes)\n"
    "  --screens DIR    at each keyboard service call write DIR/NNNN.bin (text\n"
    "                   rows 0-49), DIR/NNNN.txt (display state), DIR/NNNN.png\n"
    "  --fm-log FILE    every FM register write as a line 'T RR VV'\n"
    "  --key-delay MS   virtual milliseconds before each keystroke (default 0)\n"
    "  --wav FILE       record the run's sound as 16-bit PCM WAV\n"
    "  --rate HZ        sample rate of the recording (default 49716)\n"
    "  --frames DIR     every displayed frame whose picture changed, as\n"
    "                   DIR/frame-NNNNNN.png (to look at the scroll and fade)\n"
    "  --report         say on standard error where vRK-new.app was written,\n"
    "                   or why it was not (a window run always says it)\n"
    "  --help, -h       this text\n"
    "  --version        the version\n"
    "\n"
    "In the window: any key leaves the title, Up/Down (or H/P) and Enter choose\n"
    "a position, each answer ends with Enter; Alt+Enter toggles full screen;\n"
    "closing the window, Ctrl-C or SIGTERM end the run. The answers go to\n"
    "vRK-new.app in the current directory.\n"
    "\n"
    "Environment: VRK_PRESENT_LOG=FILE logs each frame the window shows as a\n"
    "line 'FRAME START PRESET DACSUM' (the adapter's frame number, display start,\n"
    "preset row scan and the sum of its colour registers).\n";

struct Options {
    bool headless = false;
    bool terminal = false;
    std::string keys;
    std::string screens;
    std::string fmLog;
    std::string wav;
    std::string frames;
    uint32_t keyDelayMs = 0;
    uint32_t rate = 0;
    bool report = false;
};

// The most key bytes a key file may hold; a longer one (or an endless
// device) is refused rather than read without bound.
constexpr size_t kMaxKeyBytes = 1 << 20;

[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "vrkapp: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

uint32_t ParseNumber(const char* option, const char* text, uint32_t max) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || value > max) UsageError(std::string("bad value for ") + option + ": " + text);
    return static_cast<uint32_t>(value);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("vrkapp %s\n", VRK_VERSION);
            std::exit(0);
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--terminal") {
            options.terminal = true;
        } else if (arg == "--keys") {
            options.keys = value();
        } else if (arg == "--screens") {
            options.screens = value();
        } else if (arg == "--fm-log") {
            options.fmLog = value();
        } else if (arg == "--wav") {
            options.wav = value();
        } else if (arg == "--report") {
            options.report = true;
        } else if (arg == "--frames") {
            options.frames = value();
        } else if (arg == "--key-delay") {
            options.keyDelayMs = ParseNumber("--key-delay", value(), 3600000);
        } else if (arg == "--rate") {
            options.rate = ParseNumber("--rate", value(), 384000);
            if (options.rate < 4000) UsageError("--rate must be at least 4000");
        } else {
            UsageError("unknown argument: " + arg);
        }
    }
    if (options.headless && options.keys.empty()) UsageError("--headless needs --keys KEYFILE");
    if (options.headless && options.terminal) UsageError("--terminal and --headless exclude each other");
    if (!options.headless && (!options.keys.empty() || !options.screens.empty() || !options.fmLog.empty() ||
                              !options.wav.empty() || !options.frames.empty() || options.keyDelayMs ||
                              options.rate || options.report))
        UsageError("--keys, --screens, --fm-log, --key-delay, --wav, --rate, --frames and --report go with "
                   "--headless");
    return options;
}

// Set by a signal at any time, also before the machine is reset.
volatile sig_atomic_t signalled = 0;

void OnSignal(int) {
    signalled = 1;
    pc::RequestBreak();
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal went away) end the run the
// orderly way. A read under way is broken off, not resumed. Writing to a
// terminal or pipe that is gone only fails.
void CatchSignals() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The whole key file, at most kMaxKeyBytes; on failure a one-line message.
bool ReadKeyFile(const std::string& path, std::vector<uint8_t>* keys, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EINTR && signalled) {  // a FIFO no one writes to yet
        keys->clear();
        return true;
    }
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot read " + path + ": it is a directory";
        close(fd);
        return false;
    }
    keys->assign(kMaxKeyBytes + 1, 0);
    size_t count = 0;
    while (count <= kMaxKeyBytes) {
        ssize_t n = read(fd, keys->data() + count, keys->size() - count);
        if (n < 0 && errno == EINTR) {
            if (signalled) break;  // the run is to end: it ends at its first key
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        count += static_cast<size_t>(n);
    }
    close(fd);
    if (count > kMaxKeyBytes) {
        *error = path + " holds more than " + std::to_string(kMaxKeyBytes) + " bytes of keys";
        return false;
    }
    keys->resize(count);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    CatchSignals();

    pc::MachineOptions machineOptions;
    machineOptions.keyDelayMs = options.keyDelayMs;
    machineOptions.realTime = !options.headless;

    std::string error;
    if (options.headless) {
        std::vector<uint8_t> keys;
        if (!ReadKeyFile(options.keys, &keys, &error)) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 2;
        }
        static frontend::Recorder recorder;
        if (!recorder.Start(options.screens, options.fmLog, options.wav, options.rate, &error) ||
            (!options.frames.empty() && !recorder.RecordFrames(options.frames, &error))) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 2;
        }
        recorder.ReportFile(options.report);
        pc::MachineReset(machineOptions);
        pc::KeyboardLoadScript(keys.data(), keys.size());
        pc::SetFrontEnd(&recorder);
        if (signalled) pc::RequestBreak();  // a signal that came before the reset
        return recorder.Finish(pc::Run(RunProgram));
    }
    bool terminal = options.terminal;
    if (!terminal && !frontend::WindowOpen(&error)) {
        if (!term::TerminalAvailable()) {
            std::fprintf(stderr,
                         "vrkapp: no display to open a window on (%s); run headless instead: "
                         "vrkapp --headless --keys KEYFILE\n",
                         error.c_str());
            return 1;
        }
        terminal = true;
    }
    if (terminal && !term::TerminalAvailable()) {
        std::fprintf(stderr, "vrkapp: --terminal needs a terminal on standard input and output\n");
        return 1;
    }
    if (terminal) {
        static term::TerminalFrontEnd frontEnd;
        pc::MachineReset(machineOptions);
        if (!frontEnd.Open(&error)) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 1;
        }
        if (signalled) pc::RequestBreak();
        return frontEnd.Finish(pc::Run(RunProgram));
    }
    static frontend::WindowFrontEnd window;
    if (!window.Start()) std::fprintf(stderr, "vrkapp: no audio device; running silently\n");
    pc::MachineReset(machineOptions);
    pc::SetFrontEnd(&window);
    if (signalled) pc::RequestBreak();  // a signal that came before the reset
    return window.Finish(pc::Run(RunProgram));
}
