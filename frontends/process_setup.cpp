#include "frontends/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace frontend {

const int kStopSignals[kStopSignalCount] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

namespace {

const char* const kStopSignalNames[kStopSignalCount] = {"SIGINT",  "SIGTERM", "SIGHUP",  "SIGQUIT",
                                                        "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
                                                        "SIGPROF", "SIGXCPU"};

volatile sig_atomic_t firstStop = 0;
std::atomic<void (*)(int)> stopHandler{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "the handler is read in a signal handler");

void OnStop(int signal) {
    if (firstStop == 0) firstStop = signal;
    if (void (*handler)(int) = stopHandler.load()) handler(signal);
}

}  // namespace

void OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void CatchStopSignals(void (*handler)(int)) {
    // Seen at the first call, before any handler of the process's own.
    static const bool hangupIgnored = [] {
        struct sigaction before;
        return sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
    }();
    // A closed pipe or a full file is an error of the write that met it,
    // never an end of the process: ignored before any stop can come in.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
    stopHandler.store(handler);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kStopSignals) {
        if (signal != SIGHUP || !hangupIgnored) sigaction(signal, &action, nullptr);
    }
    // A mask inherited from the parent would hold them back.
    sigprocmask(SIG_UNBLOCK, &action.sa_mask, nullptr);
}

int StopSignal() { return firstStop; }

const char* StopSignalName(int signal) {
    for (int i = 0; i < kStopSignalCount; ++i) {
        if (kStopSignals[i] == signal) return kStopSignalNames[i];
    }
    return "a signal";
}

}  // namespace frontend
