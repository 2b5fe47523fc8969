#include "frontends/terminal/tty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace term {
namespace {

// Alternate screen, hidden cursor, no autowrap, cleared.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
// Colours, autowrap, the terminal's own cursor style, the cursor, the
// normal screen.
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Tty {
    struct termios saved;
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t resized = 0;
    BreakCallback onBreak = nullptr;
    bool atExitSet = false;
    std::string held;
};

Tty tty;

void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Puts the terminal back; only async-signal-safe calls.
void Restore() {
    if (!tty.active) return;
    tty.active = 0;
    WriteAll(kRestoreSequence, sizeof kRestoreSequence - 1);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &tty.saved);
}

void OnCrash(int signal) {
    Restore();
    // The handler was installed to run once: the signal now kills as usual.
    raise(signal);
}

void OnBreak(int) {
    if (tty.onBreak) tty.onBreak();
}

void OnResize(int) { tty.resized = 1; }

void Install(int signal, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

bool TerminalAvailable() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool TerminalEnter(BreakCallback onBreak, std::string* error) {
    if (tty.active) return true;
    if (!TerminalAvailable()) {
        *error = "standard input and output are not a terminal";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &tty.saved) != 0) {
        *error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    struct termios raw = tty.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        *error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    tty.onBreak = onBreak;
    tty.active = 1;
    if (!tty.atExitSet) {
        std::atexit(TerminalLeave);
        tty.atExitSet = true;
    }
    for (int s : kCrashSignals) Install(s, OnCrash, SA_RESETHAND | SA_NODEFER);
    for (int s : kBreakSignals) Install(s, OnBreak, 0);
    Install(SIGWINCH, OnResize, 0);
    Install(SIGPIPE, SIG_IGN, 0);
    WriteAll(kEnterSequence, sizeof kEnterSequence - 1);
    return true;
}

void TerminalLeave() {
    if (!tty.active) return;
    Restore();
    if (!tty.held.empty()) {
        WriteAll(tty.held.data(), tty.held.size());
        tty.held.clear();
    }
}

bool TerminalActive() { return tty.active != 0; }

bool TerminalSize(int* columns, int* rows) {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

bool TerminalTakeResized() {
    if (!tty.resized) return false;
    tty.resized = 0;
    return true;
}

void TerminalWrite(const std::string& bytes) { WriteAll(bytes.data(), bytes.size()); }

long TerminalRead(uint8_t* buffer, size_t size, int timeoutMs) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&fd, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (!(fd.revents & POLLIN)) return -1;  // hung up or broken
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return n == 0 ? -1 : n;
}

void TerminalHoldConsole(const char* text, size_t size) {
    if (tty.active) tty.held.append(text, size);
    else WriteAll(text, size);
}

const char* TerminalRestoreSequence() { return kRestoreSequence; }

}  // namespace term
