// See info_print.h.
#include "apps/radplay/info_print.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/pc/cp437.h"

namespace radplay {

namespace {

// Turns a checked module and its walked song into a report, as plain text or as one JSON object.
// Both printers first call Summarise, which sets what the walk played against what the module
// stores, then write section after section straight to the stream from that summary, the module
// info and the song. Small helpers turn note bytes, commands, masks and tick counts into strings,
// so the two formats share one notation. Nothing is kept between calls, and info and song in the
// input must point to objects before either printer runs.
const char* const kNoteNames[12] = {"C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-", "C-"};

// Floating point, because both printers multiply it by a speed to get the length of a line in
// milliseconds.
constexpr double kTickMs = 1000.0 / radsong::kTicksPerSecond;

// One operator's four register bytes (20h, 40h, 60h, 80h groups) and its
// waveform, decoded.
void PrintOperator(std::FILE* out, const char* name, uint8_t r20, uint8_t r40, uint8_t r60, uint8_t r80,
                   uint8_t rE0) {
    // The raw bytes come first, in argument order, then their bit fields. In r20 the low four bits
    // are the multiplier and the upper four are single flags; r40 splits into two bits and six, so
    // 4Ah gives ksl 1 and level 10; r60 and r80 split into halves, so F3h in r60 gives attack 15
    // and decay 3.
    std::fprintf(out,
                 "    %-9s %02X %02X %02X %02X %02X  mult %2u  ksr %u  sustain %u  vib %u  "
                 "trem %u  ksl %u  level %2u  attack %2u  decay %2u  sus.level %2u  "
                 "release %2u  wave %u\n",
                 name, r20, r40, r60, r80, rE0, r20 & 0x0F, (r20 >> 4) & 1, (r20 >> 5) & 1, (r20 >> 6) & 1,
                 (r20 >> 7) & 1, r40 >> 6, r40 & 0x3F, r60 >> 4, r60 & 0x0F, r80 >> 4, r80 & 0x0F,
                 rE0 & 0x03);
}

// What the module's patterns and the walk say, gathered once for both the
// text and the JSON.
struct Summary {
    // Bit n stands for pattern n, so 32 bits cover the 32 patterns.
    uint32_t played = 0;                               // patterns the walk plays, by bit
    // May hold bits that played lacks: an order entry the walk never reaches still names its
    // pattern. PrintInfo labels such patterns "never played".
    uint32_t inOrderList = 0;                          // patterns the order list names
    uint16_t channels = 0;                             // channels that key notes in played lines
    std::map<uint8_t, unsigned> commands;              // command -> entries, in the patterns played
    std::map<uint8_t, std::set<uint8_t>> instruments;  // instrument -> patterns played that use it
    // A set, so each speed is printed once and in rising order. It can hold 0, which the printers
    // count as 256 ticks.
    std::set<uint8_t> speeds;                          // speeds lines are played at
    std::vector<uint8_t> neverPlayed;                  // stored patterns the walk never plays
};

// Takes the played patterns, channels and speeds from the song, then goes once through the stored
// patterns for commands and instruments. Counts therefore speak of stored entries, not of how
// often they sound.
Summary Summarise(const InfoInput& in) {
    Summary s;
    s.played = in.song->PatternsPlayed();
    // The shift needs n below 32, the width of the mask.
    for (uint8_t n : in.info->PatternsInUse()) s.inOrderList |= 1u << n;
    s.channels = in.song->ChannelsUsed(in.module);
    for (const radsong::PlayedLine& line : in.song->lines) s.speeds.insert(line.speed);
    for (uint8_t n = 0; n < 32; ++n) {
        const radcheck::Pattern& p = in.info->patterns[n];
        // A table word of 0 means the pattern has no stored lines. It is left out of neverPlayed
        // too, even if the order list names it.
        if (p.tableWord == 0) continue;
        // The continue keeps entries of unplayed patterns out of the command counts and the
        // instrument use. The shift binds tighter than the &, so this tests bit n.
        if (!(s.played >> n & 1)) {
            s.neverPlayed.push_back(n);
            continue;
        }
        for (const radcheck::Line& line : p.lines) {
            for (const radcheck::Entry& e : line.entries) {
                // A played pattern with three C entries adds 3 here even if the order list names
                // it twice. All its stored lines count, including those after a break.
                if (e.Command() != 0) ++s.commands[e.Command()];
                // An instrument number counts only beside a note; both printers apply the same
                // rule when they list entries, so the lists and this summary agree. The inner set
                // takes a pattern number once however many notes use the instrument.
                if (e.note != 0 && e.InstrumentNumber() != 0) s.instruments[e.InstrumentNumber()].insert(n);
            }
        }
    }
    return s;
}

// Bit 0 is channel 1: a mask of 0005h gives "1 3". Bits above the ninth are ignored.
std::string Channels(uint16_t mask) {
    std::string text;
    for (int c = 0; c < 9; ++c) {
        if (mask >> c & 1) text += (text.empty() ? "" : " ") + std::to_string(c + 1);
    }
    return text.empty() ? "none" : text;
}

// An empty set gives an empty string, not "none"; PrintInfo calls this only for instruments it
// found in the summary.
std::string Numbers(const std::set<uint8_t>& numbers) {
    std::string text;
    for (uint8_t n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

// The description's lines, its bytes as they print (others as '.').
std::vector<std::string> DescriptionLines(const std::string& description) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : description) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0x0D || u == 0x0A) {
            // 0Dh ends a line even when it is empty, so blank lines survive. 0Ah ends one only if
            // text has gathered since the last end, so the pair 0Dh 0Ah makes one break instead of
            // two.
            if (u == 0x0D || !line.empty()) lines.push_back(line);
            line.clear();
        } else {
            // One character per byte keeps the columns of the description, and control bytes can't
            // move the cursor.
            line.push_back(u >= 0x20 && u < 0x7F ? c : '.');
        }
    }
    // The last line needs no end mark, and a description that closes with 0Dh gains no extra blank
    // line.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Used for JSON values, where the text goes in without quotes and so reads as a number with three
// decimals.
std::string Seconds(uint64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", radsong::TicksToSeconds(ticks));
    return text;
}

}  // namespace

std::string NoteName(uint8_t noteByte) {
    uint8_t value = noteByte & 0x0F;
    // Bits 4-6 are the octave; bit 7 is dropped.
    uint8_t octave = (noteByte >> 4) & 0x07;
    // Tests the whole byte, not just the note value: 40h has value 0 but an octave, so it falls
    // through to "?0".
    if (noteByte == 0) return "---";
    if (value == 15) return "off";
    // Catches 0, 13 and 14, which have no name, and keeps the table index below within 0-11.
    if (value < 1 || value > 12) return std::string("?").append(std::to_string(value));
    // The values count from C#, so C closes the run and belongs to the next octave. Byte 3Ah has
    // value 10 and octave 3, takes entry 9 and gives "A#3"; value 12 takes the last entry and adds
    // one to the octave.
    return kNoteNames[value - 1] + std::to_string(value == 12 ? octave + 1 : octave);
}

std::string CommandText(uint8_t command, uint8_t parameter) {
    if (command == 0) return "---";
    char text[8];
    // The mask keeps the command to one digit. With a parameter of at most 255 that makes four
    // characters and the end mark, which fit in 8. C with 5 gives "C05".
    std::snprintf(text, sizeof text, "%X%02u", command & 0x0F, parameter);
    return text;
}

// Returns string literals, so the pointers stay valid. Summarise leaves out command 0, so "no
// effect" in a report stands for a nonzero command without a case here.
const char* CommandName(uint8_t command) {
    switch (command) {
        case 0x1: return "slide up";
        case 0x2: return "slide down";
        case 0x3: return "portamento";
        case 0x5: return "portamento and volume slide";
        case 0xA: return "volume slide";
        case 0xC: return "volume";
        case 0xD: return "break";
        case 0xF: return "speed";
        default: return "no effect";
    }
}

// The result is plain ASCII whatever the input, because each byte outside the printable range
// becomes an escape.
std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        // char may be signed; without the cast a byte from 80h up would go to Cp437ToUnicode as a
        // wrong value.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u == '\r') {
            out += "\\r";
        } else if (u == '\n') {
            out += "\\n";
        } else if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(pc::Cp437ToUnicode(u)));
            out += escape;
        }
    }
    return out + "\"";
}

void PrintInfo(std::FILE* out, const InfoInput& in) {
    const radcheck::ModuleInfo& info = *in.info;
    const radsong::Song& song = *in.song;
    const Summary s = Summarise(in);

    std::fprintf(out, "File: %s (%llu bytes)\n", in.path.c_str(), static_cast<unsigned long long>(in.size));
    std::fprintf(out, "Speed: %u ticks per line (flags %02Xh)\n", info.speed, info.flags);
    // Being present is separate from being empty: an empty description prints as 0 bytes, a
    // missing one as "none". The JSON keeps the same difference with "" and null.
    if (info.hasDescription) {
        std::fprintf(out, "Description (%zu bytes):\n", info.description.size());
        for (const std::string& line : DescriptionLines(info.description))
            std::fprintf(out, "  %s\n", line.c_str());
    } else {
        std::fprintf(out, "Description: none\n");
    }

    if (song.loops) {
        std::fprintf(
            out,
            "Length: %llu ticks (%s) to the loop point; the loop starts at order position %u, line %u, "
            "after %llu ticks (%s), and lasts %llu ticks (%s)\n",
            static_cast<unsigned long long>(song.passTicks), radsong::FormatTicks(song.passTicks).c_str(),
            song.loopOrder, song.loopLine, static_cast<unsigned long long>(song.loopStartTick),
            radsong::FormatTicks(song.loopStartTick).c_str(), static_cast<unsigned long long>(song.loopTicks),
            radsong::FormatTicks(song.loopTicks).c_str());
    } else {
        // The 4,000,000 is fixed text, not a value read from the song.
        std::fprintf(out, "Length: %llu ticks (%s); the song ends%s\n",
                     static_cast<unsigned long long>(song.passTicks),
                     radsong::FormatTicks(song.passTicks).c_str(),
                     song.truncated ? " (no repetition found within 4,000,000 lines)" : " (no jump back)");
    }
    std::fprintf(out, "Timing: a tick is %.3f ms (%.4f a second); a line lasts its speed in ticks:", kTickMs,
                 radsong::kTicksPerSecond);
    // Empty before the first item and a comma after it, so no comma trails. The other lists use
    // the same device.
    const char* separator = "";
    for (uint8_t speed : s.speeds) {
        // Speed 0 lasts 256 ticks, so it gives the longest line, not one of no length.
        std::fprintf(out, "%s speed %u %.1f ms", separator, speed, kTickMs * (speed == 0 ? 256 : speed));
        separator = ",";
    }
    std::fprintf(out, "%s\n", s.speeds.empty() ? " no line is played" : "");
    std::fprintf(out, "Channels used: %s\n", Channels(s.channels).c_str());
    std::fprintf(out, "Commands used (entries in the patterns played):");
    separator = "";
    for (const auto& [command, count] : s.commands) {
        std::fprintf(out, "%s %X %s %u", separator, command, CommandName(command), count);
        separator = ",";
    }
    std::fprintf(out, "%s\n", s.commands.empty() ? " none" : "");

    std::fprintf(out, "Instruments: %zu\n", info.instruments.size());
    for (const radcheck::Instrument& i : info.instruments) {
        const uint8_t* b = i.bytes;
        // find leaves the map alone, and a missing key is itself the answer: no played pattern
        // uses this instrument.
        auto used = s.instruments.find(i.number);
        // Bits 1-3 of byte 8 are the feedback and bit 0 the connection: 0Dh gives feedback 6 and
        // additive. The string from Numbers lives until the call returns, so its c_str() is still
        // valid while printing.
        std::fprintf(out, "  %2u (offset %zu)  feedback %u  connection %s  (C0h %02X)  %s%s\n", i.number,
                     i.offset, (b[8] >> 1) & 7, (b[8] & 1) ? "additive" : "FM", b[8],
                     used == s.instruments.end() ? "not used" : "used in patterns ",
                     used == s.instruments.end() ? "" : Numbers(used->second).c_str());
        // The bytes lie in pairs with the carrier first, so the modulator takes 1, 3, 5 and 7.
        // Byte 8 belongs to both operators and shifts the waveform pair to 9 and 10.
        PrintOperator(out, "modulator", b[1], b[3], b[5], b[7], b[10]);
        PrintOperator(out, "carrier", b[0], b[2], b[4], b[6], b[9]);
    }

    std::fprintf(out, "Order list: %zu entries\n ", info.orders.size());
    for (size_t i = 0; i < info.orders.size(); ++i) {
        uint8_t e = info.orders[i];
        // The top bit marks a jump and the other seven hold its target position: 85h at position 7
        // prints as "7:->5".
        if (e & 0x80) {
            std::fprintf(out, " %zu:->%u", i, e & 0x7F);
        } else {
            std::fprintf(out, " %zu:%u", i, e);
        }
        // Breaks after every twelfth entry, but not after the last, so a list of exactly 12 leaves
        // no empty line.
        if (i % 12 == 11 && i + 1 < info.orders.size()) std::fprintf(out, "\n ");
    }
    std::fprintf(out, "\n");
    std::string never;
    for (uint8_t n : s.neverPlayed) never += " " + std::to_string(n);
    std::fprintf(out, "Patterns stored but never played:%s\n", never.empty() ? " none" : never.c_str());

    std::fprintf(out,
                 "Patterns (line: channel:note instrument command; channels 1-9 are the notation's "
                 "ch0-ch8, parameters in decimal as the notation writes them, C50 is command C with 50; "
                 "commands 1 slide up, 2 slide down, 3 portamento, 5 portamento and volume slide, "
                 "A volume slide, C volume, D break, F speed):\n");
    for (uint8_t n = 0; n < 32; ++n) {
        const radcheck::Pattern& p = info.patterns[n];
        const bool listed = s.inOrderList >> n & 1;
        // Patterns without stored lines are mentioned only if the order list names them, since
        // otherwise nothing refers to them.
        if (p.tableWord == 0) {
            if (listed) std::fprintf(out, "Pattern %u: no stored lines\n", n);
            continue;
        }
        std::fprintf(out, "Pattern %u (offset %u): %zu stored lines%s\n", n, p.tableWord, p.lines.size(),
                     s.played >> n & 1 ? ""
                     : listed          ? ", never played"
                                       : ", not in the order list");
        for (const radcheck::Line& line : p.lines) {
            std::fprintf(out, "  %02u", line.number);
            for (const radcheck::Entry& e : line.entries) {
                // The channel is in the low seven bits and counts from 0, so a channel byte of 82h
                // prints as 3.
                std::fprintf(out, "  %u:%s", (e.channel & 0x7F) + 1, NoteName(e.note).c_str());
                // Without a note the number is dropped, as Summarise drops it.
                uint8_t instrument = e.note != 0 ? e.InstrumentNumber() : 0;
                if (instrument != 0) {
                    std::fprintf(out, " i%02u", instrument);
                }
                if (e.Command() != 0) {
                    std::fprintf(out, " %s", CommandText(e.Command(), e.parameter).c_str());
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

// Each section's first string also closes the bracket of the section before it, so the calls can't
// be reordered, or one removed, without mending the brackets around it.
void PrintInfoJson(std::FILE* out, const InfoInput& in) {
    const radcheck::ModuleInfo& info = *in.info;
    const radsong::Song& song = *in.song;
    const Summary s = Summarise(in);
    // uint64_t can be unsigned long, while %llu needs unsigned long long.
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };

    std::fprintf(out, "{\"file\": %s, \"size\": %llu, \"speed\": %u, \"flags\": %u,\n",
                 JsonString(in.path).c_str(), u(in.size), info.speed, info.flags);
    std::fprintf(out, " \"description\": %s,\n",
                 info.hasDescription ? JsonString(info.description).c_str() : "null");
    std::fprintf(out,
                 " \"length\": {\"ticks\": %llu, \"seconds\": %s, \"text\": \"%s\", \"ends\": %s, \"loop\": ",
                 u(song.passTicks), Seconds(song.passTicks).c_str(),
                 radsong::FormatTicks(song.passTicks).c_str(), song.loops ? "false" : "true");
    // The "loop" key above is still waiting for its value. The first branch closes two braces, the
    // loop's and the length's; the second writes null and closes only the length's.
    if (song.loops) {
        std::fprintf(
            out,
            "{\"order\": %u, \"line\": %u, \"startTicks\": %llu, \"startSeconds\": %s, \"ticks\": %llu, "
            "\"seconds\": %s}},\n",
            song.loopOrder, song.loopLine, u(song.loopStartTick), Seconds(song.loopStartTick).c_str(),
            u(song.loopTicks), Seconds(song.loopTicks).c_str());
    } else {
        std::fprintf(out, "null},\n");
    }
    std::fprintf(out, " \"tick\": {\"milliseconds\": %.6f, \"perSecond\": %.6f},\n \"lineMilliseconds\": {",
                 kTickMs, radsong::kTicksPerSecond);
    const char* separator = "";
    for (uint8_t speed : s.speeds) {
        // JSON keys must be strings, hence the quoted speed. Speed 0 keeps the key "0" though it
        // lasts 256 ticks.
        std::fprintf(out, "%s\"%u\": %.3f", separator, speed, kTickMs * (speed == 0 ? 256 : speed));
        separator = ", ";
    }
    std::fprintf(out, "},\n \"channelsUsed\": [");
    separator = "";
    for (int c = 0; c < 9; ++c) {
        if (s.channels >> c & 1) {
            std::fprintf(out, "%s%d", separator, c + 1);
            separator = ", ";
        }
    }
    std::fprintf(out, "],\n \"commandsUsed\": [");
    separator = "";
    for (const auto& [command, count] : s.commands) {
        std::fprintf(out, "%s{\"command\": \"%X\", \"name\": \"%s\", \"count\": %u}", separator, command,
                     CommandName(command), count);
        separator = ", ";
    }
    std::fprintf(out, "],\n \"instruments\": [");
    separator = "";
    for (const radcheck::Instrument& i : info.instruments) {
        std::fprintf(out, "%s\n  {\"number\": %u, \"offset\": %zu, \"bytes\": [", separator, i.number,
                     i.offset);
        // All 11 bytes go out in stored order and in decimal, since JSON has no hexadecimal
        // numbers.
        for (int b = 0; b < 11; ++b) std::fprintf(out, "%s%u", b ? ", " : "", i.bytes[b]);
        std::fprintf(out, "], \"feedback\": %u, \"connection\": \"%s\", \"patterns\": [",
                     (i.bytes[8] >> 1) & 7, (i.bytes[8] & 1) ? "additive" : "FM");
        auto used = s.instruments.find(i.number);
        // An unused instrument keeps its "patterns" key with an empty list.
        if (used != s.instruments.end()) {
            const char* comma = "";
            for (uint8_t n : used->second) {
                std::fprintf(out, "%s%u", comma, n);
                comma = ", ";
            }
        }
        std::fprintf(out, "]}");
        separator = ",";
    }
    std::fprintf(out, "],\n \"orders\": [");
    for (size_t i = 0; i < info.orders.size(); ++i) {
        const uint8_t e = info.orders[i];
        // The key itself tells the kinds apart: 85h gives "jump": 5 and 05h gives "pattern": 5.
        std::fprintf(out, "%s{\"position\": %zu, \"%s\": %u}", i ? ", " : "", i,
                     (e & 0x80) ? "jump" : "pattern", e & 0x7F);
    }
    std::fprintf(out, "],\n \"neverPlayed\": [");
    for (size_t i = 0; i < s.neverPlayed.size(); ++i)
        std::fprintf(out, "%s%u", i ? ", " : "", s.neverPlayed[i]);
    std::fprintf(out, "],\n \"patterns\": [");
    separator = "";
    for (uint8_t n = 0; n < 32; ++n) {
        const radcheck::Pattern& p = info.patterns[n];
        const bool listed = s.inOrderList >> n & 1;
        // A pattern the order list names is written even with nothing stored, with offset 0 and no
        // lines, so a reader can look up each pattern named there.
        if (p.tableWord == 0 && !listed) continue;
        std::fprintf(
            out, "%s\n  {\"number\": %u, \"offset\": %u, \"inOrderList\": %s, \"played\": %s, \"lines\": [",
            separator, n, p.tableWord, listed ? "true" : "false", s.played >> n & 1 ? "true" : "false");
        separator = ",";
        const char* lineSeparator = "";
        for (const radcheck::Line& line : p.lines) {
            std::fprintf(out, "%s\n   {\"line\": %u, \"entries\": [", lineSeparator, line.number);
            lineSeparator = ",";
            const char* entrySeparator = "";
            for (const radcheck::Entry& e : line.entries) {
                const uint8_t instrument = e.note != 0 ? e.InstrumentNumber() : 0;
                // CommandText is called with parameter 0 only for its first character: "C00" is
                // cut to "C". The parameter is written even when the command is null, unlike in
                // the text. The strings built here last until the call returns.
                std::fprintf(
                    out,
                    "%s{\"channel\": %u, \"note\": %s, \"instrument\": %u, \"command\": %s, "
                    "\"parameter\": %u}",
                    entrySeparator, (e.channel & 0x7F) + 1,
                    e.note ? ("\"" + NoteName(e.note) + "\"").c_str() : "null", instrument,
                    e.Command() ? ("\"" + CommandText(e.Command(), 0).substr(0, 1) + "\"").c_str() : "null",
                    e.parameter);
                entrySeparator = ", ";
            }
            std::fprintf(out, "]}");
        }
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "],\n \"notes\": [");
    for (size_t i = 0; i < info.notes.size(); ++i) {
        std::fprintf(out, "%s%s", i ? ", " : "", JsonString(info.notes[i]).c_str());
    }
    std::fprintf(out, "]}");
}

}  // namespace radplay
