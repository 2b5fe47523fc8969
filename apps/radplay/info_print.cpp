// See info_print.h.
#include "apps/radplay/info_print.h"

#include <string>

namespace radplay {

namespace {

const char* const kNoteNames[12] = {"C#", "D-", "D#", "E-", "F-", "F#",
                                    "G-", "G#", "A-", "A#", "B-", "C-"};

// One operator's four register bytes (20h, 40h, 60h, 80h groups) and its
// waveform, decoded.
void PrintOperator(std::FILE* out, const char* name, uint8_t r20, uint8_t r40,
                   uint8_t r60, uint8_t r80, uint8_t rE0) {
    std::fprintf(out,
                 "    %-9s %02X %02X %02X %02X %02X  mult %2u  ksr %u  sustain %u  vib %u  "
                 "trem %u  ksl %u  level %2u  attack %2u  decay %2u  sus.level %2u  "
                 "release %2u  wave %u\n",
                 name, r20, r40, r60, r80, rE0, r20 & 0x0F, (r20 >> 4) & 1, (r20 >> 5) & 1,
                 (r20 >> 6) & 1, (r20 >> 7) & 1, r40 >> 6, r40 & 0x3F, r60 >> 4, r60 & 0x0F,
                 r80 >> 4, r80 & 0x0F, rE0 & 0x03);
}

}  // namespace

std::string NoteName(uint8_t noteByte) {
    uint8_t value = noteByte & 0x0F;
    uint8_t octave = (noteByte >> 4) & 0x07;
    if (noteByte == 0) return "---";
    if (value == 15) return "off";
    if (value < 1 || value > 12) return std::string("?").append(std::to_string(value));
    return kNoteNames[value - 1] + std::to_string(value == 12 ? octave + 1 : octave);
}

void PrintInfo(std::FILE* out, const radcheck::ModuleInfo& info) {
    std::fprintf(out, "Speed: %u ticks per line (flags %02Xh)\n", info.speed, info.flags);
    if (info.hasDescription) {
        std::fprintf(out, "Description (%zu bytes):\n", info.description.size());
        std::string line;
        for (char c : info.description) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u == 0x0D || u == 0x0A) {
                if (u == 0x0D || !line.empty()) std::fprintf(out, "  %s\n", line.c_str());
                line.clear();
            } else if (u >= 0x20 && u < 0x7F) {
                line.push_back(c);
            } else {
                line.push_back('.');
            }
        }
        if (!line.empty()) std::fprintf(out, "  %s\n", line.c_str());
    } else {
        std::fprintf(out, "Description: none\n");
    }

    std::fprintf(out, "Instruments: %zu\n", info.instruments.size());
    for (const radcheck::Instrument& i : info.instruments) {
        const uint8_t* b = i.bytes;
        std::fprintf(out, "  %2u (offset %zu)  feedback %u  connection %s  (C0h %02X)\n", i.number,
                     i.offset, (b[8] >> 1) & 7, (b[8] & 1) ? "additive" : "FM", b[8]);
        PrintOperator(out, "modulator", b[1], b[3], b[5], b[7], b[10]);
        PrintOperator(out, "carrier", b[0], b[2], b[4], b[6], b[9]);
    }

    std::fprintf(out, "Order list: %zu entries\n ", info.orders.size());
    for (size_t i = 0; i < info.orders.size(); ++i) {
        uint8_t e = info.orders[i];
        if (e & 0x80) {
            std::fprintf(out, " %zu:->%u", i, e & 0x7F);
        } else {
            std::fprintf(out, " %zu:%u", i, e);
        }
        if (i % 12 == 11 && i + 1 < info.orders.size()) std::fprintf(out, "\n ");
    }
    std::fprintf(out, "\n");

    std::fprintf(out,
                 "Patterns in use (line: channel:note instrument command+parameter; commands "
                 "1 slide up, 2 slide down, 3 portamento, 5 portamento and volume slide, "
                 "A volume slide, C volume, D break, F speed):\n");
    for (uint8_t n : info.PatternsInUse()) {
        const radcheck::Pattern& p = info.patterns[n];
        if (p.tableWord == 0) {
            std::fprintf(out, "Pattern %u: no stored lines\n", n);
            continue;
        }
        std::fprintf(out, "Pattern %u (offset %u): %zu stored lines\n", n, p.tableWord,
                     p.lines.size());
        for (const radcheck::Line& line : p.lines) {
            std::fprintf(out, "  %02u", line.number);
            for (const radcheck::Entry& e : line.entries) {
                std::fprintf(out, "  %u:%s", e.channel & 0x7F, NoteName(e.note).c_str());
                uint8_t instrument = e.note != 0 ? e.InstrumentNumber() : 0;
                if (instrument != 0) {
                    std::fprintf(out, " i%02u", instrument);
                }
                if (e.Command() != 0) {
                    std::fprintf(out, " %X%02X", e.Command(), e.parameter);
                }
            }
            std::fprintf(out, "\n");
        }
    }
    if (!info.notes.empty()) {
        std::fprintf(out, "Notes:\n");
        for (const std::string& note : info.notes) std::fprintf(out, "  %s\n", note.c_str());
    }
}

}  // namespace radplay
