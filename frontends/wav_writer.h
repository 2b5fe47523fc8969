// A WAV file of 16-bit PCM samples (mono or stereo, interleaved) at a given
// rate, written as the samples come: open, append, finish (the header's
// sizes are patched at the end). Errors are reported through the return
// values, with a readable reason in Error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace frontend {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // finishes an open file
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or truncates) `path` and writes a provisional header.
  bool Open(const std::string& path, uint32_t sampleRate, uint16_t channels);
  // Appends `count` samples (all channels interleaved, so a multiple of the
  // channel count).
  bool Append(const int16_t* samples, size_t count);
  // Patches the sizes into the header and closes the file. True if every
  // write since Open succeeded.
  bool Finish();

  bool IsOpen() const { return file_ != nullptr; }
  uint64_t FramesWritten() const { return dataBytes_ / (2u * channels_); }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  uint32_t sampleRate_ = 0;
  uint16_t channels_ = 1;
  uint64_t dataBytes_ = 0;
  bool failed_ = false;
};

}  // namespace frontend
