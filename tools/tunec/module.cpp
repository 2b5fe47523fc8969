// Laying a Tune out as a RAD 1.0 module, and following its order list.
#include <cstdio>
#include <set>
#include <tuple>

#include "tools/tunec/tune.h"

namespace tunec {

// The four flags fill the top bits and mult the low nibble: tremolo and ksr with mult 2 give 0x80
// | 0x10 | 0x02 = 0x92.
uint8_t Operator::CharacterByte() const {
    return static_cast<uint8_t>((tremolo ? 0x80 : 0) | (vibrato ? 0x40 : 0) | (hold ? 0x20 : 0) |
                                (ksr ? 0x10 : 0) | (mult & 0x0F));
}
// Masking keeps an oversized level from spilling into the ksl bits. With ksl 2 and level 10 the
// byte is 0x8A.
uint8_t Operator::LevelByte() const { return static_cast<uint8_t>(((ksl & 3) << 6) | (level & 0x3F)); }
uint8_t Operator::AttackDecayByte() const {
    return static_cast<uint8_t>(((attack & 0x0F) << 4) | (decay & 0x0F));
}
uint8_t Operator::SustainReleaseByte() const {
    return static_cast<uint8_t>(((sustain & 0x0F) << 4) | (release & 0x0F));
}

// Byte order is fixed by the module format: in each pair the carrier comes before the modulator.
// Feedback sits above the connection bit, so feedback 5 with additive set gives 0x0B.
std::array<uint8_t, 11> Instrument::Record() const {
    return {carrier.CharacterByte(),
            modulator.CharacterByte(),
            carrier.LevelByte(),
            modulator.LevelByte(),
            carrier.AttackDecayByte(),
            modulator.AttackDecayByte(),
            carrier.SustainReleaseByte(),
            modulator.SustainReleaseByte(),
            static_cast<uint8_t>(((feedback & 7) << 1) | (additive ? 1 : 0)),
            static_cast<uint8_t>(carrier.wave & 3),
            static_cast<uint8_t>(modulator.wave & 3)};
}

namespace {

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<uint8_t>(c));
}

// Runs before BuildModule writes a byte, so a bad order list is reported against the source line
// of the entry at fault.
void CheckOrder(const Tune& tune) {
    const int at = tune.lastSourceLine;
    if (tune.order.empty()) throw TuneError(at, "the tune has no order list");
    // Index 255 is the 256th entry, the first one too many for the single count byte that
    // BuildModule writes.
    if (tune.order.size() > 255)
        throw TuneError(tune.order[255].sourceLine, "the order list holds more than 255 entries");
    if (tune.order[0].jump)
        throw TuneError(tune.order[0].sourceLine, "the order list must start with a pattern, not a jump");
    const int count = static_cast<int>(tune.order.size());
    for (int i = 0; i < count; ++i) {
        const OrderEntry& e = tune.order[i];
        if (!e.jump) {
            if (!tune.patterns.count(e.value))
                throw TuneError(e.sourceLine, "pattern " + std::to_string(e.value) + " is not defined");
            continue;
        }
        if (e.value >= count)
            throw TuneError(e.sourceLine, "jump to position " + std::to_string(e.value) +
                                              " is beyond the order list (" + std::to_string(count) +
                                              " entries)");
        // Starting the set with i catches a jump to itself at the first insert. With entries 1 and
        // 2 jumping to each other, the walk from 1 inserts 2, meets 1 again and throws.
        std::set<int> seen{i};
        for (int p = e.value; tune.order[p].jump; p = tune.order[p].value)
            if (!seen.insert(p).second)
                throw TuneError(e.sourceLine,
                                "jump at position " + std::to_string(i) + " never reaches a pattern");
    }
}

// Instrument 0 in a cell means none, so it needs no definition.
void CheckInstruments(const Tune& tune) {
    for (const auto& [number, pattern] : tune.patterns)
        for (const Row& row : pattern.rows)
            for (const Cell& cell : row.cells)
                if (cell.instrument != 0 && !tune.instruments.count(cell.instrument))
                    throw TuneError(row.sourceLine,
                                    "instrument " + std::to_string(cell.instrument) + " is not defined");
}

// Rows whose cells are all empty are left out. They must be filtered first, because the last
// stored row carries an end mark. A pattern with nothing to store appends no bytes at all, which
// BuildModule tests for.
void AppendPattern(const Pattern& pattern, std::vector<uint8_t>& out) {
    std::vector<const Row*> stored;
    for (const Row& row : pattern.rows) {
        bool any = false;
        for (const Cell& cell : row.cells) any = any || !cell.Empty();
        if (any) stored.push_back(&row);
    }
    for (size_t r = 0; r < stored.size(); ++r) {
        const Row& row = *stored[r];
        out.push_back(static_cast<uint8_t>(row.line | (r + 1 == stored.size() ? 0x80 : 0)));
        int last = 0;
        // Finds the highest channel in use, which gets the end mark below. Each stored row has at
        // least one filled cell, so the mark is always written.
        for (int c = 0; c < kChannels; ++c)
            if (!row.cells[c].Empty()) last = c;
        for (int c = 0; c <= last; ++c) {
            const Cell& cell = row.cells[c];
            if (cell.Empty()) continue;
            out.push_back(static_cast<uint8_t>(c | (c == last ? 0x80 : 0)));
            // The instrument number is split: its bit 4 moves to bit 7 here and its low nibble
            // goes into the next byte. Note 9, octave 4, instrument 19 and command 10 give 0xC9,
            // then 0x3A.
            out.push_back(static_cast<uint8_t>((cell.note & 0x0F) | ((cell.octave & 7) << 4) |
                                               ((cell.instrument & 0x10) << 3)));
            out.push_back(static_cast<uint8_t>(((cell.instrument & 0x0F) << 4) | (cell.command & 0x0F)));
            // The parameter byte exists only when the command nibble is nonzero, so a reader has
            // to test that nibble to find the next channel.
            if (cell.command != 0) out.push_back(cell.parameter);
        }
    }
}

}  // namespace

std::vector<uint8_t> BuildModule(const Tune& tune) {
    // ParseTune accepts a text without a speed line, so the range is tested again here. A limit of
    // 31 also leaves bit 7 free for the description flag below.
    if (tune.speed < 1 || tune.speed > 31)
        throw TuneError(tune.lastSourceLine, "the tune gives no speed (write 'speed N', 1-31)");
    CheckOrder(tune);
    CheckInstruments(tune);

    std::vector<uint8_t> out;
    AppendText(out, "RAD by REALiTY!!");
    out.push_back(0x10);
    out.push_back(static_cast<uint8_t>(tune.speed | (tune.description.empty() ? 0 : 0x80)));
    if (!tune.description.empty()) {
        for (size_t i = 0; i < tune.description.size(); ++i) {
            if (i > 0) {
                out.push_back(0x0D);
                out.push_back(0x0A);
            }
            AppendText(out, tune.description[i]);
        }
        // The zero ends the description. ParseTune admits only printable ASCII, so no line it read
        // can hold a zero of its own.
        out.push_back(0);
    }
    for (const auto& [number, instrument] : tune.instruments) {
        out.push_back(static_cast<uint8_t>(number));
        for (uint8_t b : instrument.Record()) out.push_back(b);
    }
    // A zero where an instrument number would stand ends the list, which works because parsed
    // instrument numbers start at 1.
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(tune.order.size()));
    // Bit 7 tells a jump from a pattern number: a jump to position 2 is stored as 0x82.
    for (const OrderEntry& e : tune.order)
        out.push_back(static_cast<uint8_t>(e.jump ? 0x80 | e.value : e.value));
    // The offset table is reserved now and filled in as each pattern's start becomes known. It is
    // kept as an index because appending patterns can move the vector's storage.
    const size_t table = out.size();
    out.resize(out.size() + 64, 0);
    for (int n = 0; n <= kMaxPattern; ++n) {
        auto it = tune.patterns.find(n);
        if (it == tune.patterns.end()) continue;
        const size_t start = out.size();
        AppendPattern(it->second, out);
        // A pattern that stored nothing keeps offset 0, the same as an undefined one.
        if (out.size() == start) continue;
        // Such a start no longer fits the two-byte offset. Stopping is enough, as the size test
        // after the loop then throws.
        if (start > 0xFFFF) break;
        out[table + 2 * n] = static_cast<uint8_t>(start & 0xFF);
        out[table + 2 * n + 1] = static_cast<uint8_t>(start >> 8);
    }
    if (out.size() > 0xFFFF)
        throw TuneError(tune.lastSourceLine, "the module would be " + std::to_string(out.size()) +
                                                 " bytes long, more than 65,535");
    return out;
}

// Turns a TuneError into a runtime_error reading "file:line: message". Other exceptions pass
// through unchanged.
std::vector<uint8_t> CompileTune(std::string_view text, std::string_view fileName) {
    try {
        return BuildModule(ParseTune(text));
    } catch (const TuneError& e) {
        throw std::runtime_error(std::string(fileName) + ":" + std::to_string(e.line()) + ": " + e.what());
    }
}

std::string ModuleSource(const std::vector<uint8_t>& module, std::string_view sourceName) {
    std::string s;
    s += "// Made by tunec from " + std::string(sourceName) + "; edit the tune there.\n";
    s += "#include \"assets/assets.h\"\n\n";
    s += "const uint8_t ModuleImage[] = {\n";
    char hex[8];
    for (size_t i = 0; i < module.size(); ++i) {
        if (i % 16 == 0) s += "   ";
        std::snprintf(hex, sizeof hex, " 0x%02X,", module[i]);
        s += hex;
        // Ends a line after 16 bytes or after the last byte; one test covers both, so a length
        // divisible by 16 gets no blank line.
        if (i % 16 == 15 || i + 1 == module.size()) s += "\n";
    }
    s += "};\n\n";
    s += "const uint16_t ModuleImageLength = " + std::to_string(module.size()) + ";\n";
    return s;
}

// Plays the order list without sound until a state recurs. With order "0 1 jump 1", speed 6 and no
// breaks or speed changes, each pattern lasts 384 ticks; position 1 recurs at tick 768, giving an
// intro of 384 and a loop of 384.
PlayTimeline WalkTune(const Tune& tune) {
    PlayTimeline t;
    if (tune.order.empty() || tune.order[0].jump) return t;
    const int count = static_cast<int>(tune.order.size());
    // State at the start of each order: position, first line, speed.
    std::map<std::tuple<int, int, int>, long> seenAt;
    int position = 0, line = 0, speed = tune.speed;
    long ticks = 0;
    // If no state recurs within this many orders, the positions are returned but the intro and
    // loop fields are never set.
    for (int guard = 0; guard < 100000; ++guard) {
        // Position alone is not enough: the same order entered at another line or speed can last a
        // different time.
        auto key = std::make_tuple(position, line, speed);
        if (auto it = seenAt.find(key); it != seenAt.end()) {
            t.introTicks = it->second;
            t.loopTicks = ticks - it->second;
            t.loopOrderPosition = position;
            return t;
        }
        seenAt[key] = ticks;
        t.positions.push_back(position);
        // The at() call throws std::out_of_range for a pattern number the tune does not define.
        const Pattern& pattern = tune.patterns.at(tune.order[position].value);
        int next = 0;
        for (; line < kLinesPerPattern; ++line) {
            const Row* row = nullptr;
            for (const Row& r : pattern.rows)
                if (r.line == line) row = &r;
            int breakTo = -1;
            if (row) {
                // Channels are read in order and a break ends the scan, so a speed command counts
                // on a break line only if its channel comes before the break's.
                for (const Cell& cell : row->cells) {
                    if (cell.command == 15) speed = cell.parameter;
                    if (cell.command == 13) {
                        breakTo = cell.parameter;
                        break;
                    }
                }
            }
            if (breakTo >= 0) {
                ticks += speed + 1;  // a break line counts one tick more
                next = breakTo;
                break;
            }
            ticks += speed == 0 ? 256 : speed;
        }
        // A break makes the next pattern start at its line; otherwise this is 0.
        line = next;
        // Past the end, play wraps to position 0. The loop below needs each chain of jumps to
        // reach a pattern.
        int p = position + 1 >= count ? 0 : position + 1;
        while (tune.order[p].jump) p = tune.order[p].value;
        position = p;
    }
    return t;
}

}  // namespace tunec
