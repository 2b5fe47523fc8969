// The emulated adapter's ROM font: 256 glyphs of 16 scan lines in the code
// page 437 arrangement, top line first, bit 7 the leftmost pixel. The video
// BIOS loads it for mode 3 and for the "load ROM 8x16 font" call.
#pragma once

#include <stdint.h>

namespace pc {

extern const uint8_t RomFont8x16[4096];

}  // namespace pc
