// See live.h.
#include "apps/radplay/live.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "apps/radplay/pc_session.h"
#include "apps/radplay/signals.h"
#include "frontends/pacer.h"
#include "frontends/sound_output.h"

namespace radplay {

const char kLiveKeys[] =
    "keys: Space pause/resume, Left/Right previous/next order position, 1-9 mute or hear a channel, "
    "q or Esc quit, ? these keys\n";

namespace {

// The clock goes on in steps of 1 ms, far shorter than a tick.
constexpr pc::Picos kStep = pc::kPicosPerMs;
constexpr pc::Picos kFlushEvery = 10 * pc::kPicosPerMs;
constexpr pc::Picos kStatusEvery = 100 * pc::kPicosPerMs;

std::string Tenths(uint64_t ticks) {
    const uint64_t tenths = static_cast<uint64_t>(radsong::TicksToSeconds(ticks) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
    return text;
}

// The play clock of a song: ticks of the song from its start, over seeks.
struct Clock {
    uint64_t segmentTicks = 0;  // the PC's ticks before the stretch since the last seek
    uint64_t base = 0;          // the song's ticks at its start
    uint64_t total = 0;         // where the song ends
    uint64_t SongTicks(uint64_t pcTicks) const { return std::min(total, base + (pcTicks - segmentTicks)); }
    // The first tick that would play past the end comes then.
    pc::Picos End() const { return PlayerPc::TickTime(segmentTicks + (total - base) + 1); }
};

std::string StatusLine(const LiveSong& live, const PlayerPc::Position& shown, uint64_t songTicks, uint64_t total,
                       uint16_t mask, bool paused, int width) {
    const radsong::Song& song = *live.song;
    char text[160];
    std::string parts;
    std::snprintf(text, sizeof text, "order %u/%u pattern %u line %02u  speed %u  %s/%s", shown.order,
                  song.orderCount, shown.pattern, shown.line, shown.speed, Tenths(songTicks).c_str(),
                  Tenths(total).c_str());
    parts = text;
    if (song.loops && song.loopTicks) {
        const uint64_t rounds = (total - song.loopStartTick) / song.loopTicks;
        if (songTicks < song.loopStartTick) {
            parts += "  intro";
        } else {
            const uint64_t round = std::min(rounds, 1 + (songTicks - song.loopStartTick) / song.loopTicks);
            std::snprintf(text, sizeof text, "  loop %llu/%llu", static_cast<unsigned long long>(round),
                          static_cast<unsigned long long>(rounds));
            parts += text;
        }
    }
    if ((mask & 0x1FF) != 0x1FF) {
        parts += "  muted";
        for (int c = 0; c < 9; ++c) {
            if (!(mask >> c & 1)) parts += " " + std::to_string(c + 1);
        }
    }
    if (paused) parts += "  [paused]";
    // The title takes what room is left.
    const int room = width - 1 - static_cast<int>(parts.size()) - 2;
    std::string title = live.title;
    if (room < 4) return parts;
    if (static_cast<int>(title.size()) > room) title = title.substr(0, static_cast<size_t>(room - 3)) + "...";
    return title.empty() ? parts : title + "  " + parts;
}

}  // namespace

LiveEnd PlayLive(const LiveSong& live, LiveTerminal* terminal, uint16_t* maskOut) {
    static bool toldSilent = false;
    std::unique_ptr<frontend::SoundOutput> speakers(frontend::SoundOutput::ToSpeakers());
    if (speakers->Silent() && !toldSilent) {
        terminal->Say("radplay: no audio device; playing silently\n");
        toldSilent = true;
    }
    const radsong::Song& song = *live.song;
    const std::vector<uint16_t> orders = song.OrdersPlayed();
    uint16_t mask = live.mask;
    frontend::Pacer pacer;
    PlayerPc pc;
    pc.SetChannelMask(mask);
    frontend::SoundOutput* out = speakers.get();
    pc.Start(live.module, live.startOrder, live.startSpeed,
             [out](const int16_t* samples, size_t count) { out->Push(samples, count); },
             [&pacer](pc::Picos at) { pacer.Pace(at); });

    Clock clock;
    clock.total = song.TicksWithLoops(live.loops);
    LiveEnd end = LiveEnd::kEnded;
    bool paused = false;
    bool played = false;
    PlayerPc::Position shown = pc.Where();
    pc::Picos nextFlush = pc.Now(), nextStatus = pc.Now();
    auto showStatus = [&] {
        terminal->ShowStatus(StatusLine(live, shown, clock.SongTicks(pc.Ticks()), clock.total, mask, paused,
                                        terminal->Width()));
    };
    auto seek = [&](int step) {
        const uint16_t now = shown.order;
        auto at = std::find(orders.begin(), orders.end(), now);
        if (at == orders.end()) return;
        const long index = (at - orders.begin()) + step;
        if (index < 0 || index >= static_cast<long>(orders.size())) return;
        const radsong::PlayedLine* line = song.FirstLineAt(orders[static_cast<size_t>(index)]);
        // Round the loop as often as play has been round it.
        const uint64_t songTicks = clock.SongTicks(pc.Ticks());
        uint64_t base = line->tick;
        if (song.loops && song.loopTicks && line->tick >= song.loopStartTick && songTicks >= song.passTicks) {
            base += (songTicks - song.loopStartTick) / song.loopTicks * song.loopTicks;
            if (base >= clock.total) base -= song.loopTicks;
        }
        pc.Seek(line->order, song.SpeedBefore(line));
        clock.segmentTicks = pc.Ticks();
        clock.base = base;
        shown = pc.Where();
        played = false;
    };

    for (;;) {
        if (StopRequested()) {
            end = LiveEnd::kStopped;
            break;
        }
        if (terminal->TakeContinued()) {
            pacer.Restart();
            showStatus();
        }
        const KeyPress key = terminal->Next(paused ? 50 : 0);
        if (key.key == LiveKey::kQuit) {
            end = LiveEnd::kQuit;
            break;
        }
        switch (key.key) {
            case LiveKey::kPause:
                paused = !paused;
                if (paused) {
                    pc.FlushSound();
                    speakers->Flush();
                } else {
                    pacer.Restart();
                }
                showStatus();
                break;
            case LiveKey::kHelp:
                terminal->Say(kLiveKeys);
                showStatus();
                break;
            case LiveKey::kChannel:
                mask = static_cast<uint16_t>(mask ^ (1u << key.channel));
                pc.SetChannelMask(mask);
                showStatus();
                break;
            case LiveKey::kPrevious:
            case LiveKey::kNext:
                seek(key.key == LiveKey::kNext ? 1 : -1);
                showStatus();
                break;
            default:
                break;
        }
        if (paused) continue;

        const pc::Picos stop = clock.End() - 1;
        if (pc.Now() >= stop) break;
        // The status shows the line last played: a tick taken in a step
        // that began with the countdown at 0 was a line tick, and played
        // the line the step began with.
        const PlayerPc::Position before = pc.Where();
        const uint64_t ticks = pc.Ticks();
        pc.RunUntil(std::min(stop, pc.Now() + kStep));
        if (before.lineTickNext && pc.Ticks() != ticks) {
            played = true;
            shown = before;
        }
        if (pc.Now() >= nextFlush) {
            pc.FlushSound();
            speakers->Flush();
            nextFlush = pc.Now() + kFlushEvery;
        }
        if (pc.Now() >= nextStatus && played) {
            nextStatus = pc.Now() + kStatusEvery;
            showStatus();
        }
    }
    pc.Stop();
    terminal->ClearStatus();
    std::string error;
    if (!speakers->Finish(&error)) {
        std::fprintf(stderr, "radplay: audio output: %s\n", error.c_str());
        end = LiveEnd::kFailed;
    }
    *maskOut = mask;
    return end;
}

}  // namespace radplay
