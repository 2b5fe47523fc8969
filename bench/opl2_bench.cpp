// Synthesis speed of the FM chip: seconds of sound made per second of one
// core, for a busy stream (all nine channels sounding FM patches with
// feedback, vibrato and tremolo, new notes every ~55 ms) and a light one
// (one channel). Each stream is rendered five times; the best and the median
// run are printed (a core shared with another busy thread runs slower).
// Run: opl2_bench [seconds of sound per run, default 60]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pc/opl2.h"

namespace {

using host::Opl2;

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

// Renders `seconds` of a stream with `channels` voices; returns wall seconds.
double Run(int channels, double seconds, uint64_t* checksum) {
  Opl2 chip;
  chip.Write(0x01, 0x20);
  chip.Write(0xBD, 0xC0);  // deep tremolo and vibrato
  for (int ch = 0; ch < channels; ++ch) SetPatch(chip, ch, ch);
  const size_t total = static_cast<size_t>(seconds * Opl2::kSampleRate);
  const size_t noteSamples = Opl2::kSampleRate * 55 / 1000;
  std::vector<int16_t> buffer(noteSamples);
  uint64_t sum = 0;
  uint32_t note = 0;
  const auto start = std::chrono::steady_clock::now();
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
    for (size_t i = 0; i < buffer.size(); i += 4)  // a light check of the output
      sum += static_cast<uint64_t>(static_cast<uint16_t>(buffer[i])) << (i & 31);
  }
  const auto end = std::chrono::steady_clock::now();
  *checksum = sum;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::printf("sizeof(Opl2) = %zu bytes\n", sizeof(Opl2));
  struct {
    const char* name;
    int channels;
  } streams[] = {{"busy (9 channels, FM, feedback, vibrato, tremolo)", 9},
                 {"light (1 channel)", 1}};
  for (const auto& s : streams) {
    uint64_t checksum = 0;
    double walls[5];
    for (double& wall : walls) wall = Run(s.channels, seconds, &checksum);
    std::sort(walls, walls + 5);
    std::printf("%-52s %6.1f s of sound: best %6.0fx, median %6.0fx real time (check %016llx)\n",
                s.name, seconds, seconds / walls[0], seconds / walls[2],
                static_cast<unsigned long long>(checksum));
  }
  return 0;
}
