// The FM synthesis chip (two-operator, nine channels) of the sound card,
// emulated sample by sample at the chip's own output rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class Opl2 {
 public:
  static constexpr uint32_t kClockHz = 3579545;
  // One output sample every 72 master clocks (18 operator slots of 4 clocks).
  static constexpr uint32_t kClockDivider = 72;
  static constexpr uint32_t kSampleRate = kClockHz / kClockDivider;

  Opl2();  // state as after power-on reset
  void Reset();
  void WriteIndex(uint8_t index);  // port 388h write: selects a register
  void WriteData(uint8_t value);   // port 389h write: effective from the next sample
  uint8_t ReadStatus();            // port 388h read: timer flags in bits 7, 6, 5
  void Generate(int16_t* out, size_t count);

 private:
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace host
