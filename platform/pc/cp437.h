// Code page 437, the character set of the adapter's fonts, against Unicode:
// for the keyboard (host text in) and the console (DOS text out).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The Unicode character each code shows as (00h and the control codes as
// their glyphs, 00h as U+0000).
uint32_t Cp437ToUnicode(uint8_t code);

// The code that shows as the Unicode character, or -1 when none does
// (U+0000 included).
int UnicodeToCp437(uint32_t unicode);

// Appends code as UTF-8.
void AppendUtf8(std::string& out, uint8_t code);

}  // namespace pc
