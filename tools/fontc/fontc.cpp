// fontc: glyph sheet -> C++ source with one constant array of 256 glyphs.
//
//   fontc SHEET OUTPUT SYMBOL [INCLUDE]
//
// SYMBOL may carry a namespace ("pc::RomFont8x16"). INCLUDE, when given,
// is #included by the output so that the definition is checked against the
// header's declaration.
//
// Sheet format, one glyph after another in code order 00 to FF:
//
//   ; a comment (only between glyphs)
//   glyph 41 'A'
//   ..####..        16 rows of 8 pixels: '#' ink, '.' paper,
//   ...             top row first, leftmost pixel first
//
// The text after the code is a free label for the reader; when it is a
// quoted printable ASCII character it must be the character of the code.
// Any mistake stops the conversion with "file:line: message".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/source_text.h"

namespace {

using source_text::Fail;
using source_text::Failure;
using source_text::StripEnd;

int HexValue(const std::string& text) {
    if (text.size() != 2) return -1;
    int v = 0;
    for (char ch : text) {
        v <<= 4;
        if (ch >= '0' && ch <= '9') v |= ch - '0';
        else if (ch >= 'A' && ch <= 'F') v |= ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f') v |= ch - 'a' + 10;
        else return -1;
    }
    return v;
}

std::vector<uint8_t> ReadSheet(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail(path, 0, "cannot open the glyph sheet");
    std::vector<uint8_t> font;
    font.reserve(4096);
    std::string raw;
    int lineNo = 0;
    int rowsLeft = 0;  // rows still expected for the current glyph
    int code = -1;     // code of the current or last glyph
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = StripEnd(raw);
        if (rowsLeft > 0) {
            if (line.size() != 8) {
                char buf[80];
                std::snprintf(buf, sizeof buf, "glyph %02X: row has %zu pixels, expected 8", code,
                              line.size());
                Fail(path, lineNo, buf);
            }
            uint8_t bits = 0;
            for (int x = 0; x < 8; ++x) {
                char p = line[x];
                if (p == '#') bits = static_cast<uint8_t>(bits | (0x80 >> x));
                else if (p != '.') {
                    Fail(path, lineNo, std::string("unknown pixel '") + p + "' (use '#' or '.')");
                }
            }
            font.push_back(bits);
            --rowsLeft;
            continue;
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';') continue;
        std::istringstream words(line.substr(first));
        std::string keyword, hex;
        words >> keyword >> hex;
        if (keyword != "glyph") Fail(path, lineNo, "expected 'glyph XX', found '" + line + "'");
        int value = HexValue(hex);
        if (value < 0) Fail(path, lineNo, "glyph code must be two hex digits, found '" + hex + "'");
        if (value != code + 1) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "glyph %02X out of order, expected %02X", value, code + 1);
            Fail(path, lineNo, buf);
        }
        std::string label;
        std::getline(words, label);
        size_t l0 = label.find_first_not_of(" \t");
        label = l0 == std::string::npos ? "" : label.substr(l0);
        if (label.size() == 3 && label[0] == '\'' && label[2] == '\'' && label[1] > 0x20 && label[1] < 0x7F &&
            label[1] != value) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "label %s does not match code %02X", label.c_str(), value);
            Fail(path, lineNo, buf);
        }
        code = value;
        rowsLeft = 16;
    }
    if (rowsLeft > 0) Fail(path, lineNo, "sheet ends inside a glyph");
    if (code != 255) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "sheet ends after glyph %02X, expected all 256", code);
        Fail(path, lineNo, buf);
    }
    return font;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteSource(const std::string& path, const std::string& sheet, const std::string& symbol,
                 const std::string& include, const std::vector<uint8_t>& font) {
    std::string ns, name = symbol;
    size_t colons = symbol.rfind("::");
    if (colons != std::string::npos) {
        ns = symbol.substr(0, colons);
        name = symbol.substr(colons + 2);
    }
    std::ostringstream out;
    out << "// Made by fontc from " << BaseName(sheet) << "; edit the sheet, not this file.\n";
    if (!include.empty()) out << "#include \"" << include << "\"\n";
    out << "#include <stdint.h>\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "extern const uint8_t " << name << "[4096];\n";
    out << "const uint8_t " << name << "[4096] = {\n";
    for (int g = 0; g < 256; ++g) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02X", g);
        out << "    /* " << buf << " */";
        for (int r = 0; r < 16; ++r) {
            std::snprintf(buf, sizeof buf, " 0x%02X,", font[g * 16 + r]);
            out << buf;
        }
        out << "\n";
    }
    out << "};\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
    std::ofstream file(path, std::ios::binary);
    file << out.str();
    if (!file) Fail(path, 0, "cannot write the output");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: fontc SHEET OUTPUT SYMBOL [INCLUDE]\n";
        return 2;
    }
    try {
        std::vector<uint8_t> font = ReadSheet(argv[1]);
        WriteSource(argv[2], argv[1], argv[3], argc == 5 ? argv[4] : "", font);
    } catch (const Failure& f) {
        std::cerr << f.message << "\n";
        return 1;
    }
    return 0;
}
