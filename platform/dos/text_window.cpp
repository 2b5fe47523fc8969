// The colour text window at segment B800h.
#include "platform/text_window.h"

#include "platform/dos/real_mode.h"

namespace {
// A cell is two bytes, so cell 80, the first of row 1, lies at byte offset 160.
constexpr uint16_t kTextWindowSegment = 0xB800;
}

void TextWindowWrite(uint16_t index, Cell cell) {
    FarWriteWord(kTextWindowSegment, static_cast<uint16_t>(index * 2u), cell);
}

Cell TextWindowRead(uint16_t index) {
    return FarReadWord(kTextWindowSegment, static_cast<uint16_t>(index * 2u));
}
