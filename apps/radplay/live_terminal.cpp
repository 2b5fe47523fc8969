// See live_terminal.h.
#include "apps/radplay/live_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "frontends/terminal/keys.h"

namespace radplay {

namespace {

// What the signal handlers need: plain data.
struct termios savedModes;
// A copy of savedModes with changes, kept so that OnContinue can set it again without working
// anything out.
struct termios rawModes;
// Handlers may portably touch only such a type. It also tells that savedModes holds real settings,
// so RestoreModes does nothing before Enter.
volatile std::sig_atomic_t rawActive = 0;
volatile std::sig_atomic_t continued = 0;
// atexit adds an entry at each call, so a second Enter must not register again.
bool exitHookSet = false;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void RestoreModes() {
    if (rawActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void RestoreAtExit() {
    RestoreModes();
    rawActive = 0;
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Flags stay 0, so calls that a signal interrupts are not restarted; WriteAll deals with that
    // itself.
    sigaction(signal, &action, nullptr);
}

// A crash: the terminal back, then the signal's own course.
void OnCrash(int signal) {
    RestoreModes();
    SetHandler(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one strikes on return and ends the
    // process with the default action.
    raise(signal);
}

// Ctrl-Z: the terminal back, stop; on continuing, raw keys again.
void OnStop(int) {
    const int saved = errno;
    RestoreModes();
    SetHandler(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    // Without this the raised signal would wait until the handler returned, by which time OnStop
    // would be installed again, and the process would never stop.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    SetHandler(SIGTSTP, OnStop);
    errno = saved;
}

void OnContinue(int) {
    const int saved = errno;
    // The raw modes come back here and not in OnStop, so it also works after a stop that can't be
    // caught.
    if (rawActive) tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
    continued = 1;
    errno = saved;
}

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        // A signal can interrupt a write, and a write can be partial; both go round again with
        // what is left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that went away: nothing to say
        p += n;
        left -= static_cast<size_t>(n);
    }
}

struct Decoded {
    std::deque<KeyPress> keys;
};

void Collect(void* context, const term::KeyEvent& event) {
    KeyPress press;
    if (event.isBreak) return;  // Ctrl-C comes as SIGINT
    // No character means a special key, and only the left and right arrows count.
    if (event.ascii == 0) {
        if (event.scan == 0x4B) press.key = LiveKey::kPrevious;
        if (event.scan == 0x4D) press.key = LiveKey::kNext;
    } else if (event.ascii == ' ') {
        press.key = LiveKey::kPause;
    } else if (event.ascii == 'q' || event.ascii == 'Q' || event.ascii == 0x1B) {
        press.key = LiveKey::kQuit;
    } else if (event.ascii == '?') {
        press.key = LiveKey::kHelp;
    } else if (event.ascii >= '1' && event.ascii <= '9') {
        press.key = LiveKey::kChannel;
        // '1' becomes 0, the bit number PlayLive flips in its mask.
        press.channel = static_cast<uint8_t>(event.ascii - '1');
    }
    if (press.key != LiveKey::kNone) static_cast<Decoded*>(context)->keys.push_back(press);
}

// The decoder and its queue live outside the class, so keys not yet taken carry over from one song
// to the next.
term::KeyDecoder decoder;
Decoded decoded;

}  // namespace

void LiveTerminal::Enter(bool status) {
    status_ = status && isatty(STDERR_FILENO);
    keys_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedModes) == 0;
    if (!keys_) return;
    rawModes = savedModes;
    // Keys come singly and unechoed. ISIG is left as it was, so Ctrl-C and Ctrl-Z can still arrive
    // as signals.
    rawModes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at 0 a read returns at once with what is there; the waiting is left to poll.
    rawModes.c_cc[VMIN] = 0;
    rawModes.c_cc[VTIME] = 0;
    if (!exitHookSet) {
        std::atexit(RestoreAtExit);
        exitHookSet = true;
    }
    for (int s : kCrashSignals) SetHandler(s, OnCrash);
    SetHandler(SIGTSTP, OnStop);
    SetHandler(SIGCONT, OnContinue);
    // Set before the modes change, and after the handlers are in place, so a crash in between
    // still restores the terminal.
    rawActive = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
}

// A second call finds keys_ false and changes nothing.
void LiveTerminal::Leave() {
    ClearStatus();
    if (!keys_) return;
    RestoreModes();
    rawActive = 0;
    for (int s : kCrashSignals) SetHandler(s, SIG_DFL);
    SetHandler(SIGTSTP, SIG_DFL);
    SetHandler(SIGCONT, SIG_DFL);
    keys_ = false;
}

KeyPress LiveTerminal::Next(int timeoutMs) {
    if (!keys_) return KeyPress();
    while (decoded.keys.empty()) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        // A lone Esc is told from an escape sequence by a short pause.
        const int wait = decoder.Pending() ? term::kEscTimeoutMs : timeoutMs;
        const int ready = poll(&in, 1, wait);
        // An interrupted poll ends here too and yields no key, which lets the caller look at its
        // signals.
        if (ready <= 0) {
            if (ready == 0 && decoder.Pending()) {
                decoder.Timeout(Collect, &decoded);
                // The timeout may have turned a lone Esc into a key, so the queue is tested again.
                continue;
            }
            break;
        }
        uint8_t bytes[64];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) break;
        decoder.Feed(bytes, static_cast<size_t>(n), Collect, &decoded);
        // Once input has come, only an unfinished sequence is waited for.
        timeoutMs = 0;
    }
    if (decoded.keys.empty()) return KeyPress();
    const KeyPress press = decoded.keys.front();
    decoded.keys.pop_front();
    return press;
}

int LiveTerminal::Width() const {
    struct winsize size;
    // Asked afresh each time, so a resized window is followed.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void LiveTerminal::ShowStatus(const std::string& line) {
    if (!status_) return;
    // One column short of the width: a full last column wraps on some
    // terminals.
    const size_t width = static_cast<size_t>(Width() > 1 ? Width() - 1 : 1);
    // The return goes to the line's start, and the closing sequence wipes what a longer status
    // left behind.
    WriteAll(STDERR_FILENO, "\r" + line.substr(0, width) + "\x1b[K");
    statusShown_ = true;
}

void LiveTerminal::ClearStatus() {
    if (!statusShown_) return;
    WriteAll(STDERR_FILENO, "\r\x1b[K");
    statusShown_ = false;
}

void LiveTerminal::Say(const std::string& text) {
    // The message takes the status's place; the next ShowStatus draws it again below.
    ClearStatus();
    WriteAll(STDERR_FILENO, text);
}

bool LiveTerminal::TakeContinued() {
    if (!continued) return false;
    // Cleared on reading, so one continue is reported once.
    continued = 0;
    return true;
}

}  // namespace radplay
