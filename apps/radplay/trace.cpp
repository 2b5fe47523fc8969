// See trace.h.
#include "apps/radplay/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/radplay/info_print.h"
#include "apps/radplay/player_pc.h"
#include "frontends/process_setup.h"

namespace radplay {

namespace {

// Standard output took everything, and no stop signal came; says why not.
int Finish() {
    // Buffered output may fail only when flushed, so the flush comes before the verdict. The
    // stream's error flag also keeps an earlier failed write; errno may be 0 by then, and EIO
    // stands in.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "radplay: standard output: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    if (frontend::StopSignal()) {
        std::fprintf(stderr, "radplay: stopped by %s; the trace is cut short\n",
                     frontend::StopSignalName(frontend::StopSignal()));
        return 1;
    }
    return 0;
}

// Polled while a trace runs so that it ends early; Finish then finds the same condition and turns
// it into a message and exit status 1.
bool Broken() { return std::ferror(stdout) != 0 || frontend::StopSignal() != 0; }

// tick is passed separately because line.tick counts within the first pass, while repeats of the
// loop print later times.
void PrintLine(const uint8_t* module, const radsong::PlayedLine& line, uint64_t tick) {
    // What each channel's entry in the line holds; the first entry counts
    // where a line has two for a channel.
    std::string cells[9];
    // Offsets are cut to 16 bits at each step, so an entry that crosses 65,535 continues at 0.
    uint16_t p = line.entries;
    for (uint8_t i = 0; i < line.entryCount; ++i) {
        const uint8_t channel = module[p] & 0x7F;
        const uint8_t note = module[static_cast<uint16_t>(p + 1)];
        const uint8_t instrumentCommand = module[static_cast<uint16_t>(p + 2)];
        const uint8_t command = instrumentCommand & 0x0F;
        const uint8_t parameter = command ? module[static_cast<uint16_t>(p + 3)] : 0;
        // The channel field can reach 127, so the bound keeps the index inside cells.
        if (channel < 9 && cells[channel].empty()) {
            // The note's bit 7 becomes bit 4 of the instrument: note 0x85 with instrumentCommand
            // 0x3C gives 0x10 | 3 = 19.
            const uint8_t instrument =
                note ? static_cast<uint8_t>((note & 0x80) >> 3 | instrumentCommand >> 4) : 0;
            char text[16];
            std::snprintf(
                text, sizeof text, "%s %s %s", NoteName(note).c_str(),
                instrument ? (instrument < 10 ? "0" + std::to_string(instrument) : std::to_string(instrument))
                                 .c_str()
                           : "--",
                CommandText(command, parameter).c_str());
            cells[channel] = text;
        }
        // Skipped entries advance too; the parameter byte exists only with a nonzero command.
        p = static_cast<uint16_t>(p + (command ? 4 : 3));
    }
    std::printf("%7llu %3u %3u %2u", static_cast<unsigned long long>(tick), line.order, line.pattern,
                line.line);
    for (const std::string& cell : cells) std::printf(" | %-10s", cell.empty() ? "--- -- ---" : cell.c_str());
    std::printf("\n");
}

}  // namespace

int TraceRegisters(const uint8_t* module, uint64_t ticks) {
    PlayerPc::TraceRegisterWrites(
        module, ticks,
        [](uint64_t tick, uint8_t reg, uint8_t value) {
            std::printf("%llu %02X %02X\n", static_cast<unsigned long long>(tick), reg, value);
        },
        Broken);
    return Finish();
}

int TraceLines(const uint8_t* module, const radsong::Song& song, uint64_t loops, uint64_t ticks) {
    const bool byTicks = ticks != ~0ull;
    std::printf("#  tick ord pat ln | channels 1-9: note, instrument, command (parameter in decimal)\n");
    // The pass, then the loop's lines again as often as asked (or as the
    // ticks reach).
    for (uint64_t round = 0; !Broken(); ++round) {
        // Shifts the loop start to where the previous round ended: with passTicks 100,
        // loopStartTick 40 and loopTicks 60, round 1 adds 60 (40 prints as 100) and round 2 adds
        // 120.
        const uint64_t offset =
            round == 0 ? 0 : song.passTicks - song.loopStartTick + (round - 1) * song.loopTicks;
        bool any = false;
        for (const radsong::PlayedLine& line : song.lines) {
            if (round > 0 && line.tick < song.loopStartTick) continue;
            const uint64_t tick = line.tick + offset;
            if (byTicks && tick >= ticks) break;
            PrintLine(module, line, tick);
            any = true;
            if (Broken()) break;
        }
        const uint64_t nextOffset = round == 0 ? song.loopTicks : offset + song.loopTicks;
        // A tick limit overrides loops. Otherwise loops = 2 admits rounds 1 and 2 after the first
        // pass.
        const bool more = song.loops && (byTicks ? nextOffset + song.loopStartTick < ticks : round < loops);
        // A loop of zero ticks would never reach a tick limit.
        if (!more || !any || song.loopTicks == 0) break;
    }
    return Finish();
}

}  // namespace radplay
