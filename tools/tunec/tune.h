// tunec: the tune notation, its parser and the module it compiles to.
//
// A tune source is plain text (see assets/tune/vrk-theme.tune for the
// notation, described at its top). ParseTune reads it into a Tune,
// BuildModule lays the Tune out as the bytes of a RAD 1.0 module, and
// ModuleSource turns those bytes into the C++ unit that defines
// ModuleImage. Every mistake in the source is reported as a TuneError
// that names the source line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tunec {

constexpr int kChannels = 9;
constexpr int kLinesPerPattern = 64;
constexpr int kMaxPattern = 31;
constexpr int kMaxInstrument = 31;

// A mistake in the source, at a 1-based source line.
class TuneError : public std::runtime_error {
 public:
    TuneError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
    int line() const { return line_; }

 private:
    int line_;
};

// One operator's share of an instrument, field by field as the chip has it.
struct Operator {
    uint8_t mult = 0;    // frequency multiplier, 0-15 (0 is one half)
    uint8_t level = 0;   // attenuation, 0 (loudest) to 63, 0.75 dB steps
    uint8_t ksl = 0;     // key-scale level bits, 0-3
    uint8_t attack = 0;  // rates 0-15, 15 fastest
    uint8_t decay = 0;
    uint8_t sustain = 0;  // sustain level 0-15, 0 loudest, 3 dB steps
    uint8_t release = 0;
    uint8_t wave = 0;  // 0 sine, 1 half sine, 2 absolute sine, 3 pulse
    bool tremolo = false;
    bool vibrato = false;
    bool hold = false;  // sustaining: holds the sustain level until key off
    bool ksr = false;   // envelope rates scale with pitch

    uint8_t CharacterByte() const;       // 20h group
    uint8_t LevelByte() const;           // 40h group
    uint8_t AttackDecayByte() const;     // 60h group
    uint8_t SustainReleaseByte() const;  // 80h group
};

struct Instrument {
    int number = 0;  // 1-31
    std::string name;
    Operator modulator;
    Operator carrier;
    uint8_t feedback = 0;   // 0-7
    bool additive = false;  // connection: false FM, true both operators heard
    int sourceLine = 0;

    // The 11 register values in the module's record order.
    std::array<uint8_t, 11> Record() const;
};

// One channel of one pattern line.
struct Cell {
    uint8_t note = 0;        // 0 none, 1-12 the player's note values (C# up to C), 15 key off
    uint8_t octave = 0;      // 0-7
    uint8_t instrument = 0;  // 0 none, 1-31
    uint8_t command = 0;     // 0-15
    uint8_t parameter = 0;   // stored only when command is not 0

    bool Empty() const { return note == 0 && command == 0; }
};

struct Row {
    int line = 0;  // 0-63
    std::array<Cell, kChannels> cells;
    int sourceLine = 0;
};

struct Pattern {
    int number = 0;
    std::string name;
    std::vector<Row> rows;  // strictly increasing line numbers
    int sourceLine = 0;
};

struct OrderEntry {
    bool jump = false;  // false: play pattern `value`; true: go on at position `value`
    int value = 0;
    int sourceLine = 0;
};

struct Tune {
    std::vector<std::string> description;  // lines, joined by CR LF
    int speed = 0;                         // initial ticks per line, 1-31
    std::map<int, Instrument> instruments;
    std::vector<OrderEntry> order;
    std::map<int, Pattern> patterns;
    int lastSourceLine = 1;
};

// Reads a tune source. Throws TuneError on the first mistake.
Tune ParseTune(std::string_view text);

// The module bytes of a parsed tune. Throws TuneError for a tune whose
// parts do not fit together (an undefined instrument or pattern, a bad
// jump, a module above 65,535 bytes).
std::vector<uint8_t> BuildModule(const Tune& tune);

// ParseTune and BuildModule in one; on a mistake throws std::runtime_error
// whose message reads "<fileName>:<line>: <what is wrong>".
std::vector<uint8_t> CompileTune(std::string_view text, std::string_view fileName);

// A C++ unit defining ModuleImage and ModuleImageLength with these bytes.
std::string ModuleSource(const std::vector<uint8_t>& module, std::string_view sourceName);

// How the order list plays out at the player's tick rate.
struct PlayTimeline {
    long introTicks = 0;         // ticks before play first returns to a position seen before
    long loopTicks = 0;          // ticks of one pass through the repeating part
    int loopOrderPosition = 0;   // order position at which the repeating part starts
    std::vector<int> positions;  // order positions played, in order, up to the loop
};

// Follows the order list, pattern breaks and speed changes the way the
// player does until play comes back to a state it was in before.
PlayTimeline WalkTune(const Tune& tune);

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

}  // namespace tunec
