// The line a front end prints on standard error at the end of a run: where
// the application file went, or why it was not written.
#pragma once

#include <string>

#include "platform/pc/machine.h"

namespace frontend {

// One line, without its line end, for example
//   vrkapp: vRK-new.app written: /home/ann/vRK-new.app (1198 bytes)
//   vrkapp: vRK-new.app not written: the run was broken off
//   vrkapp: vRK-new.app not written: a read-only file of that name is in /home/ann
std::string FileReportLine(const pc::FileReport& report);

}  // namespace frontend
