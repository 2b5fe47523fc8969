// See song.h. The walk follows player/sequencer.cpp and player/loader.cpp
// step for step at the level of line ticks; the tests hold it against the
// player itself.
#include "apps/radplay/song.h"

#include <cstdio>
#include <unordered_map>

namespace radsong {

namespace {

// More lines than any sensible song plays before it repeats.
constexpr size_t kMaxLines = 4000000;

constexpr uint8_t kChannels = 9;
constexpr uint8_t kCommandBreak = 0xD;
constexpr uint8_t kCommandSpeed = 0xF;
constexpr uint8_t kCommandPortamento = 0x3;

// Run has Loader find the tables, then adds one PlayedLine for each line played, empty ones
// included. EnterOrder and PatternBreak set order_, pattern_ and cursor_ together. Offsets are 16
// bits wide and wrap, so reads stay inside a 65,536-byte buffer. A cursor_ of 0 means no pattern
// data is left, and the remaining lines play empty.
class Walker {
 public:
    explicit Walker(const uint8_t* module) : m_(module) {}

    Song Run(const Start& start);

 private:
    uint8_t Byte(uint16_t at) const { return m_[at]; }
    uint16_t Word(uint16_t at) const {
        return static_cast<uint16_t>(Byte(at) | Byte(static_cast<uint16_t>(at + 1)) << 8);
    }
    // The pattern table has 32 words; a higher number gets 0, the same as a pattern without data.
    uint16_t PatternStart(uint8_t n) const {
        return n > 31 ? 0 : Word(static_cast<uint16_t>(song_.patternTableOffset + n * 2));
    }
    uint8_t EntryLength(uint16_t p) const { return (Byte(static_cast<uint16_t>(p + 2)) & 0x0F) ? 4 : 3; }
    // An entry must end by 0xFFFF: at 0xFFFD three bytes just fit, but a parameter byte would not.
    // A p of 0 comes from wrapping past the end.
    bool EntryFits(uint16_t p) const {
        if (p == 0 || p > 0xFFFD) return false;
        return (Byte(static_cast<uint16_t>(p + 2)) & 0x0F) == 0 || p != 0xFFFD;
    }
    // Takes the offset of a line byte and returns that of the next one, or 0 when an entry does
    // not fit.
    uint16_t SkipLine(uint16_t offset) const {
        uint16_t p = static_cast<uint16_t>(offset + 1);
        for (;;) {
            if (!EntryFits(p)) return 0;
            const uint8_t channel = Byte(p);
            p = static_cast<uint16_t>(p + EntryLength(p));
            if (channel & 0x80) return p;
        }
    }
    // Follows jumps from position p as AdvanceOrder does; sets the pattern
    // read position. Returns false when play runs past the last entry.
    bool EnterOrder(uint16_t p, bool fromEnd);
    // The end is tested here because EnterOrder wraps p to 0 before using it.
    bool AdvanceOrder() {
        uint16_t p = static_cast<uint16_t>(order_ + 1);
        return EnterOrder(p, p >= song_.orderCount);
    }
    bool PatternBreak(uint8_t target);
    bool Loader();

    const uint8_t* m_;
    Song song_;
    uint16_t order_ = 0;
    uint16_t cursor_ = 0;
    uint8_t line_ = 0;
    uint8_t speed_ = 0;
    uint8_t pattern_ = 0;
};

// Fails only on a wrong signature or version; the rest is taken as it comes. Bit 7 of the flags
// says that a description follows, the low five bits are the speed.
bool Walker::Loader() {
    if (Byte(0) != 'R' || Byte(1) != 'A' || Byte(2) != 'D' || Byte(3) != ' ' || Byte(16) != 0x10)
        return false;
    const uint8_t flags = Byte(17);
    song_.initialSpeed = flags & 0x1F;
    uint16_t p = 18;
    if (flags & 0x80) {
        while (Byte(p) != 0 && p != 0xFFFF) ++p;
        ++p;
    }
    // Each instrument is a number byte and 11 register bytes; number 0 ends the list. Running out
    // of the buffer ends it too.
    for (;;) {
        const uint8_t n = Byte(p);
        ++p;
        if (n == 0 || p == 0) break;
        if (p > 0xFFFF - 11) break;
        p = static_cast<uint16_t>(p + 11);
    }
    // The order list and the pattern table follow the count directly: with the count 3 at offset
    // 100, the list is at 101 to 103 and the table at 104.
    song_.orderCount = Byte(p);
    song_.orderListOffset = static_cast<uint16_t>(p + 1);
    song_.patternTableOffset = static_cast<uint16_t>(p + 1 + song_.orderCount);
    return true;
}

// An entry with bit 7 set is a jump: 0x85 leads to position 5, or to 0 if the list is shorter. The
// result only passes fromEnd on; the new position is set either way.
bool Walker::EnterOrder(uint16_t p, bool fromEnd) {
    if (p >= song_.orderCount) p = 0;
    uint8_t entry;
    uint8_t jumps = 0;
    for (;;) {
        order_ = p;
        entry = Byte(static_cast<uint16_t>(song_.orderListOffset + p));
        if ((entry & 0x80) == 0) break;
        // Jump targets are 0 to 127, so a chain this long is a ring. Play then stands on no
        // pattern.
        if (++jumps > 128) {
            cursor_ = 0;
            pattern_ = 0xFF;
            return !fromEnd;
        }
        p = entry & 0x7F;
        if (p >= song_.orderCount) p = 0;
    }
    pattern_ = entry;
    cursor_ = PatternStart(entry);
    return !fromEnd;
}

bool Walker::PatternBreak(uint8_t target) {
    line_ = target;
    uint16_t p = static_cast<uint16_t>(order_ + 1);
    const bool fromEnd = p >= song_.orderCount;
    EnterOrder(p, fromEnd);
    if (cursor_ != 0) {
        p = cursor_;
        for (;;) {
            const uint8_t lineByte = Byte(p);
            if ((lineByte & 0x7F) >= target) break;
            if (lineByte & 0x80) {
                p = 0;
                break;
            }
            p = SkipLine(p);
            if (p == 0) break;
        }
        cursor_ = p;
    }
    return !fromEnd;
}

Song Walker::Run(const Start& start) {
    if (!Loader()) return song_;
    song_.playable = true;
    speed_ = start.speed >= 0 ? static_cast<uint8_t>(start.speed) : song_.initialSpeed;
    song_.startSpeed = speed_;
    if (start.order == 0) {
        // The first order entry is taken as a pattern number as it stands.
        order_ = 0;
        // A jump here is not followed: its value is above 31, so it gets no data and 64 empty
        // lines play first.
        pattern_ = Byte(song_.orderListOffset);
        cursor_ = PatternStart(pattern_);
    } else {
        EnterOrder(start.order, false);
    }
    line_ = 0;

    std::unordered_map<uint64_t, uint64_t> seen;  // order-start state -> tick
    uint64_t tick = 0;
    bool orderStart = true;
    for (;;) {
        if (orderStart) {
            // These four values decide all later play, so meeting them again proves a loop.
            // Without the speed, a repeat at another tempo would pass for one.
            const uint64_t key =
                uint64_t{order_} << 32 | uint64_t{line_} << 24 | uint64_t{cursor_} << 8 | speed_;
            auto [it, fresh] = seen.emplace(key, tick);
            if (!fresh) {
                song_.loops = true;
                song_.loopOrder = order_;
                song_.loopLine = line_;
                // A state first met at tick 768 and again at 2304 gives a loop start of 768 and a
                // length of 1536.
                song_.loopStartTick = it->second;
                song_.loopTicks = tick - it->second;
                break;
            }
            orderStart = false;
        }
        if (song_.lines.size() >= kMaxLines) {
            song_.truncated = true;
            break;
        }
        PlayedLine played = {tick, order_, pattern_, line_, 0, 0, 0, 0, false};
        int breakTo = -1;
        uint16_t p = cursor_;
        // The cursor waits at the next stored line until line_ reaches its number.
        if (p != 0 && (Byte(p) & 0x7F) == line_) {
            const bool lastLine = Byte(p) & 0x80;
            ++p;
            played.entries = p;
            for (;;) {
                if (!EntryFits(p)) {
                    cursor_ = 0;
                    break;
                }
                const uint8_t channel = Byte(p);
                const uint8_t command = Byte(static_cast<uint16_t>(p + 2)) & 0x0F;
                const uint8_t parameter = command ? Byte(static_cast<uint16_t>(p + 3)) : 0;
                p = static_cast<uint16_t>(p + EntryLength(p));
                ++played.entryCount;
                if ((channel & 0x7F) < kChannels) {
                    // Takes effect on this very line, whose length is worked out after its
                    // entries; the last speed command read wins.
                    if (command == kCommandSpeed) speed_ = parameter;
                    // Entries after the break are not read, so a speed command among them does
                    // nothing.
                    if (command == kCommandBreak && parameter < 64) {
                        breakTo = parameter;
                        break;
                    }
                }
                if (channel & 0x80) {
                    cursor_ = lastLine ? 0 : p;
                    break;
                }
            }
        }
        played.speed = speed_;
        bool goesOn;
        if (breakTo >= 0) {
            // The countdown starts at speed, not speed - 1: one tick more.
            played.ticks = static_cast<uint16_t>(speed_ + 1);
            played.breaks = true;
            goesOn = PatternBreak(static_cast<uint8_t>(breakTo));
            orderStart = true;
        } else {
            played.ticks = speed_ == 0 ? 256 : speed_;
            goesOn = true;
            if (++line_ == 64) {
                line_ = 0;
                goesOn = AdvanceOrder();
                orderStart = true;
            }
        }
        song_.lines.push_back(played);
        tick += played.ticks;
        // The line just added still counts towards the length.
        if (!goesOn) break;  // past the last order entry: the song ends
    }
    song_.passTicks = tick;
    return song_;
}

}  // namespace

std::string FormatTicks(uint64_t ticks) {
    // Rounded before it is split, so that 59.9996 seconds gives 1:00.000.
    const uint64_t ms = static_cast<uint64_t>(TicksToSeconds(ticks) * 1000.0 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

double TicksToSeconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

Song Song::Walk(const uint8_t* module, const Start& start) { return Walker(module).Run(start); }

// passTicks already holds the loop once: 2304 ticks with a loop of 1536 and two more rounds make
// 5376.
uint64_t Song::TicksWithLoops(uint64_t loopsMore) const {
    return loops ? passTicks + loopsMore * loopTicks : passTicks;
}

const PlayedLine* Song::FirstLineAt(uint16_t order) const {
    for (const PlayedLine& line : lines) {
        if (line.order == order) return &line;
    }
    return nullptr;
}

// line must point into this song's lines, since the one before it is read; null gives the start
// speed.
uint8_t Song::SpeedBefore(const PlayedLine* line) const {
    return line == nullptr || line == &lines.front() ? startSpeed : line[-1].speed;
}

// Each position once, in the order first played. The count is one byte, so 256 flags suffice.
std::vector<uint16_t> Song::OrdersPlayed() const {
    std::vector<uint16_t> orders;
    std::vector<bool> seen(256, false);
    for (const PlayedLine& line : lines) {
        if (!seen[line.order & 0xFF]) {
            seen[line.order & 0xFF] = true;
            orders.push_back(line.order);
        }
    }
    return orders;
}

uint8_t Song::OrderEntry(const uint8_t* module, uint16_t order) const {
    return module[static_cast<uint16_t>(orderListOffset + order)];
}

// Rereads just the entries the walk counted, so those behind a break are left out and the bounds
// need no second check. Only note values 1 to 12 count, and not with a portamento command.
uint16_t Song::ChannelsUsed(const uint8_t* module) const {
    uint16_t used = 0;
    for (const PlayedLine& line : lines) {
        uint16_t p = line.entries;
        for (uint8_t i = 0; i < line.entryCount; ++i) {
            const uint8_t channel = module[p] & 0x7F;
            const uint8_t note = module[static_cast<uint16_t>(p + 1)];
            const uint8_t command = module[static_cast<uint16_t>(p + 2)] & 0x0F;
            const uint8_t value = note & 0x0F;
            if (channel < kChannels && note != 0 && value >= 1 && value <= 12 &&
                command != kCommandPortamento) {
                used = static_cast<uint16_t>(used | 1u << channel);
            }
            p = static_cast<uint16_t>(p + (command ? 4 : 3));
        }
    }
    return used;
}

uint32_t Song::PatternsPlayed() const {
    uint32_t played = 0;
    for (const PlayedLine& line : lines) {
        // Leaves out 0xFF and unfollowed jumps, which have no bit in the 32-bit mask.
        if (line.pattern < 32) played |= 1u << line.pattern;
    }
    return played;
}

}  // namespace radsong
