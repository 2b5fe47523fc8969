// Reads a module file in RAD format version 1.0 and checks it against the
// layout and the constraints a playable module meets. Used by radplay, the
// tune compiler and the tests; independent of the player itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace radcheck {

constexpr size_t kMaxModuleSize = 65536;

struct Instrument {
    size_t offset;      // of the number byte; the record follows it
    uint8_t number;     // 1-31
    uint8_t bytes[11];  // the register bytes in record order
};

struct Entry {
    size_t offset;  // of the channel byte
    uint8_t channel;
    uint8_t note;
    uint8_t instrumentCommand;
    uint8_t parameter;  // 0 when the command is 0 (no parameter byte)

    uint8_t NoteValue() const { return note & 0x0F; }
    uint8_t Octave() const { return (note >> 4) & 0x07; }
    uint8_t InstrumentNumber() const {
        return static_cast<uint8_t>(((note & 0x80) >> 3) | (instrumentCommand >> 4));
    }
    uint8_t Command() const { return instrumentCommand & 0x0F; }
};

struct Line {
    size_t offset;  // of the line byte
    uint8_t number;
    std::vector<Entry> entries;
};

struct Pattern {
    uint16_t tableWord = 0;  // offset of its data, 0 for none
    std::vector<Line> lines;
};

struct ModuleInfo {
    uint8_t flags = 0;
    uint8_t speed = 0;
    bool hasDescription = false;
    std::string description;              // without its closing 0
    std::vector<Instrument> instruments;  // in file order
    size_t orderCountOffset = 0;
    size_t orderListOffset = 0;
    std::vector<uint8_t> orders;
    size_t patternTableOffset = 0;
    Pattern patterns[32];
    // Things a playable module may hold that are probably not meant: an
    // instrument listed twice, a note with an instrument the module lacks.
    std::vector<std::string> notes;

    // Pattern numbers that the order list plays, in ascending order.
    std::vector<uint8_t> PatternsInUse() const;
};

struct Fault {
    size_t offset = 0;
    std::string message;
};

// Checks the size bytes at data. Returns true for a playable module and
// fills info; returns false with the first fault found (info then holds
// what was read up to it).
bool CheckModule(const uint8_t* data, size_t size, ModuleInfo* info, Fault* fault);

// "offset 0x0012 (18): <message>".
std::string FormatFault(const Fault& fault);

}  // namespace radcheck
