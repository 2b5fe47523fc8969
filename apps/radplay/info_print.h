// The readable summary radplay --info prints for a checked module.
#pragma once

#include <cstdio>

#include "apps/radplay/module_check.h"

namespace radplay {

void PrintInfo(std::FILE* out, const radcheck::ModuleInfo& info);

// "C#4" for note value 1 in octave 4, "C-5" for value 12 in octave 4 (it
// sounds an octave above the C below value 1), "off" for 15, "---" for none.
std::string NoteName(uint8_t noteByte);

}  // namespace radplay
