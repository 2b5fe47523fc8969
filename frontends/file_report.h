// What a front end of vrkapp says at the end of a run: where the
// application file went, or why it was not written; and how the process
// ends.
#pragma once

#include <string>

#include "platform/pc/machine.h"

namespace frontend {

// One line, without its line end, for example
//   vrkapp: vRK-new.app written: /home/ann/vRK-new.app (1198 bytes)
//   vrkapp: vRK-new.app not written: the run was broken off
//   vrkapp: vRK-new.app not written: a read-only file of that name is in /home/ann
std::string FileReportLine(const pc::FileReport& report);

// The process's exit status at the end of a run (pc::Run), once the front
// end has finished its outputs: the program's return code. A fault of the
// machine instead gives one line on standard error ("vrkapp: " and what it
// was) and the process aborts, as for a fault of the program itself.
int EndOfRun(const pc::ProgramEnd& end);

}  // namespace frontend
