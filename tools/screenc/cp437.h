// The Unicode character shown by each code page 437 code.
#pragma once

#include <cstdint>

// Code point for each of the 256 codes; code 0 has none (0).
extern const char32_t kCp437ToUnicode[256];

// The code for a Unicode character, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t ch);
