// DOS services through INT 21h. Pointers are offsets in the program's
// segment, which DS holds.
#include "platform/dos.h"

#include "platform/dos/real_mode.h"

uint8_t DosReadKey() {
    Registers r = {0x0800, 0, 0, 0, 0, 0};
    CallInterrupt<0x21>(r);
    return static_cast<uint8_t>(r.ax);
}

void DosReadLine(uint8_t* record) {
    Registers r = {0x0A00, 0, 0, SegmentOffset(record), 0, 0};
    CallInterrupt<0x21>(r);
}

uint8_t DosCreateFile(const char* name, uint16_t attributes, uint16_t* handle) {
    Registers r = {0x3C00, 0, attributes, SegmentOffset(name), 0, 0};
    if (CallInterrupt<0x21>(r)) {
        return 0;
    }
    *handle = static_cast<uint16_t>(r.ax);
    return 1;
}

void DosWriteFile(uint16_t handle, const uint8_t* data, uint16_t count) {
    Registers r = {0x4000, handle, count, SegmentOffset(data), 0, 0};
    CallInterrupt<0x21>(r);
}

void DosCloseFile(uint16_t handle) {
    Registers r = {0x3E00, handle, 0, 0, 0, 0};
    CallInterrupt<0x21>(r);
}

void DosPrintString(const char* text) {
    Registers r = {0x0900, 0, 0, SegmentOffset(text), 0, 0};
    CallInterrupt<0x21>(r);
}

void DosTerminate(uint8_t returnCode) {
    Registers r = {static_cast<uint32_t>(0x4C00 | returnCode), 0, 0, 0, 0, 0};
    CallInterrupt<0x21>(r);
    for (;;) {
        asm volatile("hlt");
    }
}

// Function 25h: set vector 23h to the break entry, which calls handler.
// DOS puts the vector back from the program segment prefix when the
// program ends.
void DosSetBreakHandler(void (*handler)()) {
    vrkBreakHandler = handler;
    Registers r = {0x2523, 0, 0, SegmentOffset(reinterpret_cast<const void*>(&VrkBreakEntry)), 0, 0};
    CallInterrupt<0x21>(r);
}
