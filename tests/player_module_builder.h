// Small modules in RAD format version 1.0, built in the test.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace playertest {

// A note byte's note value and octave.
constexpr uint8_t Note(uint8_t value, uint8_t octave) { return static_cast<uint8_t>(value | (octave << 4)); }

struct TestEntry {
    uint8_t channel;
    uint8_t note = 0;        // note value and octave (bits 0-6)
    uint8_t instrument = 0;  // 0-31, its bit 4 goes into the note byte
    uint8_t command = 0;
    uint8_t parameter = 0;
};

struct TestLine {
    uint8_t number;
    std::vector<TestEntry> entries;
};

using Instrument = std::array<uint8_t, 11>;

struct TestModule {
    uint8_t flags = 0x06;
    std::string description;  // written when flags bit 7 is set
    std::vector<std::pair<uint8_t, Instrument>> instruments;
    std::vector<uint8_t> orders = {0};
    std::map<uint8_t, std::vector<TestLine>> patterns;

    // The module's bytes, pattern data after the table in pattern order.
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> m;
        for (char c : std::string("RAD test module!")) m.push_back(static_cast<uint8_t>(c));
        m.push_back(0x10);
        m.push_back(flags);
        if (flags & 0x80) {
            for (char c : description) m.push_back(static_cast<uint8_t>(c));
            m.push_back(0);
        }
        for (const auto& [number, record] : instruments) {
            m.push_back(number);
            for (uint8_t b : record) m.push_back(b);
        }
        m.push_back(0);
        m.push_back(static_cast<uint8_t>(orders.size()));
        for (uint8_t o : orders) m.push_back(o);
        size_t table = m.size();
        m.resize(m.size() + 64, 0);
        for (const auto& [number, lines] : patterns) {
            if (lines.empty()) continue;
            m[table + 2 * number] = static_cast<uint8_t>(m.size());
            m[table + 2 * number + 1] = static_cast<uint8_t>(m.size() >> 8);
            for (size_t l = 0; l < lines.size(); ++l) {
                const TestLine& line = lines[l];
                m.push_back(static_cast<uint8_t>(line.number | (l + 1 == lines.size() ? 0x80 : 0)));
                for (size_t e = 0; e < line.entries.size(); ++e) {
                    const TestEntry& entry = line.entries[e];
                    bool last = e + 1 == line.entries.size();
                    m.push_back(static_cast<uint8_t>(entry.channel | (last ? 0x80 : 0)));
                    m.push_back(static_cast<uint8_t>(entry.note | ((entry.instrument & 0x10) << 3)));
                    m.push_back(static_cast<uint8_t>(((entry.instrument & 0x0F) << 4) | entry.command));
                    if (entry.command != 0) m.push_back(entry.parameter);
                }
            }
        }
        return m;
    }
};

// Module bytes in a zero-filled 65,536-byte buffer, as radplay hands them
// to the player.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
    bytes.resize(65536, 0);
    return bytes;
}

}  // namespace playertest
