// radplay's live play: the song in real time through the host's audio
// output, for as long as the song (its pass and --loops), steered by keys
// where standard input is a terminal, with a one-line status where standard
// error is one.
#pragma once

#include <cstdint>
#include <string>

#include "apps/radplay/live_terminal.h"
#include "apps/radplay/song.h"

namespace radplay {

struct LiveSong {
    const uint8_t* module = nullptr;      // the 65,536-byte copy
    const radsong::Song* song = nullptr;  // walked from where play starts
    uint16_t startOrder = 0;
    int startSpeed = -1;
    uint64_t loops = 0;     // times round the loop after the pass
    uint16_t mask = 0x1FF;  // channels heard
    std::string title;      // the description's first line, or the file's name
};

enum class LiveEnd { kEnded, kQuit, kStopped, kFailed };

// Plays one song; the channel mask as the keys left it goes back in mask.
LiveEnd PlayLive(const LiveSong& live, LiveTerminal* terminal, uint16_t* mask);

// The keys, as ? shows them.
extern const char kLiveKeys[];

}  // namespace radplay
