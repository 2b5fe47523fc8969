// vrkapp: the program on the emulated PC, in a window, in the terminal or
// headless.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frontends/process_setup.h"
#include "frontends/recorder.h"
#include "frontends/terminal/frontend.h"
#include "frontends/terminal/tty.h"
#include "frontends/window.h"
#include "frontends/window_front_end.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/shell.h"

namespace {

// The limit of 1 MiB is spelled out here in figures, and the number ranges and the options that go
// together are enforced in ParseOptions, so a change to either side has to be carried over to this
// text by hand.
constexpr const char* kUsage =
    "usage: vrkapp                      run the program in a window (in the terminal\n"
    "                                   where no display can be opened)\n"
    "       vrkapp --terminal           run the program in the terminal\n"
    "       vrkapp --headless --keys KEYFILE [--screens DIR] [--fm-log FILE]\n"
    "              [--key-delay MS] [--wav FILE [--rate HZ]] [--frames DIR]\n"
    "              [--report]\n"
    "\n"
    "  --terminal       run in the terminal, also where a window could be opened\n"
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
    "Any key leaves the title, Up/Down (or H/P) and Enter choose a position,\n"
    "each answer ends with Enter; the answers go to vRK-new.app in the current\n"
    "directory. In the window Ctrl+Shift+V or Shift+Insert pastes the clipboard,\n"
    "the middle button the selection, Alt+Enter toggles full screen.\n"
    "\n"
    "The run ends the orderly way on closing the window, Ctrl-C or a stop signal\n"
    "(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,\n"
    "SIGPROF, SIGXCPU): status 0, an unfinished application not written. Status 1:\n"
    "neither a window nor a terminal can be had, the terminal cannot be taken\n"
    "over, a recording fails, or memory runs out; status 2: a usage error, or a\n"
    "key file or recording that cannot be used.\n"
    "\n"
    "Environment: VRK_PRESENT_LOG=FILE logs each frame the window shows as a\n"
    "line 'FRAME START PRESET DACSUM' (the adapter's frame number, display start,\n"
    "preset row scan and the sum of its colour registers). More in vrkapp(1).\n";

// An empty string, a zero or false stands for an option that was not given. ParseOptions relies on
// that to tell which headless options were used, and main to tell whether frames are wanted.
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

// One line, and status 2.
[[noreturn]] void UsageError(const std::string& message) {
    // It exits instead of returning, so callers go on without checking a result: past the call,
    // the value they tested is known to be good.
    std::fprintf(stderr, "vrkapp: %s (vrkapp --help shows the usage)\n", message.c_str());
    std::exit(2);
}

// A whole number from min to max in decimal digits alone: no sign, no
// blanks, nothing after it.
uint32_t ParseNumber(const char* option, const char* text, uint32_t min, uint32_t max, const char* unit) {
    // The sum is held in 64 bits and stops growing once it is past max, so a long row of digits
    // cannot wrap round into the range. With max 384000, "3840000" reaches 384000, then 3840000,
    // and is refused; further digits would leave it there.
    uint64_t value = 0;
    // An empty text has no digits to fail on in the loop, so it is ruled out here; otherwise it
    // would pass as 0 where min is 0, as for --key-delay.
    bool whole = *text != '\0';
    for (const char* p = text; *p && whole; ++p) {
        whole = *p >= '0' && *p <= '9';
        if (value <= max) value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (!whole || value < min || value > max)
        UsageError(std::string(option) + " takes a whole number of " + unit + " from " + std::to_string(min) +
                   " to " + std::to_string(max) + ", not \"" + text + "\"");
    return static_cast<uint32_t>(value);
}

// The arguments are taken from left to right, and a repeated option overwrites the earlier value.
// Rules about combinations wait until after the loop, so the order of the options does not matter
// to them. Whatever returns from here has passed every check; errors, --help and --version end the
// process instead.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Taking the value moves i on, so the loop does not look at it again as an option. It is
        // taken whatever it looks like: in "--keys --report" the key file is named "--report".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) UsageError(arg + " needs a value");
            return argv[++i];
        };
        // An empty name has to be refused here, because in Options it would read as the option not
        // being given and be silently ignored.
        auto path = [&]() -> const char* {
            const char* name = value();
            if (!*name) UsageError(arg + " needs a name, not an empty one");
            return name;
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
            options.keys = path();
        } else if (arg == "--screens") {
            options.screens = path();
        } else if (arg == "--fm-log") {
            options.fmLog = path();
        } else if (arg == "--wav") {
            options.wav = path();
        } else if (arg == "--report") {
            options.report = true;
        } else if (arg == "--frames") {
            options.frames = path();
        } else if (arg == "--key-delay") {
            options.keyDelayMs = ParseNumber("--key-delay", value(), 0, 3600000, "milliseconds");
        } else if (arg == "--rate") {
            options.rate = ParseNumber("--rate", value(), 4000, 384000, "hertz");
        } else {
            UsageError("unknown argument: " + arg);
        }
    }
    // Without a window or terminal the key file is the run's keyboard, so a headless run cannot do
    // without one.
    if (options.headless && options.keys.empty()) UsageError("--headless needs --keys KEYFILE");
    if (options.headless && options.terminal) UsageError("--terminal and --headless exclude each other");
    if (!options.headless && (!options.keys.empty() || !options.screens.empty() || !options.fmLog.empty() ||
                              !options.wav.empty() || !options.frames.empty() || options.keyDelayMs ||
                              options.rate || options.report))
        UsageError(
            "--keys, --screens, --fm-log, --key-delay, --wav, --rate, --frames and --report go with "
            "--headless");
    return options;
}

// Every stop signal (frontends/process_setup.h) ends the run the orderly
// way, as a break. A read under way is broken off, not resumed. One that
// comes before the machine is reset is seen by frontend::StopSignal.
void OnSignal(int) { pc::RequestBreak(); }

// Unlike the break OnSignal requests, this can be asked before the machine exists, which
// ReadKeyFile does while it waits for keys.
bool Signalled() { return frontend::StopSignal() != 0; }

// The whole key file, at most kMaxKeyBytes; on failure a one-line message.
bool ReadKeyFile(const std::string& path, std::vector<uint8_t>* keys, std::string* error) {
    // Opening a FIFO for reading blocks until someone opens it for writing. A stop signal breaks
    // that wait off with EINTR, which the next test picks up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // This counts as success with no keys, not as a failure: main then goes on to the reset,
    // requests the break again and ends with the run's own status rather than 2.
    if (fd < 0 && errno == EINTR && Signalled()) {  // a FIFO no one writes to yet
        keys->clear();
        return true;
    }
    struct stat info;
    // When open failed, fstat is not reached, so errno still belongs to the open. The message is
    // built before close, which could change errno.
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
    // One byte more than allowed is asked for, to tell a full file from one that is too long:
    // 1,048,576 bytes leave count at the limit and the next read finds the end, while 1,048,577
    // push it past and the file is refused.
    keys->assign(kMaxKeyBytes + 1, 0);
    size_t count = 0;
    while (count <= kMaxKeyBytes) {
        ssize_t n = read(fd, keys->data() + count, keys->size() - count);
        if (n < 0 && errno == EINTR) {
            // The keys read so far are kept and returned as a success, so the stop goes through
            // the machine like any other.
            if (Signalled()) break;  // the run is to end: it ends at its first key
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        // A pipe or terminal may hand over fewer bytes than asked for, so the loop goes on until
        // read returns 0 or the limit is passed.
        count += static_cast<size_t>(n);
    }
    close(fd);
    if (count > kMaxKeyBytes) {
        *error = path + " holds more than " + std::to_string(kMaxKeyBytes) + " bytes of keys";
        return false;
    }
    // The zeros left from the assign must go: a 00h byte in the script is the first half of an
    // extended key.
    keys->resize(count);
    return true;
}

}  // namespace

// Out of memory anywhere in the run: one line and status 1.
int main(int argc, char** argv) try {
    frontend::OpenStandardDescriptors();
    // The handler is in place before the key file is opened, since that may already wait for a
    // writer and must be open to interruption.
    frontend::CatchStopSignals(OnSignal);
    Options options = ParseOptions(argc, argv);

    pc::MachineOptions machineOptions;
    machineOptions.keyDelayMs = options.keyDelayMs;
    // A headless run is not tied to the wall clock; the window and the terminal run in real time.
    machineOptions.realTime = !options.headless;

    std::string error;
    if (options.headless) {
        // The keys live in this block until Run has returned, so the pointer given to
        // KeyboardLoadScript stays valid for the whole run.
        std::vector<uint8_t> keys;
        if (!ReadKeyFile(options.keys, &keys, &error)) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 2;
        }
        // A static object outlives the run and main itself, so the pointer given to SetFrontEnd
        // does not dangle.
        static frontend::Recorder recorder;
        // The recordings are set up before the machine is reset, so one that cannot be used ends
        // with status 2 before the program has run at all. RecordFrames is tried only when Start
        // succeeded and a directory was named.
        if (!recorder.Start(options.screens, options.fmLog, options.wav, options.rate, &error) ||
            (!options.frames.empty() && !recorder.RecordFrames(options.frames, &error))) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 2;
        }
        recorder.ReportFile(options.report);
        pc::MachineReset(machineOptions);
        pc::KeyboardLoadScript(keys.data(), keys.size());
        pc::SetFrontEnd(&recorder);
        // The test has to follow the reset. A signal that comes after the reset reaches the
        // machine through OnSignal, an earlier one is found here, and so none falls between the
        // two.
        if (Signalled()) pc::RequestBreak();  // a signal that came before the reset
        // Run returns when the program has ended or was broken off; Finish turns its result into
        // the exit status.
        return recorder.Finish(pc::Run(RunProgram));
    }
    bool terminal = options.terminal;
    // With --terminal no window is tried. Otherwise a failed attempt leaves its reason in error,
    // which is printed only when there is no terminal to fall back on.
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
    // Only an explicit --terminal can fail here, as the fallback above has already made the same
    // test.
    if (terminal && !term::TerminalAvailable()) {
        std::fprintf(stderr, "vrkapp: --terminal needs a terminal on standard input and output\n");
        return 1;
    }
    if (terminal) {
        static term::TerminalFrontEnd frontEnd;
        // The machine is reset before Open takes the terminal over; if that fails, the program has
        // not started and the status is 1.
        pc::MachineReset(machineOptions);
        if (!frontEnd.Open(&error)) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            return 1;
        }
        if (Signalled()) pc::RequestBreak();  // a signal that came before the reset
        return frontEnd.Finish(pc::Run(RunProgram));
    }
    static frontend::WindowFrontEnd window;
    // A failed Start costs only the sound, so the run goes on after the message.
    if (!window.Start()) std::fprintf(stderr, "vrkapp: no audio device; running silently\n");
    pc::MachineReset(machineOptions);
    pc::SetFrontEnd(&window);
    if (Signalled()) pc::RequestBreak();  // a signal that came before the reset
    return window.Finish(pc::Run(RunProgram));
} catch (const std::bad_alloc&) {
    // The message is a constant, so no string has to be built when memory has just run out.
    std::fputs("vrkapp: out of memory\n", stderr);
    return 1;
}
