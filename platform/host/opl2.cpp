/*
 * Keeps the last value written to each register, selected by the index written before it, and
 * generates silence: zero samples throughout.
 */
#include "platform/host/opl2.h"

#include <cstring>

namespace host {

Opl2::Opl2() { Reset(); }

void Opl2::Reset() {
  index_ = 0;
  std::memset(regs_, 0, sizeof(regs_));
}

void Opl2::WriteIndex(uint8_t index) { index_ = index; }

void Opl2::WriteData(uint8_t value) { regs_[index_] = value; }

uint8_t Opl2::ReadStatus() { return 0x06; }

void Opl2::Generate(int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = 0;
}

}  // namespace host
