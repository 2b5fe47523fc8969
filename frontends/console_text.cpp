/*
 * Turns code page 437 bytes into UTF-8 one at a time and writes each converted piece to standard
 * output in a single call.
 */
#include "frontends/console_text.h"

#include <cstdio>

#include "platform/pc/cp437.h"

namespace frontend {

std::string ConsoleText(const uint8_t* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // Every CR goes, even one with no LF after it.
        if (text[i] == 0x0D) continue;  // the host's console ends lines with LF alone
        pc::AppendUtf8(out, text[i]);
    }
    return out;
}

void WriteConsoleText(const uint8_t* text, size_t count) {
    const std::string console = ConsoleText(text, count);
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);
}

}  // namespace frontend
