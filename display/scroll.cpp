// Smooth vertical scroll: the preset row scan moves the picture within a
// character row, the start address by whole rows.
#include "display/display.h"
#include "display/vga_ports.h"
#include "platform/cpu.h"

uint16_t startAddress = 0;

namespace {

// Reads input status 1 until the bits in mask are all set (wantSet) or all
// clear. Each read is made with interrupts disabled; the read that finds
// the state returns with them still disabled, the others enable them again
// before the next read, so a pending tick is served between two reads.
void PollStatusMasked(uint8_t mask, bool wantSet) {
    for (;;) {
        InterruptsOff();
        uint8_t status = PortRead(kInputStatus1Port);
        if (((status & mask) != 0) == wantSet) {
            return;
        }
        InterruptsOn();
    }
}

void WriteCrtc(uint8_t index, uint8_t value) {
    PortWrite(kCrtcIndexPort, index);
    PortWrite(kCrtcDataPort, value);
}

}  // namespace

void WaitForRetraceStart() {
    // Let a retrace that is already under way pass.
    while ((PortRead(kInputStatus1Port) & kStatusVerticalRetrace) != 0) {
    }
    PollStatusMasked(kStatusVerticalRetrace, true);
}

void AdvanceStartAddress() {
    startAddress = static_cast<uint16_t>(startAddress + 80);
    WaitForRetraceStart();
    InterruptsOn();
    // Wait until the retrace and the blanking after it are over: the frame
    // being drawn has already taken the old start address.
    PollStatusMasked(kStatusDisplayNotActive, false);
    WriteCrtc(kCrtcStartAddressHigh, static_cast<uint8_t>(startAddress >> 8));
    WriteCrtc(kCrtcStartAddressLow, static_cast<uint8_t>(startAddress & 0xFF));
    InterruptsOn();
}

void ScrollOneRow() {
    for (uint8_t line = 1; line <= 15; ++line) {
        WaitForRetraceStart();
        WriteCrtc(kCrtcPresetRowScan, line);
        InterruptsOn();
    }
    AdvanceStartAddress();
    WaitForRetraceStart();
    WriteCrtc(kCrtcPresetRowScan, 0);
    InterruptsOn();
}
