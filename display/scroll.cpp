// Smooth vertical scroll: the preset row scan moves the picture within a
// character row, the start address by whole rows.
#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"

uint16_t startAddress = kStartAddressAtLoad;

namespace {

void WriteCrtc(uint8_t index, uint8_t value) {
    PortWrite(kCrtcIndexPort, index);
    PortWrite(kCrtcDataPort, value);
}

}  // namespace

void WaitForRetraceStart() {
    // Let a retrace that is already under way pass.
    while ((PortRead(kInputStatus1Port) & kStatusVerticalRetrace) != 0) {
    }
    while ((PortRead(kInputStatus1Port) & kStatusVerticalRetrace) == 0) {
    }
}

void AdvanceStartAddress() {
    startAddress = static_cast<uint16_t>(startAddress + kTextRowPitch);
    WaitForRetraceStart();
    // Wait until the retrace and the blanking after it are over: the frame
    // being drawn has already taken the old start address.
    while ((PortRead(kInputStatus1Port) & kStatusDisplayNotActive) != 0) {
    }
    InterruptsOff();
    WriteCrtc(kCrtcStartAddressHigh, static_cast<uint8_t>(startAddress >> 8));
    WriteCrtc(kCrtcStartAddressLow, static_cast<uint8_t>(startAddress & 0xFF));
    InterruptsOn();
}

void ScrollOneRow() {
    for (uint8_t line = 1; line <= 15; ++line) {
        WaitForRetraceStart();
        InterruptsOff();
        WriteCrtc(kCrtcPresetRowScan, line);
        InterruptsOn();
    }
    AdvanceStartAddress();
    WaitForRetraceStart();
    InterruptsOff();
    WriteCrtc(kCrtcPresetRowScan, 0);
    InterruptsOn();
}
