// Smooth vertical scroll: the preset row scan moves the picture within a
// character row, the start address by whole rows.
//
// The adapter takes the start address as a vertical retrace begins and the
// preset row scan as the frame after it begins, so a write lands in the
// frame it is meant for only if no timer tick runs between the moment the
// wait saw the adapter where it should be and the write. A read of input
// status 1 followed by a separate CLI leaves such a gap: a tick taken there
// can outlast the retrace. Every write here therefore follows a read made
// with interrupts already disabled; a read that shows the moment has passed
// enables them again and waits for the next one, so a slow tick holds the
// picture one frame longer and never shows a frame out of order.
#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"

uint16_t startAddress = kStartAddressAtLoad;

namespace {

void WriteCrtc(uint8_t index, uint8_t value) {
    PortWrite(kCrtcIndexPort, index);
    PortWrite(kCrtcDataPort, value);
}

// Returns with interrupts disabled, inside a vertical retrace that began
// after the call.
void MaskedAtRetraceStart() {
    for (;;) {
        WaitForRetraceStart();
        InterruptsOff();
        if ((PortRead(kInputStatus1Port) & kStatusVerticalRetrace) != 0) return;
        InterruptsOn();
    }
}

// Returns with interrupts disabled while the adapter draws a frame's
// visible lines.
void MaskedInActiveDisplay() {
    for (;;) {
        while ((PortRead(kInputStatus1Port) & kStatusDisplayNotActive) != 0) {
        }
        InterruptsOff();
        if ((PortRead(kInputStatus1Port) & kStatusDisplayNotActive) == 0) return;
        InterruptsOn();
    }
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
    // Once the retrace and the blanking after it are over, the frame being
    // drawn has taken the old start address and the preset row scan of 15.
    // The new start address and the cleared preset row scan are written
    // together while it is drawn, so the next frame takes both: the next
    // retrace latches the one, the next frame start the other, and a tick
    // that overlaps that retrace can no longer split them.
    MaskedInActiveDisplay();
    WriteCrtc(kCrtcStartAddressHigh, static_cast<uint8_t>(startAddress >> 8));
    WriteCrtc(kCrtcStartAddressLow, static_cast<uint8_t>(startAddress & 0xFF));
    WriteCrtc(kCrtcPresetRowScan, 0);
    InterruptsOn();
}

void ScrollOneRow() {
    for (uint8_t line = 1; line <= 15; ++line) {
        MaskedAtRetraceStart();
        WriteCrtc(kCrtcPresetRowScan, line);
        InterruptsOn();
    }
    AdvanceStartAddress();
    // The retrace that brings the new row. The preset row scan is 0 already;
    // it is written again here, as the call has always done, so that the
    // call keeps its 17 retraces and its timing.
    WaitForRetraceStart();
    InterruptsOff();
    WriteCrtc(kCrtcPresetRowScan, 0);
    InterruptsOn();
}
