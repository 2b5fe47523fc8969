// The VGA ports the display effects use (colour text mode).
#pragma once

#include "platform/types.h"

enum : uint16_t {
    kCrtcIndexPort = 0x3D4,
    kCrtcDataPort = 0x3D5,
    kInputStatus1Port = 0x3DA,
    kDacReadIndexPort = 0x3C7,
    kDacWriteIndexPort = 0x3C8,
    kDacDataPort = 0x3C9
};

enum : uint8_t {
    kCrtcPresetRowScan = 0x08,
    kCrtcStartAddressHigh = 0x0C,
    kCrtcStartAddressLow = 0x0D
};

// Input status 1 bits.
enum : uint8_t {
    kStatusDisplayNotActive = 0x01,
    kStatusVerticalRetrace = 0x08
};
