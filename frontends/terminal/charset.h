// The terminal's character set, as the locale names it (LC_ALL, LC_CTYPE,
// LANG; nl_langinfo(CODESET)): how each of the adapter's code page 437
// characters is sent, and how the bytes of a key are read back.
//
// UTF-8 sends each character's Unicode form. Any other set sends the
// character where the set has it; where it lacks it a box or block
// character goes as the terminal's line-drawing (DEC special graphics)
// character, and anything still missing as the nearest plain ASCII
// character (`+`, `-`, `|` for boxes, `#` for blocks, the letter without
// its accent, ...). Input in a single-byte set is read byte by byte through
// the same set; in ASCII (the C locale) and UTF-8 bytes above 7Fh are read
// as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/terminal/codes.h"

namespace term {

struct Glyph {
    char bytes[4];
    uint8_t length;
    bool lineDrawing;  // sent in the terminal's line-drawing set
};

class Charset {
 public:
    // UTF-8.
    Charset();
    // The set a codeset names (as nl_langinfo gives it: "UTF-8",
    // "ISO-8859-1", "ANSI_X3.4-1968", ...), with the line-drawing
    // characters codes has.
    static Charset ForCodeset(const char* codeset, const Codes& codes);
    // The codeset of the environment's locale. A locale that cannot be
    // loaded is taken by its name: UTF-8 where it ends so, else ASCII.
    static std::string LocaleCodeset();

    bool Utf8() const { return utf8_; }
    const std::string& Codeset() const { return codeset_; }
    const Glyph& For(uint8_t cp437) const { return glyphs_[cp437]; }
    // For the keyboard: each byte 80h-FFh of a single-byte set as code page
    // 437 (0 where it has no such character); null where input is UTF-8.
    const uint8_t* InputTable() const { return hasInput_ ? input_ : nullptr; }

 private:
    bool utf8_ = true;
    bool hasInput_ = false;
    std::string codeset_ = "UTF-8";
    Glyph glyphs_[256];
    uint8_t input_[128] = {};
};

// The plain ASCII character that stands for a code page 437 character on a
// terminal that has neither it nor a line-drawing form of it.
char AsciiFallback(uint8_t cp437);
// The VT100 line-drawing letter of a code page 437 character (`q`, `x`,
// `l`, ... for the boxes, `a` for the shades), or 0.
char LineDrawingLetter(uint8_t cp437);

}  // namespace term
