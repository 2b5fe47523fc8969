// The DOS program's entry from the start-up code.
#include "platform/dos/real_mode.h"
#include "shell/shell.h"

extern "C" void VrkDosMain() { RunProgram(); }
