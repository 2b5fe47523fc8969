// screenc: screen art -> C++ source with one constant array of text cells.
//
//   screenc OUTPUT SYMBOL WIDTH HEIGHT INCLUDE ART...
//
// Every ART file holds one WIDTH x HEIGHT image; the array holds the images
// one after another in the order given. INCLUDE is #included by the output
// (it must declare SYMBOL or at least the Cell type).
//
// Art format (UTF-8):
//
//   ; comment line
//   colours
//   w = 0F   bright white          one-character key, two hex digits,
//   g = 08   dark grey             anything after is a note
//   chars
//   |Hello ═══ world|              HEIGHT rows of WIDTH characters between
//   attrs                          bars; box drawing, blocks and shades are
//   |wwwwwgggggwwwww|              written as their Unicode characters
//
// The character layer uses the Unicode equivalents of the code page 437
// codes; the attribute layer uses the keys of the colour legend, one per
// cell. Any mistake stops the conversion with "file:line: message".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/source_text.h"

#include "platform/pc/cp437.h"

namespace {

using source_text::Fail;
using source_text::Failure;
using source_text::StripEnd;

// Pads with zeros to at least the given number of digits and never cuts a longer value: 0x41 with
// 4 digits gives "0041", 0x1F600 gives "1F600". An unsigned of 32 bits needs at most 8 digits, so
// the buffer holds as long as callers ask for fewer than 16.
std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// Decodes UTF-8; a malformed sequence is an error at that line.
std::vector<char32_t> DecodeUtf8(const std::string& text, const std::string& file, int line) {
    // The lead byte tells how many continuation bytes follow, and each of those adds six bits to
    // the code point. For E2 95 90 the lead gives 2 with two bytes to come, then (2 << 6) | 0x15 =
    // 0x95 and (0x95 << 6) | 0x10 = 0x2550, the double horizontal line.
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            Fail(file, line, "malformed UTF-8");
        }
        // Checked before the inner loop reads ahead: a two-byte lead as the last byte has i + 1
        // equal to the size, so it fails here instead of being read past the end.
        if (i + extra >= text.size() && extra > 0) Fail(file, line, "malformed UTF-8");
        for (int k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) Fail(file, line, "malformed UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// The layers come in this order and the section only moves forward. Each keyword checks the
// section before it, so a repeated or misplaced keyword is an error.
enum class Section { None, Colours, Chars, Attrs };

// Reads one image in a single pass over the lines and returns width x height cells, row by row.
// The legend has to be complete before the attribute rows, because keys are turned into colour
// values as each row is read. The code relies on Fail not returning: the checks have no else
// branch, and the None case of the switch would otherwise run on into the legend code.
std::vector<uint16_t> ReadArt(const std::string& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, 0, "cannot open the screen art");
    std::map<char32_t, uint8_t> legend;
    std::vector<uint8_t> chars, attrs;
    Section section = Section::None;
    bool sawChars = false, sawAttrs = false;
    int charsLine = 0, attrsLine = 0;
    int rowsChars = 0, rowsAttrs = 0;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = StripEnd(raw);
        size_t first = line.find_first_not_of(" \t");
        // Blank lines and comments are skipped in every section. A layer row cannot be lost this
        // way, since it starts with a bar even when all its cells are spaces.
        if (first == std::string::npos || line[first] == ';') continue;
        std::string word = line.substr(first);
        if (word == "colours" || word == "colors") {
            if (section != Section::None) Fail(path, lineNo, "the colour legend must come first");
            section = Section::Colours;
            continue;
        }
        if (word == "chars") {
            if (section != Section::Colours) Fail(path, lineNo, "'chars' must follow the colour legend");
            section = Section::Chars;
            sawChars = true;
            charsLine = lineNo;
            continue;
        }
        if (word == "attrs") {
            if (section != Section::Chars) Fail(path, lineNo, "'attrs' must follow the character layer");
            // Too many rows are refused as they are read, but too few can only be noticed once the
            // layer ends, which for the characters is here and for the attributes is after the
            // loop.
            if (rowsChars != height) {
                Fail(path, lineNo,
                     "character layer has " + std::to_string(rowsChars) + " rows, expected " +
                         std::to_string(height));
            }
            section = Section::Attrs;
            sawAttrs = true;
            attrsLine = lineNo;
            continue;
        }
        switch (section) {
            case Section::None: Fail(path, lineNo, "expected 'colours'");
            case Section::Colours: {
                // The shortest legal line, "w = 0F", is exactly six characters, so the fixed
                // positions 0 to 5 can be read once the size is checked.
                std::vector<char32_t> cps = DecodeUtf8(word, path, lineNo);
                // KEY = HH [note]
                if (cps.size() < 6 || cps[1] != ' ' || cps[2] != '=' || cps[3] != ' ') {
                    Fail(path, lineNo, "legend line must read 'K = HH', found '" + word + "'");
                }
                char32_t key = cps[0];
                // The bar is excluded because it delimits the rows, and the space because a legend
                // line is read from its first non-blank character, so a blank key could not be
                // seen.
                if (key <= 0x20 || key >= 0x7F || key == '|') {
                    Fail(path, lineNo, "colour key must be one printable ASCII character other than '|'");
                }
                std::string hex;
                for (size_t k = 4; k < cps.size() && cps[k] != ' ' && cps[k] != '\t'; ++k) {
                    // A character outside ASCII becomes '?', which the digit check below refuses,
                    // so it cannot be narrowed by the cast into something that looks like a digit.
                    hex += static_cast<char>(cps[k] < 0x80 ? cps[k] : '?');
                }
                unsigned value = 0;
                bool ok = hex.size() == 2;
                for (char h : hex) {
                    // Each digit moves the earlier one up four bits: "1F" gives 1, then 0x1F. A
                    // longer string may shift bits out, but its length has already cleared ok.
                    value <<= 4;
                    if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
                    else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
                    else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
                    else ok = false;
                }
                if (!ok) Fail(path, lineNo, "colour value must be two hex digits, found '" + hex + "'");
                // Bit 7 is the top bit of the attribute's background half, so the accepted values
                // run from 00 to 7F.
                if (value & 0x80) Fail(path, lineNo, "colour " + hex + " has the blink bit (bit 7) set");
                if (legend.count(key)) {
                    Fail(path, lineNo,
                         std::string("colour key '") + static_cast<char>(key) + "' defined twice");
                }
                legend[key] = static_cast<uint8_t>(value);
                break;
            }
            case Section::Chars:
            case Section::Attrs: {
                bool isChars = section == Section::Chars;
                int& rows = isChars ? rowsChars : rowsAttrs;
                // Cells are counted in code points, not bytes: a box-drawing character takes three
                // bytes in UTF-8 but fills one cell. The whole line is decoded, not the trimmed
                // word, so that an indented row is caught by the test on first.
                std::vector<char32_t> cps = DecodeUtf8(line, path, lineNo);
                // The size test matters for a line holding a single bar, which would be both its
                // front and its back and would give -1 cells.
                if (first != 0 || cps.size() < 2 || cps.front() != '|' || cps.back() != '|') {
                    Fail(path, lineNo, "a row must start and end with '|'");
                }
                int cells = static_cast<int>(cps.size()) - 2;
                if (cells != width) {
                    Fail(path, lineNo,
                         "row has " + std::to_string(cells) + " cells, expected " + std::to_string(width));
                }
                // Tested before the row is stored, so neither layer can grow beyond width x height
                // entries.
                if (rows == height) {
                    Fail(path, lineNo,
                         std::string(isChars ? "character" : "attribute") + " layer has more than " +
                             std::to_string(height) + " rows");
                }
                for (int c = 0; c < width; ++c) {
                    char32_t cp = cps[c + 1];
                    std::string where = "column " + std::to_string(c) + ": ";
                    if (isChars) {
                        int code = pc::UnicodeToCp437(static_cast<uint32_t>(cp));
                        if (code < 0) {
                            Fail(path, lineNo,
                                 where + "character U+" + Hex(cp, 4) + " has no code page 437 code");
                        }
                        chars.push_back(static_cast<uint8_t>(code));
                    } else {
                        auto it = legend.find(cp);
                        if (it == legend.end()) {
                            std::string shown =
                                cp < 0x80 ? std::string(1, static_cast<char>(cp)) : "U+" + Hex(cp, 4);
                            Fail(path, lineNo, where + "unknown colour key '" + shown + "'");
                        }
                        attrs.push_back(it->second);
                    }
                }
                ++rows;
                break;
            }
        }
    }
    if (!sawChars) Fail(path, lineNo, "no character layer ('chars')");
    if (!sawAttrs) Fail(path, charsLine, "no attribute layer ('attrs')");
    if (rowsAttrs != height) {
        Fail(
            path, attrsLine,
            "attribute layer has " + std::to_string(rowsAttrs) + " rows, expected " + std::to_string(height));
    }
    // Both layers have passed their row counts by now, and each row added exactly width entries,
    // so chars and attrs are equally long and can share one index. The character goes in the low
    // byte and the attribute in the high one: 'A' (0x41) in colour 1F becomes 0x1F41.
    std::vector<uint16_t> cells(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        cells[i] = static_cast<uint16_t>(chars[i] | (attrs[i] << 8));
    }
    return cells;
}

// Accepts either kind of slash. Because only the last part of each path is printed, the generated
// text does not depend on the directory the art is read from.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any text left after the number is refused, as in "80x". An empty argument parses as 0 and falls
// below the minimum, and a number too big for long is returned as the largest or smallest long,
// which the range test also refuses.
int ParseSize(const char* text, const char* what) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 1 || v > 1000) {
        throw Failure{std::string("screenc: bad ") + what + " '" + text + "'"};
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: screenc OUTPUT SYMBOL WIDTH HEIGHT INCLUDE ART...\n";
        return 2;
    }
    try {
        std::string output = argv[1], symbol = argv[2], include = argv[5];
        int width = ParseSize(argv[3], "width");
        int height = ParseSize(argv[4], "height");
        std::vector<std::string> arts(argv + 6, argv + argc);
        // Rows are collected in memory first because the array's length, needed in its
        // declaration, is known only after the last image. Two images of 80 x 25 make 4000 cells,
        // the second starting at index 2000. An error in any art also ends the run before the
        // output file is opened, so an earlier output stays as it was.
        std::ostringstream body;
        size_t total = 0;
        for (const std::string& art : arts) {
            std::vector<uint16_t> cells = ReadArt(art, width, height);
            body << "    // " << BaseName(art) << "\n";
            for (int r = 0; r < height; ++r) {
                body << "   ";
                for (int c = 0; c < width; ++c) {
                    body << " 0x" << Hex(cells[r * width + c], 4) << ",";
                }
                body << "\n";
            }
            total += cells.size();
        }
        std::ostringstream out;
        out << "// Made by screenc from";
        for (const std::string& art : arts) out << " " << BaseName(art);
        out << "; edit the art, not this file.\n";
        out << "#include \"" << include << "\"\n\n";
        // A const array at namespace scope is local to its source file in C++ unless it was
        // declared extern before, so without this line other files could not link to it when
        // INCLUDE does not declare it. If INCLUDE does declare it with a length, that length must
        // equal the total.
        out << "extern const Cell " << symbol << "[" << total << "];\n";
        out << "const Cell " << symbol << "[" << total << "] = {\n" << body.str() << "};\n";
        std::ofstream file(output, std::ios::binary);
        file << out.str();
        if (!file) throw Failure{output + ":0: cannot write the output"};
    } catch (const Failure& f) {
        std::cerr << f.message << "\n";
        return 1;
    }
    return 0;
}
