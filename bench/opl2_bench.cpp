// Synthesis speed of the FM chip: seconds of sound made per second of one
// core's processor time, for three register streams:
//   busy   all nine channels sounding FM patches with feedback, vibrato and
//          tremolo, new notes every ~55 ms;
//   light  one channel of the same;
//   tune   the embedded tune's own register stream as the player writes it,
//          one burst of writes per timer tick (18.2 Hz), the writes of a
//          burst about 30 us apart, so that writes fall on consecutive
//          samples (about 330 writes a second).
// Each stream is rendered five times; the best and the median run are
// printed (a core shared with another busy thread runs slower). Pin it to a
// core for comparisons (taskset -c N).
//
// Two more modes, run only when named, measure the chip as a window run
// uses it: the tune stream made in 20 ms slices (994 samples), each slice
// from cold caches, and the processor time of each slice:
//   burst        a pass over a 32 MiB buffer between slices pushes the
//                chip's tables, state and code out of every cache level;
//   burst-sleep  the thread sleeps 20 ms between slices (what is left in
//                the caches then depends on what else the core runs).
// They print the median and the mean time of a slice.
// Run: opl2_bench [seconds of sound per run, default 60] [busy|light|tune|burst|burst-sleep]
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "fuzz/fake_platform.h"
#include "platform/pc/opl2.h"
#include "player/player.h"
#include "player/player_internal.h"

// The chip's namespace is host in older trees and pc in newer ones; the
// bench builds against either (one of them holds Opl2).
namespace host {}
namespace pc {}
namespace opl2_bench_chip {
using namespace host;
using namespace pc;
}  // namespace opl2_bench_chip

namespace {

using opl2_bench_chip::Opl2;

// The thread's own processor time: on a shared machine, time taken by other
// threads (or other guests) does not count.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint8_t kModOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

void SetPatch(Opl2& chip, int ch, int variant) {
    const uint8_t m = kModOffset[ch], c = static_cast<uint8_t>(m + 3);
    chip.Write(static_cast<uint8_t>(0x20 + m), static_cast<uint8_t>(0xE0 | (1 + variant % 4)));
    chip.Write(static_cast<uint8_t>(0x20 + c), 0xE1);  // AM, VIB, EGT, MULT 1
    chip.Write(static_cast<uint8_t>(0x40 + m), static_cast<uint8_t>(0x40 | (10 + variant % 8)));
    chip.Write(static_cast<uint8_t>(0x40 + c), 0x00);
    chip.Write(static_cast<uint8_t>(0x60 + m), 0xF3);
    chip.Write(static_cast<uint8_t>(0x60 + c), static_cast<uint8_t>(0xC2 + variant % 3));
    chip.Write(static_cast<uint8_t>(0x80 + m), 0x35);
    chip.Write(static_cast<uint8_t>(0x80 + c), 0x47);
    chip.Write(static_cast<uint8_t>(0xE0 + m), static_cast<uint8_t>(variant % 3));
    chip.Write(static_cast<uint8_t>(0xE0 + c), 0x00);
    chip.Write(static_cast<uint8_t>(0xC0 + ch), static_cast<uint8_t>(0x08 | ((variant % 3) << 1)));
}

uint64_t Check(const std::vector<int16_t>& buffer, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += 4)  // a light check of the output
        sum += static_cast<uint64_t>(static_cast<uint16_t>(buffer[i])) << (i & 31);
    return sum;
}

// Renders `seconds` of a stream with `channels` voices; returns processor seconds.
double RunNotes(int channels, double seconds, uint64_t* checksum) {
    Opl2 chip;
    chip.Write(0x01, 0x20);
    chip.Write(0xBD, 0xC0);  // deep tremolo and vibrato
    for (int ch = 0; ch < channels; ++ch) SetPatch(chip, ch, ch);
    const size_t total = static_cast<size_t>(seconds * Opl2::kSampleRate);
    const size_t noteSamples = Opl2::kSampleRate * 55 / 1000;
    std::vector<int16_t> buffer(noteSamples);
    uint64_t sum = 0;
    uint32_t note = 0;
    const double start = CpuSeconds();
    for (size_t done = 0; done < total; done += noteSamples) {
        for (int ch = 0; ch < channels; ++ch) {
            chip.Write(static_cast<uint8_t>(0xB0 + ch), 0x00);  // key off
        }
        chip.Generate(buffer.data(), 2);
        for (int ch = 0; ch < channels; ++ch) {
            const uint32_t f = 0x157 + ((note * 37 + static_cast<uint32_t>(ch) * 91) % 0x150);
            const uint32_t block = 2 + (note + static_cast<uint32_t>(ch)) % 4;
            if (note % 8 == 0) SetPatch(chip, ch, static_cast<int>(note / 8 + ch));
            chip.Write(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(f & 0xFF));
            chip.Write(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(0x20 | (block << 2) | (f >> 8)));
        }
        ++note;
        chip.Generate(buffer.data(), buffer.size() - 2);
        sum += Check(buffer, buffer.size());
    }
    const double end = CpuSeconds();
    *checksum = sum;
    return end - start;
}

// --- The embedded tune's register stream ---------------------------------------

struct TuneWrite {
    uint32_t tick;  // timer tick the write belongs to (0: set-up)
    uint8_t reg, value;
};

constexpr double kTickSeconds = 65536.0 / 1193182.0;  // the timer's default period
constexpr double kWriteSeconds = 30e-6;               // one write and its waits

// What the player writes to the chip over `ticks` timer ticks of the tune,
// taken from its port writes on the stand-in platform.
std::vector<TuneWrite> RecordTune(uint32_t ticks) {
    static uint8_t module[65536];
    std::copy(ModuleImage, ModuleImage + ModuleImageLength, module);
    std::vector<TuneWrite> writes;
    uint8_t index = 0;
    auto take = [&](uint32_t tick) {
        for (const fake::Event& e : fake::Log()) {
            if (e.op != fake::Op::kPortWrite) continue;
            if (e.port == 0x388) index = static_cast<uint8_t>(e.value);
            if (e.port == 0x389) writes.push_back(TuneWrite{tick, index, static_cast<uint8_t>(e.value)});
        }
        fake::Reset(true);
    };
    ResetPlayerState();
    fake::Reset(true);
    PlayerInit(module);
    take(0);
    for (uint32_t tick = 1; tick <= ticks; ++tick) {
        PlayerTick();
        take(tick);
    }
    fake::Reset(false);
    return writes;
}

// The recorded stream played into a chip: each write at its sample, the
// writes of tick t from the tick's start on, kWriteSeconds apart.
class TunePlayer {
 public:
    explicit TunePlayer(const std::vector<TuneWrite>& writes) : writes_(writes), buffer_(4096) {
        const double samplesPerTick = kTickSeconds * Opl2::kSampleRate;
        const double samplesPerWrite = kWriteSeconds * Opl2::kSampleRate;
        uint32_t k = 0;
        for (size_t w = 0; w < writes.size(); ++w) {
            k = w > 0 && writes[w].tick == writes[w - 1].tick ? k + 1 : 0;
            const uint64_t tickStart = static_cast<uint64_t>(writes[w].tick * samplesPerTick);
            at_.push_back(tickStart + static_cast<uint64_t>(k * samplesPerWrite + 0.5));
        }
    }
    // Makes the samples up to `target`, with the writes that fall before it.
    void PlayTo(uint64_t target) {
        for (; next_ < writes_.size() && at_[next_] <= target; ++next_) {
            GenerateTo(at_[next_]);
            chip_.Write(writes_[next_].reg, writes_[next_].value);
        }
        GenerateTo(target);
    }
    uint64_t Checksum() const { return sum_; }

 private:
    void GenerateTo(uint64_t target) {
        while (done_ < target) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(target - done_, buffer_.size()));
            chip_.Generate(buffer_.data(), n);
            sum_ += Check(buffer_, n);
            done_ += n;
        }
    }

    const std::vector<TuneWrite>& writes_;
    std::vector<uint64_t> at_;  // sample of each write
    std::vector<int16_t> buffer_;
    Opl2 chip_;
    size_t next_ = 0;
    uint64_t done_ = 0, sum_ = 0;
};

uint64_t TuneSamples(uint32_t ticks) {
    return static_cast<uint64_t>((ticks + 1) * kTickSeconds * Opl2::kSampleRate);
}

double RunTune(const std::vector<TuneWrite>& writes, uint32_t ticks, uint64_t* checksum) {
    TunePlayer player(writes);
    const double start = CpuSeconds();
    player.PlayTo(TuneSamples(ticks));
    const double end = CpuSeconds();
    *checksum = player.Checksum();
    return end - start;
}

volatile uint8_t flushSink;  // keeps the passes over the flush buffer

// The tune in 20 ms slices, each from cold caches (a pass over a buffer
// larger than the last level cache, or a sleep); the processor time of each
// slice into `times`.
void RunBursts(const std::vector<TuneWrite>& writes, uint32_t ticks, bool sleep, std::vector<double>* times,
               uint64_t* checksum) {
    constexpr double kSliceSeconds = 0.02;
    std::vector<uint8_t> flush(sleep ? 0 : 32u << 20);
    TunePlayer player(writes);
    const uint64_t total = TuneSamples(ticks);
    uint8_t touched = 0;
    for (uint64_t slice = 1;; ++slice) {
        const uint64_t target = std::min<uint64_t>(
            static_cast<uint64_t>(static_cast<double>(slice) * kSliceSeconds * Opl2::kSampleRate + 0.5),
            total);
        if (sleep) {
            const timespec pause{0, static_cast<long>(kSliceSeconds * 1e9)};
            nanosleep(&pause, nullptr);
        } else {
            for (size_t i = 0; i < flush.size(); i += 64)
                touched = static_cast<uint8_t>(touched + ++flush[i]);
        }
        const double start = CpuSeconds();
        player.PlayTo(target);
        times->push_back(CpuSeconds() - start);
        if (target == total) break;
    }
    flushSink = touched;
    *checksum = player.Checksum();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const bool burst = only && (std::strcmp(only, "burst") == 0 || std::strcmp(only, "burst-sleep") == 0);
    if (!(seconds > 0 && seconds < 100000) || argc > 3) {
        std::fprintf(stderr,
                     "usage: opl2_bench [seconds of sound per run, default 60] "
                     "[busy|light|tune|burst|burst-sleep]\n");
        return 2;
    }
    std::printf("sizeof(Opl2) = %zu bytes\n", sizeof(Opl2));
    const uint32_t ticks = static_cast<uint32_t>(seconds / kTickSeconds);
    const std::vector<TuneWrite> tune = RecordTune(ticks);
    const double tuneSeconds = (ticks + 1) * kTickSeconds;
    if (burst) {
        const bool sleep = std::strcmp(only, "burst-sleep") == 0;
        std::vector<double> times;
        uint64_t checksum = 0;
        RunBursts(tune, ticks, sleep, &times, &checksum);
        double total = 0;
        for (double t : times) total += t;
        const size_t n = times.size();
        std::sort(times.begin(), times.end());
        std::printf(
            "%-52s %6.1f s of sound, %zu slices: median %6.1f us, mean %6.1f us a slice (check %016llx)\n",
            sleep ? "burst-sleep (20 ms slices of the tune, 20 ms sleeps)"
                  : "burst (20 ms slices of the tune, caches flushed)",
            tuneSeconds, n, times[n / 2] * 1e6, total / static_cast<double>(n) * 1e6,
            static_cast<unsigned long long>(checksum));
        return 0;
    }
    struct {
        const char* name;
        int channels;  // 0: the tune
    } streams[] = {{"busy (9 channels, FM, feedback, vibrato, tremolo)", 9},
                   {"light (1 channel)", 1},
                   {"tune (the embedded tune's register stream)", 0}};
    for (const auto& s : streams) {
        if (only && std::strncmp(s.name, only, std::strlen(only)) != 0) continue;
        uint64_t checksum = 0;
        double times[5];
        for (double& time : times)
            time = s.channels ? RunNotes(s.channels, seconds, &checksum) : RunTune(tune, ticks, &checksum);
        std::sort(times, times + 5);
        const double length = s.channels ? seconds : tuneSeconds;
        std::printf("%-52s %6.1f s of sound: best %6.0fx, median %6.0fx real time (check %016llx)\n", s.name,
                    length, length / times[0], length / times[2], static_cast<unsigned long long>(checksum));
    }
    std::printf("tune stream: %zu writes in %.1f s (%.0f a second)\n", tune.size(), tuneSeconds,
                static_cast<double>(tune.size()) / tuneSeconds);
    return 0;
}
