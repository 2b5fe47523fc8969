// Audio files as the tools write them: 16-bit samples (mono or stereo,
// interleaved) encoded by libsndfile into the format the file name's
// extension asks for, written whole or not at all (frontends/output_file.h).
//
//   .wav, .wave, or no extension   16-bit PCM WAV; RF64 where the length is
//                                  known before and passes the 4 GB a WAV
//                                  file can hold
//   .flac                          FLAC, lossless
//   .ogg, .oga                     Ogg Vorbis
//   .opus                          Ogg Opus (48,000 Hz or 24, 16, 12, 8 kHz)
//
// Standard output, a pipe or a device take the file as a stream; where the
// length is given before (Settings::frames), a WAV stream's header declares it,
// so a player reading the pipe knows how long it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace frontend {

enum class AudioFormat { kWav, kRf64, kFlac, kOggVorbis, kOggOpus };

// The format a file name asks for; false, with a reason, for an extension
// that is none of the above.
bool AudioFormatOfName(const std::string& path, AudioFormat* format, std::string* error);
// "WAV", "RF64", "FLAC", "Ogg Vorbis", "Ogg Opus".
const char* AudioFormatName(AudioFormat format);
// Whether the format takes rate samples a second; false with a reason.
bool AudioFormatTakesRate(AudioFormat format, uint32_t rate, std::string* error);

// The largest 16-bit PCM data a WAV file can hold, in bytes.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

class AudioFileWriter {
 public:
    static constexpr uint64_t kUnknownLength = ~0ull;
    struct Settings {
        uint32_t rate = 0;
        uint16_t channels = 1;
        uint64_t frames = kUnknownLength;  // the length, where known before
        bool allowStdout = false;          // "-" is standard output
        bool formatGiven = false;          // format below, not from the name
        AudioFormat format = AudioFormat::kWav;
    };

    AudioFileWriter();
    ~AudioFileWriter();  // discards a file that was not finished
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Starts the file. False with a reason ("NAME: ...") when it cannot be
    // made; nothing is left then.
    bool Open(const std::string& path, const Settings& settings, std::string* error);
    // Appends frames frames (frames * channels samples). False once any
    // write failed.
    bool Write(const int16_t* samples, size_t frames);
    // Completes the file and puts it under its name. False with a reason;
    // nothing of it is left then, and an earlier file is as it was.
    bool Finish(std::string* error);
    // Gives the file up.
    void Discard();

    // A write failed: nothing more will reach the file.
    bool Failed() const;
    AudioFormat Format() const { return format_; }
    uint64_t FramesWritten() const { return frames_; }

 private:
    struct State;
    std::unique_ptr<State> state_;
    AudioFormat format_ = AudioFormat::kWav;
    uint64_t frames_ = 0;
};

}  // namespace frontend
