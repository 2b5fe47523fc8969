#include "frontends/terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/process_setup.h"

namespace term {
namespace {

// Alternate screen, no autowrap, hidden cursor, bracketed paste, cleared.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?2004h\x1b[0m\x1b[2J";
// Colours, autowrap, the terminal's own cursor style, the cursor, plain
// paste, the normal screen; the Linux console sets its cursor style its own
// way.
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?2004l\x1b[?1049l";
constexpr char kLinuxRestoreSequence[] = "\x1b[0m\x1b[?7h\x1b[?0c\x1b[?25h\x1b[?2004l\x1b[?1049l";

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

struct Tty {
    struct termios saved;
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t resized = 0;
    const char* restore = kRestoreSequence;
    int out = -1;      // the terminal, for the picture
    int held = -1;     // a file that takes standard error meanwhile
    int errors = -1;   // standard error as it was
    BreakCallback onBreak = nullptr;
    bool atExitSet = false;
};

Tty tty;

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Standard error, where it is the terminal, into a file of its own until
// Restore: messages of the host's libraries stay out of the picture.
void HoldErrors() {
    if (!isatty(STDERR_FILENO)) return;
    std::FILE* file = std::tmpfile();
    if (!file) return;
    int held = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    std::fclose(file);
    if (held < 0) return;
    int errors = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (errors < 0) {
        close(held);
        return;
    }
    std::fflush(stderr);
    dup2(held, STDERR_FILENO);
    tty.held = held;
    tty.errors = errors;
}

// Puts the terminal back, then what was held; only async-signal-safe calls.
void Restore() {
    if (!tty.active) return;
    tty.active = 0;
    WriteAll(tty.out, tty.restore, std::strlen(tty.restore));
    tcsetattr(tty.out, TCSAFLUSH, &tty.saved);
    if (tty.held < 0) return;
    dup2(tty.errors, STDERR_FILENO);
    close(tty.errors);
    tty.errors = -1;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(tty.held, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
        at += n;
    }
    close(tty.held);
    tty.held = -1;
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
    if (tty.out < 0) tty.out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (tty.out < 0) {
        *error = std::string("cannot use the terminal: ") + std::strerror(errno);
        return false;
    }
    struct termios raw = tty.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // At once, keeping what was typed before: it is the program's first keys.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        *error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    const char* term = std::getenv("TERM");
    tty.restore = term && std::strncmp(term, "linux", 5) == 0 ? kLinuxRestoreSequence : kRestoreSequence;
    tty.onBreak = onBreak;
    tty.active = 1;
    if (!tty.atExitSet) {
        std::atexit(TerminalLeave);
        tty.atExitSet = true;
    }
    for (int s : kCrashSignals) Install(s, OnCrash, SA_RESETHAND | SA_NODEFER);
    frontend::CatchStopSignals(OnBreak);
    Install(SIGWINCH, OnResize, 0);
    WriteAll(tty.out, kEnterSequence, sizeof kEnterSequence - 1);
    HoldErrors();
    return true;
}

void TerminalLeave() {
    if (!tty.active) return;
    std::fflush(stderr);
    Restore();
}

bool TerminalActive() { return tty.active != 0; }

bool TerminalSize(int* columns, int* rows) {
    struct winsize size;
    int fd = tty.out >= 0 ? tty.out : STDOUT_FILENO;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

bool TerminalTakeResized() {
    if (!tty.resized) return false;
    tty.resized = 0;
    return true;
}

void TerminalWrite(const std::string& bytes) {
    if (tty.active) WriteAll(tty.out, bytes.data(), bytes.size());
}

long TerminalRead(uint8_t* buffer, size_t size, int64_t timeoutNs) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    struct timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    int ready = ppoll(&fd, 1, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (!(fd.revents & POLLIN)) return -1;  // hung up or broken
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return n == 0 ? -1 : n;
}

const char* TerminalRestoreSequence() { return tty.restore; }

}  // namespace term
