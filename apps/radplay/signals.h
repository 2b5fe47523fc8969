// radplay's process set-up and its stray signals, one rule for all of them:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF and SIGXCPU ask the run to stop the orderly way (live play stops
// and restores the terminal; a render, trace or written file stops and
// leaves nothing behind); SIGXFSZ and SIGPIPE are ignored, so that a write
// past a file-size limit or into a closed pipe fails with EFBIG or EPIPE
// and takes the complete-or-absent path. A SIGHUP ignored when the run
// begins (nohup) stays ignored. Crash signals keep their default
// (the live terminal restores the terminal first, see live_terminal.h).
#pragma once

#include <csignal>

namespace radplay {

// Opens the standard descriptors 0, 1 and 2 that are closed on /dev/null,
// so that no file the run opens takes their place.
void OpenClosedStandardDescriptors();

// Installs the handlers above; first thing in main.
void InstallStopSignals();

// The run was asked to stop: the signal's number, 0 for none.
int StopSignal();
bool StopRequested();
// "SIGTERM", for the line that says the run was broken off.
const char* SignalName(int signal);

}  // namespace radplay
