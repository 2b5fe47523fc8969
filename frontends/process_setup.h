// What a tool does first thing in main, before any library opens a file or
// a connection: standard descriptors that are there, and the signals that
// end a run the orderly way. One rule for every tool and front end.
#pragma once

namespace frontend {

// Opens each of standard input, output and error that is closed on
// /dev/null. A descriptor left closed would be handed to the next file a
// library opens (the display connection, a recording), and what the tool
// prints there would land in it.
void OpenStandardDescriptors();

// The signals that end a run the orderly way, as SIGTERM does: the default
// of each ends the process, and none means a crash.
constexpr int kStopSignalCount = 10;
extern const int kStopSignals[kStopSignalCount];

// Catches each stop signal, also one the parent blocked or ignored, but for
// a SIGHUP that was ignored when the process started (as nohup leaves it):
// that one stays ignored. A caught signal is kept for StopSignal, then
// handler (where there is one) is called with it; a system call it
// interrupts fails with EINTR rather than going on. Ignores SIGPIPE and
// SIGXFSZ, so that a write to a pipe that is gone, or beyond the file-size
// limit, fails with EPIPE or EFBIG and the writer takes its own failure
// path. handler must be async-signal-safe. A later call (a front end that
// takes the signals over) replaces the handler and keeps the rest.
void CatchStopSignals(void (*handler)(int));

// The first stop signal caught, 0 while none came.
int StopSignal();
// Its name, "SIGTERM"; "a signal" for a number that is no stop signal.
const char* StopSignalName(int signal);

}  // namespace frontend
