#include "frontends/sound_output.h"

#include <soxr.h>

#include <vector>

#include "frontends/audio_out.h"
#include "frontends/wav_writer.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

// The chip's rate, 49,715.9 Hz, as a WAV header can state it.
constexpr uint32_t kChipRate = (pc::kChipClockHz + pc::kChipSampleDivider / 2) / pc::kChipSampleDivider;
constexpr double kExactChipRate = static_cast<double>(pc::kChipClockHz) / pc::kChipSampleDivider;

// The chip's samples arrive a few at a time, at every port access; the
// resamplers get them in blocks.
class Batcher {
 public:
    explicit Batcher(size_t block) : block_(block) { pending_.reserve(block); }
    template <typename Out>
    void Add(const int16_t* samples, size_t count, Out out) {
        pending_.insert(pending_.end(), samples, samples + count);
        if (pending_.size() >= block_) Drain(out);
    }
    template <typename Out>
    void Drain(Out out) {
        if (!pending_.empty()) out(pending_.data(), pending_.size());
        pending_.clear();
    }

 private:
    size_t block_;
    std::vector<int16_t> pending_;
};

// A recording: the chip's samples, resampled when another rate is asked for.
class WavOutput : public SoundOutput {
 public:
    explicit WavOutput(uint32_t rate) : rate_(rate) {}

    bool Open(const std::string& path, std::string* error) {
        uint32_t rate = rate_;
        if (!wav_.Open(path, rate, 1)) {
            *error = wav_.Error();
            return false;
        }
        if (rate != kChipRate) {
            soxr_error_t failure = nullptr;
            soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
            soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            resampler_ = soxr_create(kExactChipRate, rate, 1, &failure, &io, &quality, nullptr);
            if (failure) {
                *error = std::string("resampler: ") + failure;
                return false;
            }
        }
        return true;
    }

    ~WavOutput() override {
        if (resampler_) soxr_delete(resampler_);
    }

    void Push(const int16_t* samples, size_t count) override {
        batch_.Add(samples, count, [this](const int16_t* block, size_t n) { Write(block, n); });
    }

    bool Finish(std::string* error) override {
        batch_.Drain([this](const int16_t* block, size_t n) { Write(block, n); });
        if (resampler_) Resample(nullptr, 0);  // drain what the filter holds
        if (!wav_.Finish()) {
            *error = wav_.Error();
            return false;
        }
        return true;
    }

 private:
    void Write(const int16_t* samples, size_t count) {
        if (resampler_) Resample(samples, count);
        else wav_.Append(samples, count);
    }

    void Resample(const int16_t* samples, size_t count) {
        // Room for what count samples become at the new rate, and the tail.
        size_t room = static_cast<size_t>(count * static_cast<uint64_t>(rate_) / kChipRate + 256);
        for (;;) {
            buffer_.resize(room);
            size_t used = 0, made = 0;
            soxr_process(resampler_, samples, count, &used, buffer_.data(), room, &made);
            wav_.Append(buffer_.data(), made);
            samples = samples ? samples + used : nullptr;
            count -= used;
            if (count == 0 && made < room) break;
        }
    }
    WavWriter wav_;
    soxr_t resampler_ = nullptr;
    uint32_t rate_;
    std::vector<int16_t> buffer_;
    Batcher batch_{8192};
};

class SpeakerOutput : public SoundOutput {
 public:
    void Open() { audio_.Open(pc::kChipClockHz / pc::kChipSampleDivider); }
    void Push(const int16_t* samples, size_t count) override {
        batch_.Add(samples, count, [this](const int16_t* block, size_t n) { audio_.Push(block, n); });
    }
    void Flush() override {
        batch_.Drain([this](const int16_t* block, size_t n) { audio_.Push(block, n); });
    }
    bool Finish(std::string*) override {
        audio_.Close();
        return true;
    }
    bool Silent() const override { return !audio_.Playing(); }

 private:
    AudioOut audio_;
    // Handed on whole at each slice (Flush); the block only bounds what
    // gathers while the run goes on without slices.
    Batcher batch_{4096};
};

}  // namespace

SoundOutput* SoundOutput::ToWav(const std::string& path, uint32_t rate, std::string* error) {
    WavOutput* output = new WavOutput(rate ? rate : kChipRate);
    if (!output->Open(path, error)) {
        delete output;
        return nullptr;
    }
    return output;
}

SoundOutput* SoundOutput::ToSpeakers() {
    SpeakerOutput* output = new SpeakerOutput();
    output->Open();
    return output;
}

}  // namespace frontend
