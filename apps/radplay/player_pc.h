// The emulated PC with the music player on its timer, as radplay runs it:
// the one place radplay meets the PC's hooks (sound, FM register writes,
// the front end's real-time slices), the FM chip's channel mask and the
// player's own state. The player runs from the timer interrupt, as the
// program runs it; radplay reads where it is and moves it between ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/pc/machine.h"

namespace radplay {

class PlayerPc {
 public:
    // Chip-rate mono samples, the PC's whole sound, as time passes.
    using SoundFn = std::function<void(const int16_t* samples, size_t count)>;
    // A real-time slice at virtual time at (only with realTime).
    using SliceFn = std::function<void(pc::Picos at)>;

    PlayerPc() = default;
    ~PlayerPc();
    PlayerPc(const PlayerPc&) = delete;
    PlayerPc& operator=(const PlayerPc&) = delete;

    // Power-on; the player set up on module (a 65,536-byte buffer), moved to
    // order position startOrder (a jump there followed) at startSpeed (-1:
    // the module's own) and hooked onto the timer. sound gets the PC's
    // sound (none: the chip makes none); with slice the PC runs in real
    // time and calls it at each slice. Returns whether the player took the
    // module.
    bool Start(const uint8_t* module, uint16_t startOrder, int startSpeed, SoundFn sound,
               SliceFn slice = nullptr);
    // Unhooks the player, silences the chip and hands on the last sound.
    void Stop();

    // Channels heard: bit c for channel c (0-8).
    void SetChannelMask(uint16_t mask);
    uint16_t ChannelMask() const { return mask_; }

    // Lets virtual time run to t, the player ticking as the timer says.
    void RunUntil(pc::Picos t);
    pc::Picos Now() const;
    void FlushSound();
    // Timer ticks (player ticks) since Start.
    uint64_t Ticks() const;

    // When the tick-th tick since power-on comes (from 1), and the chip's
    // samples: how many are complete at time t, when sample n is.
    static pc::Picos TickTime(uint64_t tick);
    static uint64_t SamplesAt(pc::Picos t);
    static pc::Picos SampleTime(uint64_t sample);

    struct Position {
        uint16_t order;   // order position
        uint8_t pattern;  // its pattern number
        uint8_t line;     // the line the next line tick plays
        uint8_t speed;
        bool lineTickNext;  // the next tick plays a line
    };
    Position Where() const;
    // Moves play to line 0 of order position order (a jump there followed)
    // at speed, between two ticks; the notes sounding are keyed off.
    void Seek(uint16_t order, uint8_t speed);

    // The trace: every FM register write of ticks player ticks, called
    // without the timer, tick 0 being the set-up. write is called with the
    // tick, the register and the value; stop ends it early when it returns
    // true.
    static void TraceRegisterWrites(const uint8_t* module, uint64_t ticks,
                                    const std::function<void(uint64_t, uint8_t, uint8_t)>& write,
                                    const std::function<bool()>& stop);

 private:
    class Slices;
    bool running_ = false;
    uint16_t mask_ = 0x1FF;
    SoundFn sound_;
    Slices* slices_ = nullptr;
};

}  // namespace radplay
