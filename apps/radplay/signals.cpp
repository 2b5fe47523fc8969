// See signals.h.
#include "apps/radplay/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace radplay {

namespace {

// Set in OnStop and read by the run through StopSignal and StopRequested. A handler may store to a
// volatile sig_atomic_t at any point of the run. Signal numbers are positive, so 0 can stand for
// none.
volatile std::sig_atomic_t stopSignal = 0;

constexpr int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// Keeps the first signal, so that the one reported as the cause does not change when more arrive.
void OnStop(int signal) {
    if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

// Goes upwards because open gives the lowest free number: when fd's turn comes, the lower ones are
// normally taken already.
void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one.
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // If a lower descriptor could not be opened before, open may return that number now,
            // with fd's access mode; it is given back.
            if (opened >= 0 && opened != fd) close(opened);
        }
    }
}

void InstallStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for keys or the device comes back at once. A
    // hangup that was ignored when the run began (nohup) stays ignored.
    for (int s : kStopSignals) {
        struct sigaction before;
        // With a null new action sigaction only reads the present one.
        if (s == SIGHUP && sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
}

int StopSignal() { return stopSignal; }

bool StopRequested() { return stopSignal != 0; }

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGALRM:
            return "SIGALRM";
        case SIGVTALRM:
            return "SIGVTALRM";
        case SIGPROF:
            return "SIGPROF";
        case SIGXCPU:
            return "SIGXCPU";
        default:
            return "a signal";
    }
}

}  // namespace radplay
