// The DOS console's text (FrontEnd::ConsoleOutput) as a host shows it:
// UTF-8, each code page 437 character as its Unicode form and the control
// codes as themselves, lines ended by LF alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace frontend {

std::string ConsoleText(const uint8_t* text, size_t count);

// The console's text on standard output at once, as a headless or window
// run shows it.
void WriteConsoleText(const uint8_t* text, size_t count);

}  // namespace frontend
