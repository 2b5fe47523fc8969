#include "frontends/sound_output.h"

#include <soxr.h>

#include <algorithm>
#include <vector>

#include "frontends/audio_out.h"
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
class FileOutput : public SoundOutput {
 public:
    explicit FileOutput(uint32_t rate) : rate_(rate) {}

    bool Open(const std::string& path, const FileSettings& settings, std::string* error) {
        AudioFileWriter::Settings file;
        file.rate = rate_;
        file.allowStdout = settings.allowStdout;
        file.formatGiven = settings.formatGiven;
        file.format = settings.format;
        if (settings.chipFrames != AudioFileWriter::kUnknownLength) {
            // The length at the file's rate, to the nearest sample.
            expected_ = rate_ == kChipRate
                            ? settings.chipFrames
                            : static_cast<uint64_t>(
                                  static_cast<double>(settings.chipFrames) * rate_ / kExactChipRate + 0.5);
            file.frames = expected_;
        }
        if (!file_.Open(path, file, error)) return false;
        if (rate_ != kChipRate) {
            soxr_error_t failure = nullptr;
            // No dither: the library's dither for 16-bit output is seeded
            // from the clock and the resampler's address, so every run
            // would get other noise in its lowest bit. One thread, so that
            // nothing depends on how the work is split.
            soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
            io.flags |= SOXR_NO_DITHER;
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            resampler_ = soxr_create(kExactChipRate, rate_, 1, &failure, &io, &quality, &runtime);
            if (failure || !resampler_) {
                if (resampler_) soxr_delete(resampler_);
                resampler_ = nullptr;
                if (!failure) failure = "out of memory";
                *error = std::string("resampler: ") + failure;
                return false;
            }
        }
        return true;
    }

    ~FileOutput() override {
        if (resampler_) soxr_delete(resampler_);
    }

    bool Failed() const override { return file_.Failed(); }

    void Push(const int16_t* samples, size_t count) override {
        batch_.Add(samples, count, [this](const int16_t* block, size_t n) { Write(block, n); });
    }

    bool Finish(std::string* error) override {
        batch_.Drain([this](const int16_t* block, size_t n) { Write(block, n); });
        if (resampler_) Resample(nullptr, 0);  // drain what the filter holds
        // A resampled render of known length is made exactly that long.
        static const int16_t kSilence[1024] = {};
        while (expected_ != AudioFileWriter::kUnknownLength && written_ < expected_) {
            Append(kSilence, static_cast<size_t>(std::min<uint64_t>(expected_ - written_, 1024)));
        }
        return file_.Finish(error);
    }

 private:
    void Write(const int16_t* samples, size_t count) {
        if (resampler_) Resample(samples, count);
        else Append(samples, count);
    }

    void Append(const int16_t* samples, size_t count) {
        if (expected_ != AudioFileWriter::kUnknownLength) {
            count = static_cast<size_t>(std::min<uint64_t>(count, expected_ - written_));
        }
        if (count == 0) return;
        file_.Write(samples, count);
        written_ += count;
    }

    void Resample(const int16_t* samples, size_t count) {
        // Room for what count samples become at the new rate, and the tail.
        size_t room = static_cast<size_t>(count * static_cast<uint64_t>(rate_) / kChipRate + 256);
        for (;;) {
            buffer_.resize(room);
            size_t used = 0, made = 0;
            soxr_process(resampler_, samples, count, &used, buffer_.data(), room, &made);
            Append(buffer_.data(), made);
            samples = samples ? samples + used : nullptr;
            count -= used;
            if (count == 0 && made < room) break;
        }
    }
    AudioFileWriter file_;
    soxr_t resampler_ = nullptr;
    uint32_t rate_;
    uint64_t expected_ = AudioFileWriter::kUnknownLength;
    uint64_t written_ = 0;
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

uint32_t SoundOutput::FileRate(const std::string& path, const FileSettings& settings) {
    if (settings.rate) return settings.rate;
    AudioFormat format = settings.format;
    std::string ignored;
    if (!settings.formatGiven && !AudioFormatOfName(path, &format, &ignored)) return kChipRate;
    return format == AudioFormat::kOggOpus ? 48000 : kChipRate;
}

SoundOutput* SoundOutput::ToFile(const std::string& path, const FileSettings& settings, std::string* error) {
    FileOutput* output = new FileOutput(FileRate(path, settings));
    if (!output->Open(path, settings, error)) {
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
