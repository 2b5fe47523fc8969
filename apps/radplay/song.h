// How a module plays out in time, worked out from its bytes without
// synthesis: the sequencer's walk through the order list, its jumps,
// pattern breaks and speed changes, line by line, exactly as the player
// takes them (the module read through 16-bit offsets from a 65,536-byte
// copy, as the player reads it), until play comes back to a state it was
// in before (the loop) or runs past the last order entry (the end).
//
// The state compared is the one at the start of each order: order
// position, line, pattern read position and speed; from it everything
// that follows is fixed. radplay's --info, renders, traces and live play
// all take their lengths from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace radsong {

// The player's timer: the interval timer's 1,193,182 Hz divided by 65,536.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// "1:27.882" (m:ss.mmm) for ticks at the timer's rate.
std::string FormatTicks(uint64_t ticks);
double TicksToSeconds(uint64_t ticks);

// One played line: what the sequencer read on its line tick.
struct PlayedLine {
    uint64_t tick;       // line ticks and countdown ticks before it, from the walk's start
    uint16_t order;      // order position
    uint8_t pattern;     // the order entry's pattern number
    uint8_t line;        // 0-63
    uint8_t speed;       // ticks per line after its entries (command F)
    uint16_t ticks;      // how long it lasts: speed (0: 256), one more with a break
    uint16_t entries;    // module offset of its first entry, 0 when none was read
    uint8_t entryCount;  // entries read (a break stops reading)
    bool breaks;         // a pattern break ends it
};

struct Start {
    uint16_t order = 0;  // order position (a jump there is followed)
    int speed = -1;      // ticks per line there; -1: the module's own
};

class Song {
 public:
    // Walks the module in module[0, 65536) from start.
    static Song Walk(const uint8_t* module, const Start& start = Start());

    // The player accepts the module (signature and version); a refused
    // module plays nothing and has no length.
    bool playable = false;
    uint8_t initialSpeed = 0;  // the module's own
    uint8_t startSpeed = 0;    // the walk's at its start
    uint16_t orderCount = 0;
    uint16_t orderListOffset = 0;
    uint16_t patternTableOffset = 0;

    // The first pass: from the start until play reaches the loop start
    // again, or the end.
    uint64_t passTicks = 0;
    bool loops = false;          // false: the song ends
    uint16_t loopOrder = 0;      // where the loop starts: order position
    uint8_t loopLine = 0;        // and line
    uint64_t loopStartTick = 0;  // ticks before the loop start is first reached
    uint64_t loopTicks = 0;      // one time through the loop
    bool truncated = false;      // gave up: no repetition within the walk's bound

    std::vector<PlayedLine> lines;  // the first pass, in order

    // Ticks of the first pass and loops more times round the loop (a song
    // that ends has no loop to repeat).
    uint64_t TicksWithLoops(uint64_t loops) const;
    // The first line played at order position order, or null.
    const PlayedLine* FirstLineAt(uint16_t order) const;
    // The speed play has when it comes to that line.
    uint8_t SpeedBefore(const PlayedLine* line) const;
    // The order positions played, in the order they first come.
    std::vector<uint16_t> OrdersPlayed() const;
    // The order entry's byte at position order.
    uint8_t OrderEntry(const uint8_t* module, uint16_t order) const;
    // Bit c (0-8): a note is keyed on channel c in a played line.
    uint16_t ChannelsUsed(const uint8_t* module) const;
    // Pattern numbers played (bit n for pattern n, 0-31).
    uint32_t PatternsPlayed() const;
};

}  // namespace radsong
