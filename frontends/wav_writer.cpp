/*
 * Turns 16-bit samples into little-endian bytes behind a 44-byte header that is written twice:
 * with a data size of zero on opening, then with the counted size on finishing. The byte count
 * grows with each block written and feeds both the size limit and the final header. The first
 * failure after opening sticks: later appends are refused and the header is not patched, but
 * finishing still closes the file.
 */
#include "frontends/wav_writer.h"

#include <cerrno>
#include <cstring>
#include <algorithm>

namespace frontend {
namespace {

// The RIFF size field holds 36 + data bytes, so this maximum brings it to exactly 0xFFFFFFFF.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;  // RIFF sizes are 32-bit

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The 44-byte header of a PCM file with `dataBytes` of samples.
void MakeHeader(uint8_t* h, uint32_t rate, uint16_t channels, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);  // format chunk size
  Put16(h + 20, 1);   // PCM
  Put16(h + 22, channels);
  Put32(h + 24, rate);
  Put32(h + 28, rate * channels * 2u);  // bytes per second
  Put16(h + 32, channels * 2u);         // bytes per frame
  Put16(h + 34, 16);                    // bits per sample
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

}  // namespace

WavWriter::~WavWriter() {
  if (file_) Finish();
}

// Reads errno, so call it directly after the failing call; a later failure doesn't replace the
// first reason.
bool WavWriter::Fail(const std::string& what) {
  if (!failed_) error_ = what + " (" + path_ + "): " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool WavWriter::Open(const std::string& path, uint32_t sampleRate, uint16_t channels) {
  if (file_) Finish();
  path_ = path;
  error_.clear();
  failed_ = false;
  dataBytes_ = 0;
  if (channels != 1 && channels != 2) {
    error_ = "only mono or stereo files are written";
    return false;
  }
  if (sampleRate == 0) {
    error_ = "sample rate 0";
    return false;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail("cannot create the file");
  uint8_t header[44];
  MakeHeader(header, sampleRate_, channels_, 0);
  // On failure file_ stays open, for Finish or the destructor to close.
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) return Fail("cannot write the header");
  return true;
}

bool WavWriter::Append(const int16_t* samples, size_t count) {
  if (!file_) {
    error_ = "no file open";
    return false;
  }
  if (failed_) return false;
  if (count % channels_ != 0) {
    error_ = "sample count is not a whole number of frames";
    failed_ = true;
    return false;
  }
  // Checked in 64 bits before anything is written, so a refused block leaves no part behind.
  if (dataBytes_ + 2ull * count > kMaxDataBytes) {
    error_ = "the file would exceed the format's 4 GB limit";
    failed_ = true;
    return false;
  }
  // Little-endian on every host.
  uint8_t buffer[4096];
  while (count > 0) {
    // At most 2048 samples a pass: 5000 go as 2048, 2048 and 904.
    const size_t n = std::min<size_t>(count, sizeof buffer / 2);
    for (size_t i = 0; i < n; ++i) Put16(buffer + 2 * i, static_cast<uint16_t>(samples[i]));
    if (std::fwrite(buffer, 2, n, file_) != n) return Fail("cannot write samples");
    dataBytes_ += 2ull * n;
    samples += n;
    count -= n;
  }
  return true;
}

bool WavWriter::Finish() {
  if (!file_) {
    if (error_.empty()) error_ = "no file open";
    return false;
  }
  uint8_t header[44];
  MakeHeader(header, sampleRate_, channels_, static_cast<uint32_t>(dataBytes_));
  if (!failed_) {
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, file_) != sizeof header)
      Fail("cannot patch the header");
  }
  // Closing flushes buffered bytes, so it can fail even when every write succeeded.
  if (std::fclose(file_) != 0) Fail("cannot close the file");
  file_ = nullptr;
  return !failed_;
}

}  // namespace frontend
