// Reference vectors of the FM chip: a register program (NAME.txt) and the
// chip's output for it, as sent to the DAC (NAME.dac, 16-bit) and as summed
// before clamping (NAME.sum, 32-bit), both little-endian, one per sample.
//
// NAME.txt:
//   # description
//   samples N
//   S RR VV        write VVh to register RRh before sample S is made
//   S R VV         read the status before sample S; bits 7-5 must equal VVh
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace opl2_vectors {

struct Event {
    uint64_t sample;
    bool read;      // a status read, else a register write
    uint8_t reg;    // register (writes)
    uint8_t value;  // value written, or status bits 7-5 expected
};

struct Vector {
    std::string name;
    std::string description;
    uint64_t samples = 0;
    std::vector<Event> events;  // in time order
    std::vector<int16_t> dac;
    std::vector<int32_t> sum;
};

// Anything longer is not a vector of this kind (and would not fit in memory).
constexpr uint64_t kMaxSamples = 100000000;

namespace detail {

inline bool ParseHex(const std::string& s, uint8_t* out) {
    if (s.empty() || s.size() > 2) return false;
    unsigned v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
        else return false;
    }
    *out = static_cast<uint8_t>(v);
    return true;
}

inline bool ParseDecimal(const std::string& s, uint64_t* out) {
    if (s.empty() || s.size() > 12) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

inline bool ReadBytes(const std::filesystem::path& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path.string() + ": cannot be opened";
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = path.string() + ": read error";
        return false;
    }
    return true;
}

// Little-endian values of `width` bytes; the file must hold exactly `count`.
template <typename T>
bool ReadSamples(const std::filesystem::path& path, uint64_t count, std::vector<T>* out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, &bytes, error)) return false;
    if (bytes.size() != count * sizeof(T)) {
        *error = path.string() + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(count * sizeof(T)) + " (" + std::to_string(count) + " samples of " +
                 std::to_string(sizeof(T)) + " bytes)";
        return false;
    }
    out->resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (size_t b = 0; b < sizeof(T); ++b)
            v |= static_cast<uint32_t>(bytes[i * sizeof(T) + b]) << (8 * b);
        (*out)[i] = static_cast<T>(v);
    }
    return true;
}

}  // namespace detail

// Reads and checks the program text; `where` names it in messages.
inline bool ParseProgram(const std::string& text, const std::string& where, Vector* v, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveSamples = false;
    uint64_t last = 0;
    auto fail = [&](const std::string& what) {
        *error = where + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (v->description.empty()) {
                const size_t start = line.find_first_not_of("# ");
                v->description = start == std::string::npos ? "" : line.substr(start);
            }
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.empty()) continue;
        if (f[0] == "samples") {
            if (haveSamples) return fail("a second 'samples' line");
            if (f.size() != 2 || !detail::ParseDecimal(f[1], &v->samples))
                return fail("expected 'samples N'");
            if (v->samples == 0 || v->samples > kMaxSamples)
                return fail("sample count " + f[1] + " is out of range 1-" + std::to_string(kMaxSamples));
            haveSamples = true;
            continue;
        }
        if (!haveSamples) return fail("an event before the 'samples' line");
        if (f.size() != 3) return fail("expected 'SAMPLE REG VALUE' or 'SAMPLE R VALUE'");
        Event e{};
        if (!detail::ParseDecimal(f[0], &e.sample)) return fail("'" + f[0] + "' is not a sample index");
        if (e.sample >= v->samples)
            return fail("sample " + f[0] + " is past the end (" + std::to_string(v->samples) + " samples)");
        if (e.sample < last) return fail("events are not in time order");
        last = e.sample;
        if (f[1] == "R" || f[1] == "r") {
            e.read = true;
        } else if (!detail::ParseHex(f[1], &e.reg)) {
            return fail("'" + f[1] + "' is not a register (two hex digits) or R");
        }
        if (!detail::ParseHex(f[2], &e.value)) return fail("'" + f[2] + "' is not a hex byte");
        v->events.push_back(e);
    }
    if (!haveSamples) return fail("no 'samples' line");
    return true;
}

// Loads NAME.txt, NAME.dac and NAME.sum from `dir`.
inline bool Load(const std::filesystem::path& dir, const std::string& name, Vector* v, std::string* error) {
    *v = Vector{};
    v->name = name;
    const std::filesystem::path txt = dir / (name + ".txt");
    std::vector<uint8_t> bytes;
    if (!detail::ReadBytes(txt, &bytes, error)) return false;
    if (bytes.size() > (1u << 24)) {
        *error = txt.string() + ": too large for a register program";
        return false;
    }
    if (!ParseProgram(std::string(bytes.begin(), bytes.end()), txt.string(), v, error)) return false;
    return detail::ReadSamples(dir / (name + ".dac"), v->samples, &v->dac, error) &&
           detail::ReadSamples(dir / (name + ".sum"), v->samples, &v->sum, error);
}

// The names of the vectors in `dir` (every NAME.txt), sorted.
inline std::vector<std::string> List(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How far a rendering agrees with the reference.
struct Comparison {
    uint64_t firstDifference = 0;  // samples equal before the first difference
    uint64_t equal = 0;
    int64_t largest = 0;  // largest absolute difference
    uint64_t count = 0;
    bool Exact() const { return equal == count; }
};

template <typename T>
Comparison Compare(const std::vector<T>& got, const std::vector<T>& want) {
    Comparison c;
    c.count = want.size();
    c.firstDifference = c.count;
    for (size_t i = 0; i < want.size(); ++i) {
        const int64_t d = i < got.size() ? static_cast<int64_t>(got[i]) - want[i] : INT64_MAX;
        if (d == 0) {
            ++c.equal;
            continue;
        }
        if (c.firstDifference == c.count) c.firstDifference = i;
        c.largest = std::max(c.largest, d < 0 ? -d : d);
    }
    return c;
}

}  // namespace opl2_vectors
