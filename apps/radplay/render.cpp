// See render.h.
#include "apps/radplay/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "apps/radplay/player_pc.h"
#include "frontends/process_setup.h"

namespace radplay {

namespace {

constexpr double kChipRate = static_cast<double>(pc::kChipClockHz) / pc::kChipSampleDivider;
// Virtual time run between two looks at the stop signals.
constexpr pc::Picos kStep = 250 * pc::kPicosPerMs;

// Takes the PC's sound from power-on and hands on the job's stretch of it:
// from the first tick's sample for job.samples samples, the fade applied.
class Stretch {
 public:
    Stretch(const RenderJob& job, frontend::SoundOutput* out)
        : first_(PlayerPc::SamplesAt(PlayerPc::TickTime(1))),
          end_(first_ + job.samples),
          fadeFrom_(end_ - std::min(job.fadeSamples, job.samples)),
          out_(out) {}

    void Take(const int16_t* samples, size_t count) {
        const uint64_t from = std::max(index_, first_), to = std::min(index_ + count, end_);
        if (from < to) {
            // The part before the fade as it is, the fade's part scaled.
            const uint64_t plainTo = std::min(to, fadeFrom_);
            if (from < plainTo) out_->Push(samples + (from - index_), static_cast<size_t>(plainTo - from));
            faded_.clear();
            for (uint64_t i = std::max(from, fadeFrom_); i < to; ++i)
                faded_.push_back(Fade(samples[i - index_], i));
            if (!faded_.empty()) out_->Push(faded_.data(), faded_.size());
        }
        index_ += count;
    }

    bool Done() const { return index_ >= end_; }
    pc::Picos EndTime() const { return PlayerPc::SampleTime(end_); }

 private:
    // The level falls in a straight line to 0 at the last sample.
    int16_t Fade(int16_t sample, uint64_t i) const {
        const double left = static_cast<double>(end_ - 1 - i) / static_cast<double>(end_ - fadeFrom_);
        return static_cast<int16_t>(std::lround(sample * left));
    }

    const uint64_t first_, end_, fadeFrom_;
    frontend::SoundOutput* out_;
    uint64_t index_ = 0;  // of the next sample since power-on
    std::vector<int16_t> faded_;
};

// One run of the song into out with the channels of mask heard. False when
// a stop signal broke it off (a failed output ends it early too, for Finish
// to report).
bool RenderOne(const RenderJob& job, uint16_t mask, frontend::SoundOutput* out) {
    Stretch stretch(job, out);
    PlayerPc pc;
    pc.SetChannelMask(mask);
    pc.Start(job.module, job.startOrder, job.startSpeed,
             [&stretch](const int16_t* samples, size_t count) { stretch.Take(samples, count); });
    const pc::Picos end = stretch.EndTime();
    // A failed output takes nothing more: the run stops and Finish says why.
    while (pc.Now() < end && !frontend::StopSignal() && !out->Failed())
        pc.RunUntil(std::min(end, pc.Now() + kStep));
    pc.FlushSound();
    pc.Stop();
    return stretch.Done() || out->Failed();
}

}  // namespace

uint64_t SamplesOfTicks(uint64_t ticks) {
    return PlayerPc::SamplesAt(PlayerPc::TickTime(1 + ticks)) - PlayerPc::SamplesAt(PlayerPc::TickTime(1));
}

uint64_t SamplesOfSeconds(double seconds) { return static_cast<uint64_t>(std::llround(seconds * kChipRate)); }

int RenderFiles(const RenderJob& job, const FileTarget& mix,
                const std::vector<std::pair<int, FileTarget>>& stems) {
    struct Output {
        std::string name;
        uint16_t mask;
        std::unique_ptr<frontend::SoundOutput> sound;
    };
    std::vector<Output> outputs;
    std::string error;
    auto open = [&](const FileTarget& target, uint16_t mask) {
        frontend::SoundOutput::FileSettings settings = target.settings;
        settings.chipFrames = job.samples;
        frontend::SoundOutput* sound = frontend::SoundOutput::ToFile(target.path, settings, &error);
        if (!sound) return false;
        outputs.push_back({target.path == "-" && settings.allowStdout ? "standard output" : target.path, mask,
                           std::unique_ptr<frontend::SoundOutput>(sound)});
        return true;
    };
    // Every file is begun before the first run, so that a name that cannot
    // be written stops the job before it starts.
    if (!mix.path.empty() && !open(mix, job.mask)) {
        std::fprintf(stderr, "radplay: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [channel, target] : stems) {
        if (!open(target, static_cast<uint16_t>(1u << channel))) {
            std::fprintf(stderr, "radplay: %s\n", error.c_str());
            return 1;
        }
    }
    for (Output& output : outputs) {
        const bool done = RenderOne(job, output.mask, output.sound.get());
        if (output.sound->Failed()) {
            output.sound->Finish(&error);
            std::fprintf(stderr, "radplay: %s\n", error.c_str());
            return 1;
        }
        if (!done) {
            if (output.name == "standard output") {
                std::fprintf(stderr, "radplay: stopped by %s; standard output is cut short\n",
                             frontend::StopSignalName(frontend::StopSignal()));
            } else {
                std::fprintf(stderr, "radplay: stopped by %s; %s not written\n",
                             frontend::StopSignalName(frontend::StopSignal()),
                             outputs.size() == 1 ? output.name.c_str() : "no file was");
            }
            return 1;
        }
    }
    for (Output& output : outputs) {
        if (!output.sound->Finish(&error)) {
            std::fprintf(stderr, "radplay: %s\n", error.c_str());
            return 1;
        }
        output.sound.reset();
    }
    return 0;
}

}  // namespace radplay
