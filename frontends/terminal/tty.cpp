#include "frontends/terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/process_setup.h"

namespace term {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Signals that end a process by default and mean neither a crash nor a
// stop request.
constexpr int kOtherEndingSignals[] = {SIGSTKFLT, SIGPWR, SIGIO};
// The longest a write to the terminal waits, in the paths that put it back.
constexpr int kWriteWaitMs = 2000;

struct Tty {
    struct termios saved;
    struct termios raw;
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t stopRequested = 0;
    volatile sig_atomic_t continued = 0;
    char enter[512] = {};
    char restore[512] = {};
    int out = -1;     // the terminal, for the picture: its own open file, not blocking
    int held = -1;    // a file that takes standard error meanwhile
    int errors = -1;  // standard error as it was
    BreakCallback onBreak = nullptr;
    bool atExitSet = false;
};

Tty tty;

int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes all of data, waiting for the terminal where it takes no more, up
// to kWriteWaitMs in all; only async-signal-safe calls.
void WriteAll(int fd, const char* data, size_t size) {
    int64_t until = NowMs() + kWriteWaitMs;
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            int64_t left = until - NowMs();
            if (left <= 0) return;
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left));
            continue;
        }
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Standard error, where it is the terminal, into a file of its own until
// Restore: messages of the host's libraries stay out of the picture.
void HoldErrors() {
    if (tty.held >= 0 || !isatty(STDERR_FILENO)) return;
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
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &tty.saved);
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
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(STDERR_FILENO, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
        at += n;
    }
    close(tty.held);
    tty.held = -1;
}

// Raw mode and the terminal's own modes, again.
void Apply() {
    tcsetattr(STDIN_FILENO, TCSANOW, &tty.raw);
    WriteAll(tty.out, tty.enter, std::strlen(tty.enter));
}

void OnFatal(int signal) {
    Restore();
    // The handler was installed to run once: the signal now kills as usual.
    raise(signal);
}

void OnBreak(int) {
    if (tty.onBreak) tty.onBreak();
}

void OnStop(int) { tty.stopRequested = 1; }
void OnContinue(int) { tty.continued = 1; }

void Install(int signal, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Installs handler where the signal still has its default.
void InstallWhereDefault(int signal, void (*handler)(int), int flags) {
    struct sigaction now;
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
    Install(signal, handler, flags);
}

void Append(char* buffer, size_t size, const std::string& text) {
    size_t length = std::strlen(buffer);
    if (length + text.size() < size) std::memcpy(buffer + length, text.c_str(), text.size() + 1);
}

// The terminal, opened anew: a file of its own, so that writing without
// waiting leaves the shell's standard output as it was.
int OpenOutput() {
    const char* name = ttyname(STDOUT_FILENO);
    int fd = name ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0 && isatty(fd)) return fd;
    if (fd >= 0) close(fd);
    return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

bool TerminalAvailable() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool TerminalEnter(const Codes& codes, BreakCallback onBreak, std::string* error) {
    if (tty.active) return true;
    if (!TerminalAvailable()) {
        *error = "standard input and output are not a terminal";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &tty.saved) != 0) {
        *error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    if (tty.out < 0) tty.out = OpenOutput();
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
    tty.raw = raw;
    // At once, keeping what was typed before: it is the program's first keys.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        *error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    tty.enter[0] = tty.restore[0] = '\0';
    for (const std::string* part : {&codes.enterScreen, &codes.keypadOn, &codes.wrapOff, &codes.hideCursor,
                                    &codes.pasteOn, &codes.lineDrawingEnable, &codes.sgr0, &codes.clear})
        Append(tty.enter, sizeof tty.enter, *part);
    Append(tty.restore, sizeof tty.restore, TerminalRestoreSequence(codes));
    tty.onBreak = onBreak;
    tty.active = 1;
    if (!tty.atExitSet) {
        std::atexit(TerminalLeave);
        tty.atExitSet = true;
    }
    for (int s : kCrashSignals) Install(s, OnFatal, SA_RESETHAND | SA_NODEFER);
    for (int s : kOtherEndingSignals) InstallWhereDefault(s, OnFatal, SA_RESETHAND | SA_NODEFER);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) InstallWhereDefault(s, OnFatal, SA_RESETHAND | SA_NODEFER);
    frontend::CatchStopSignals(OnBreak);
    Install(SIGTSTP, OnStop, 0);
    Install(SIGCONT, OnContinue, 0);
    WriteAll(tty.out, tty.enter, std::strlen(tty.enter));
    HoldErrors();
    return true;
}

void TerminalLeave() {
    if (!tty.active) return;
    std::fflush(stderr);
    Restore();
}

bool TerminalActive() { return tty.active != 0; }

bool TerminalTakeStopRequest() {
    if (!tty.stopRequested) return false;
    tty.stopRequested = 0;
    return true;
}

void TerminalStop() {
    if (!tty.active) return;
    TerminalLeave();
    Install(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued: the terminal as the shell left it is what is put back next.
    Install(SIGTSTP, OnStop, 0);
    tcgetattr(STDIN_FILENO, &tty.saved);
    tty.active = 1;
    Apply();
    HoldErrors();
}

bool TerminalTakeContinued() {
    if (!tty.continued) return false;
    tty.continued = 0;
    if (tty.active) Apply();
    return true;
}

bool TerminalSize(int* columns, int* rows) {
    struct winsize size;
    int fd = tty.out >= 0 ? tty.out : STDOUT_FILENO;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

long TerminalWriteSome(const char* data, size_t size) {
    if (!tty.active) return -1;
    for (;;) {
        ssize_t n = write(tty.out, data, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

void TerminalWrite(const std::string& bytes) {
    if (tty.active) WriteAll(tty.out, bytes.data(), bytes.size());
}

long TerminalRead(uint8_t* buffer, size_t size, int64_t timeoutNs, bool forWrite, bool* writable) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {tty.out, POLLOUT, 0}};
    struct timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000),
                               static_cast<long>(timeoutNs % 1000000000)};
    if (writable) *writable = false;
    int ready = ppoll(fds, forWrite && tty.out >= 0 ? 2 : 1, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (forWrite && writable && (fds[1].revents & POLLOUT)) *writable = true;
    if (fds[0].revents == 0) return 0;
    if (!(fds[0].revents & POLLIN)) return -1;  // hung up or broken
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    return n == 0 ? -1 : n;
}

std::string TerminalRestoreSequence(const Codes& codes) {
    std::string restore;
    // A sequence the picture was in the middle of is cancelled first.
    if (codes.cup.compare(0, 2, "\x1b[") == 0) restore += "\x18";
    for (const std::string* part :
         {&codes.sgr0, &codes.lineDrawingOff, &codes.wrapOn, &codes.resetCursorShape, &codes.showCursor,
          &codes.pasteOff, &codes.keypadOff})
        restore += *part;
    // Without an alternate screen the picture is cleared away.
    restore += codes.leaveScreen.empty() ? codes.clear : codes.leaveScreen;
    return restore;
}

}  // namespace term
