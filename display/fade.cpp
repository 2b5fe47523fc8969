// Palette capture and the fade to black.
#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"

uint8_t paletteBuffer[768] = {};

void CapturePalette() {
    for (uint16_t entry = 0; entry < 256; ++entry) {
        PortWrite(kDacReadIndexPort, static_cast<uint8_t>(entry));
        uint16_t at = static_cast<uint16_t>(entry * 3);
        paletteBuffer[at] = PortRead(kDacDataPort);
        paletteBuffer[at + 1] = PortRead(kDacDataPort);
        paletteBuffer[at + 2] = PortRead(kDacDataPort);
    }
}

void FadeToBlack() {
    for (uint8_t step = 0; step < 64; ++step) {
        // Count down before the wait, so that only the writes stand between
        // the start of the retrace and the new colours.
        for (uint16_t i = 0; i < 768; ++i) {
            if (paletteBuffer[i] != 0) {
                --paletteBuffer[i];
            }
        }
        WaitForRetraceStart();
        InterruptsOff();
        PortWrite(kDacWriteIndexPort, 0);
        for (uint16_t i = 0; i < 768; ++i) {
            PortWrite(kDacDataPort, paletteBuffer[i]);
        }
        InterruptsOn();
    }
}
