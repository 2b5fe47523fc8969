/*
 * Builds the table of what to send for each of the 256 character codes, and for single-byte sets a
 * second table for reading input. LocaleCodeset gives the name that ForCodeset takes. ForCodeset
 * starts from the constructor's UTF-8 table and, for another set, replaces each entry with the
 * first form that works: the set's own byte, a line-drawing letter, plain ASCII. Both tables are
 * filled once, so later lookups need no conversion.
 */
#include "frontends/terminal/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pc/cp437.h"

namespace term {
namespace {

// Code page 437's characters 01h-1Fh, then 7Fh-FFh, as plain ASCII.
constexpr char kLowFallback[] = " oov****#o#mfdd*><|!PS_|^v><L-^v";
constexpr char kHighFallback[] =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";
// The sizes count the closing NUL: 32 codes from 00h and 129 from 7Fh.
static_assert(sizeof kLowFallback == 33 && sizeof kHighFallback == 130, "one character per code");

// The line-drawing letters of B0h-DFh: shades, single and double lines
// (a double line as the single one), blocks (the VT100 set's block, where
// the terminal has it).
constexpr char kBoxLetters[] =
    "aaaxuuukkuxkjjjk"
    "mvwtqnttmlvwtqnv"
    "vwwmmllnnjl00000";
static_assert(sizeof kBoxLetters == 49, "one letter per code");

// Looks only between the last dot and any @ modifier, in either case: "de_DE.utf8@euro" gives
// "UTF8". A name without a dot is not UTF-8.
bool EndsInUtf8(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    std::string codeset = dot + 1;
    size_t at = codeset.find('@');
    if (at != std::string::npos) codeset.resize(at);
    for (char& c : codeset) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return codeset == "UTF-8" || codeset == "UTF8";
}

bool IsUtf8Name(const char* codeset) {
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

// The character in the set, as one byte; false where the set lacks it.
bool OneByte(iconv_t convert, uint32_t unicode, char* out) {
    // No converter, either for ASCII or because iconv_open failed: only 7-bit characters count as
    // present.
    if (convert == reinterpret_cast<iconv_t>(-1))
        return unicode < 0x80 && (*out = static_cast<char>(unicode), true);
    char in[4];
    std::memcpy(in, &unicode, 4);
    char* inPtr = in;
    size_t inLeft = 4;
    char buffer[8];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // Back to the initial shift state, so that one character's conversion cannot affect the next.
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    if (iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    // Writes out any closing shift sequence, so a character that needs one comes to more than a
    // byte and is refused below.
    if (iconv(convert, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
    if (outPtr - buffer != 1) return false;  // a multi-byte set's two-cell forms are not used
    *out = buffer[0];
    return true;
}

}  // namespace

char AsciiFallback(uint8_t cp437) {
    if (cp437 >= 0x20 && cp437 < 0x7F) return static_cast<char>(cp437);
    if (cp437 < 0x20) return kLowFallback[cp437];
    return kHighFallback[cp437 - 0x7F];
}

char LineDrawingLetter(uint8_t cp437) {
    if (cp437 >= 0xB0 && cp437 < 0xE0) return kBoxLetters[cp437 - 0xB0];
    switch (cp437) {
        case 0x04: return '`';  // diamond
        case 0x18: return '-';  // arrows
        case 0x19: return '.';
        case 0x1A: return '+';
        case 0x1B: return ',';
        case 0x9C: return '}';  // pound sign
        case 0xE3: return '{';  // pi
        case 0xF1: return 'g';  // plus/minus
        case 0xF2: return 'z';  // greater or equal
        case 0xF3: return 'y';  // less or equal
        case 0xF8: return 'f';  // degree
        case 0xF9:
        case 0xFA: return '~';  // bullet
        default: return 0;
    }
}

// Code 0 is sent as a blank. Three bytes are the longest form built here: C4h is U+2500, which
// becomes E2 94 80.
Charset::Charset() {
    for (int code = 0; code < 256; ++code) {
        Glyph& glyph = glyphs_[code];
        uint32_t u = code == 0 ? ' ' : pc::Cp437ToUnicode(static_cast<uint8_t>(code));
        char* b = glyph.bytes;
        if (u < 0x80) {
            b[0] = static_cast<char>(u);
            glyph.length = 1;
        } else if (u < 0x800) {
            b[0] = static_cast<char>(0xC0 | u >> 6);
            b[1] = static_cast<char>(0x80 | (u & 0x3F));
            glyph.length = 2;
        } else {
            b[0] = static_cast<char>(0xE0 | u >> 12);
            b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            b[2] = static_cast<char>(0x80 | (u & 0x3F));
            glyph.length = 3;
        }
        glyph.lineDrawing = false;
    }
}

Charset Charset::ForCodeset(const char* codeset, const Codes& codes) {
    Charset set;
    if (IsUtf8Name(codeset)) return set;
    set.utf8_ = false;
    set.codeset_ = codeset;
    bool ascii = std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
    // Naming the byte order keeps iconv from expecting or writing a byte order mark.
    iconv_t out = ascii ? reinterpret_cast<iconv_t>(-1) : iconv_open(codeset, "UTF-32LE");
    for (int code = 0; code < 256; ++code) {
        Glyph& glyph = set.glyphs_[code];
        glyph.lineDrawing = false;
        glyph.length = 1;
        uint8_t c = static_cast<uint8_t>(code);
        uint32_t unicode = code == 0 ? ' ' : pc::Cp437ToUnicode(c);
        // The byte must also be printable: 00h-1Fh, 7Fh and 80h-9Fh are control codes a terminal
        // may act on, so a character that lands there takes a fallback instead.
        if (OneByte(out, unicode, glyph.bytes) && (static_cast<unsigned char>(glyph.bytes[0]) >= 0xA0 ||
                                                   (glyph.bytes[0] >= 0x20 && glyph.bytes[0] < 0x7F)))
            continue;
        char letter = LineDrawingLetter(c);
        // A zero entry means the terminal did not list that letter. For C4h the letter is q, and
        // the byte sent is whatever the terminal pairs with q.
        if (letter && codes.lineDrawing[static_cast<unsigned char>(letter)]) {
            glyph.bytes[0] = codes.lineDrawing[static_cast<unsigned char>(letter)];
            glyph.lineDrawing = true;
            continue;
        }
        glyph.bytes[0] = AsciiFallback(c);
    }
    if (out != reinterpret_cast<iconv_t>(-1)) iconv_close(out);
    // hasInput_ stays false here, so InputTable gives null and the keyboard reads UTF-8.
    if (ascii) return set;
    // A single-byte set: each byte above 7Fh as the character it is.
    iconv_t in = iconv_open("UTF-32LE", codeset);
    if (in == reinterpret_cast<iconv_t>(-1)) return set;
    bool single = true;
    for (int byte = 0x80; byte < 0x100 && single; ++byte) {
        char from = static_cast<char>(byte);
        char* inPtr = &from;
        size_t inLeft = 1;
        uint32_t unicode = 0;
        char* outPtr = reinterpret_cast<char*>(&unicode);
        size_t outLeft = 4;
        iconv(in, nullptr, nullptr, nullptr, nullptr);
        size_t done = iconv(in, &inPtr, &inLeft, &outPtr, &outLeft);
        // EINVAL means an incomplete sequence, so the set is multi-byte and a table by single
        // bytes cannot serve. Any other failure is just a byte without a character, and its entry
        // stays 0.
        if (done == static_cast<size_t>(-1) && errno == EINVAL) single = false;  // a lead byte
        if (done == static_cast<size_t>(-1) || outLeft != 0) continue;
        int cp437 = pc::UnicodeToCp437(unicode);
        // Control characters below A0h and characters that code page 437 lacks both become 0.
        set.input_[byte - 0x80] = static_cast<uint8_t>(cp437 > 0 && unicode >= 0xA0 ? cp437 : 0);
    }
    iconv_close(in);
    set.hasInput_ = single;
    // Clears the entries made before the first lead byte turned up.
    if (!single) std::memset(set.input_, 0, sizeof set.input_);
    return set;
}

std::string Charset::LocaleCodeset() {
    // A locale object of its own, so the process's current locale is left as it is.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale) {
        // Copied before freelocale, as the string may belong to the locale.
        std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return codeset;
    }
    // The locale is not installed: its name says what the terminal is.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable that is set and not empty decides alone, in the order the locale
        // itself is chosen: LC_ALL=C gives ASCII even where LANG ends in UTF-8.
        if (value && *value) return EndsInUtf8(value) ? "UTF-8" : "ANSI_X3.4-1968";
    }
    return "ANSI_X3.4-1968";
}

}  // namespace term
