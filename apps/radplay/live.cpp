// See live.h.
#include "apps/radplay/live.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "apps/radplay/player_pc.h"
#include "frontends/pacer.h"
#include "frontends/process_setup.h"
#include "frontends/sound_output.h"

namespace radplay {

// Runs a song on the emulated PC at the pace of the real clock while taking keys. PlayLive's loop
// looks for a stop signal, a continued process and one key, then lets the PC run up to 1 ms
// further; its samples go through a callback to the speakers, and the pacer is called back with PC
// times. Clock turns the PC's tick count into a place in the song, across seeks and loops, and
// StatusLine fits that place, the speed and the muted channels into the terminal's width.
const char kLiveKeys[] =
    "keys: Space pause/resume, Left/Right previous/next order position,\n"
    "      1-9 mute or hear a channel, q or Esc quit, ? these keys\n";

namespace {

// The clock goes on in steps of 1 ms, far shorter than a tick.
constexpr pc::Picos kStep = pc::kPicosPerMs;
// This and the status interval run on the PC's clock, so neither comes due during a pause.
constexpr pc::Picos kFlushEvery = 10 * pc::kPicosPerMs;
constexpr pc::Picos kStatusEvery = 100 * pc::kPicosPerMs;

std::string Tenths(uint64_t ticks) {
    // Cut off, not rounded, so a time never shows early: 83.47 seconds make 834 tenths and print
    // as 1:23.4.
    const uint64_t tenths = static_cast<uint64_t>(radsong::TicksToSeconds(ticks) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

// The play clock of a song: ticks of the song from its start, over seeks.
struct Clock {
    uint64_t segmentTicks = 0;  // the PC's ticks before the stretch since the last seek
    uint64_t base = 0;          // the song's ticks at its start
    uint64_t total = 0;         // where the song ends
    // After a seek at PC tick 500 to song tick 2000, PC tick 530 is song tick 2030. pcTicks must
    // not be below segmentTicks, as the difference is unsigned.
    uint64_t SongTicks(uint64_t pcTicks) const { return std::min(total, base + (pcTicks - segmentTicks)); }
    // The first tick that would play past the end comes then.
    pc::Picos End() const { return PlayerPc::TickTime(segmentTicks + (total - base) + 1); }
};

// "4-9", "1 3 5-6": the channels of mask, counted from 1.
std::string ChannelList(uint16_t mask) {
    std::string text;
    for (int c = 0; c < 9;) {
        if (!(mask >> c & 1)) {
            ++c;
            continue;
        }
        int last = c;
        while (last + 1 < 9 && (mask >> (last + 1) & 1)) ++last;
        text += (text.empty() ? "" : " ") + std::to_string(c + 1);
        // Only three or more neighbours become a range; a pair stays two numbers. Bits 0, 1 and
        // 4-6 give "1 2 5-7".
        if (last > c) text += (last > c + 1 ? "-" : " ") + std::to_string(last + 1);
        c = last + 1;
    }
    return text;
}

// The status, fitted to width: the parts that matter least go first where
// it is narrow (the title shrinks before any goes).
std::string StatusLine(const LiveSong& live, const PlayerPc::Position& shown, uint64_t songTicks,
                       uint64_t total, uint16_t mask, bool paused, int width) {
    const radsong::Song& song = *live.song;
    struct Part {
        std::string text;
        int keep;  // higher stays longer
    };
    std::vector<Part> parts;
    char text[96];
    std::snprintf(text, sizeof text, "order %u/%u pattern %u line %02u", shown.order, song.orderCount,
                  shown.pattern, shown.line);
    parts.push_back({text, 9});
    std::snprintf(text, sizeof text, "speed %u", shown.speed);
    parts.push_back({text, 5});
    parts.push_back({Tenths(songTicks) + "/" + Tenths(total), 8});
    if (song.loops && song.loopTicks) {
        // With a loop from tick 100 that lasts 400 and a total of 1300, this is 3 rounds. The test
        // above for nonzero loopTicks guards both divisions.
        const uint64_t rounds = (total - song.loopStartTick) / song.loopTicks;
        if (songTicks < song.loopStartTick) {
            parts.push_back({"intro", 4});
        } else {
            // At the last tick the quotient is one too high (1 + 1200 / 400 = 4), so it is held to
            // the number of rounds.
            const uint64_t round = std::min(rounds, 1 + (songTicks - song.loopStartTick) / song.loopTicks);
            std::snprintf(text, sizeof text, "loop %llu/%llu", static_cast<unsigned long long>(round),
                          static_cast<unsigned long long>(rounds));
            parts.push_back({text, 4});
        }
    }
    if ((mask & 0x1FF) != 0x1FF)
        parts.push_back({"muted " + ChannelList(static_cast<uint16_t>(~mask & 0x1FF)), 6});
    if (paused) parts.push_back({"[paused]", 10});
    // One column short, as in ShowStatus, which then has nothing more to cut.
    const size_t room = static_cast<size_t>(width > 1 ? width - 1 : 1);
    auto join = [&](const std::string& title) {
        std::string line = title;
        for (const Part& part : parts) line += (line.empty() ? "" : "  ") + part.text;
        return line;
    };
    for (;;) {
        const std::string bare = join("");
        // Goes on once the parts, two spaces and up to 12 characters of title fit; otherwise the
        // part with the lowest keep is dropped and the fit tried again. The last part is never
        // dropped, so the loop ends.
        if (bare.size() + 2 + std::min<size_t>(live.title.size(), 12) <= room || parts.size() <= 1) {
            // The title takes the room that is left, shortened with "...".
            if (bare.size() + 2 + live.title.size() <= room || live.title.empty()) return join(live.title);
            // A shortened title needs at least one letter and "...". With room 40, parts of 20 and
            // a title of 30, the title keeps 40 - 20 - 2 - 3 = 15 letters, and the line comes to
            // exactly 40.
            if (bare.size() + 2 + 4 > room) return bare.substr(0, room);
            return join(live.title.substr(0, room - bare.size() - 2 - 3) + "...");
        }
        auto least = std::min_element(parts.begin(), parts.end(),
                                      [](const Part& a, const Part& b) { return a.keep < b.keep; });
        parts.erase(least);
    }
}

}  // namespace

LiveEnd PlayLive(const LiveSong& live, LiveTerminal* terminal, uint16_t* maskOut) {
    // Static, so the message comes once per process, not once per song.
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
    // The callback given to pc uses this pointer and the pacer. Both are declared before pc and so
    // outlive it; keep that order.
    frontend::SoundOutput* out = speakers.get();
    pc.Start(
        live.module, live.startOrder, live.startSpeed,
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
    // Steps through the orders the song plays, counting from the line last shown. A step past
    // either end does nothing.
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
            // Keeps the round being played. With the loop from 100 lasting 400, a line at tick 450
            // sought from song tick 950 lands at 450 + 2 * 400 = 1250. From the very end, 1300, it
            // would land at 1650, past the total, so one round comes off.
            base += (songTicks - song.loopStartTick) / song.loopTicks * song.loopTicks;
            if (base >= clock.total) base -= song.loopTicks;
        }
        pc.Seek(line->order, song.SpeedBefore(line));
        // Read after the seek, so the new stretch counts from the line sought.
        clock.segmentTicks = pc.Ticks();
        clock.base = base;
        shown = pc.Where();
        played = false;
    };

    for (;;) {
        if (frontend::StopSignal()) {
            end = LiveEnd::kStopped;
            break;
        }
        if (terminal->TakeContinued()) {
            // Real time went on while the process was stopped, so pacing starts afresh.
            pacer.Restart();
            showStatus();
        }
        // In a pause the wait keeps the loop from spinning, yet a stop signal is seen within about
        // 50 ms. In play it must not wait, or the sound would fall behind.
        const KeyPress key = terminal->Next(paused ? 50 : 0);
        // Taken before the switch, where a break would leave only the switch and not the loop.
        if (key.key == LiveKey::kQuit) {
            end = LiveEnd::kQuit;
            break;
        }
        switch (key.key) {
            case LiveKey::kPause:
                paused = !paused;
                if (paused) {
                    // The PC's sound goes first, since it reaches the speakers through the
                    // callback.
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
                // Flips one bit; the channel counts from 0 here.
                mask = static_cast<uint16_t>(mask ^ (1u << key.channel));
                pc.SetChannelMask(mask);
                showStatus();
                break;
            case LiveKey::kPrevious:
            case LiveKey::kNext:
                seek(key.key == LiveKey::kNext ? 1 : -1);
                showStatus();
                break;
            default: break;
        }
        if (paused) continue;

        // One picosecond before the first tick beyond the end, so that tick is never taken.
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
        // Until a line has played since the start or the last seek, the timed status waits.
        if (pc.Now() >= nextStatus && played) {
            nextStatus = pc.Now() + kStatusEvery;
            showStatus();
        }
    }
    // The PC stops before the speakers finish, and the status is cleared before an error message
    // can land on it.
    pc.Stop();
    terminal->ClearStatus();
    std::string error;
    if (!speakers->Finish(&error)) {
        std::fprintf(stderr, "radplay: audio output: %s\n", error.c_str());
        // A sound failure replaces whatever ended the song, even a quit.
        end = LiveEnd::kFailed;
    }
    *maskOut = mask;
    return end;
}

}  // namespace radplay
