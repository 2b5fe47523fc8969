// Video BIOS services through INT 10h.
#include "platform/video_bios.h"

#include "platform/dos/real_mode.h"

void VideoSetMode(uint8_t mode) {
    Registers r = {mode, 0, 0, 0, 0, 0};  // AH = 00h, AL = mode
    CallInterrupt<0x10>(r);
}

void VideoLoadUserFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph,
                       uint8_t block) {
    // AX = 1100h, BH = bytes per glyph, BL = block, CX = count,
    // DX = first code, ES:BP = the glyphs (ES is the program's segment).
    Registers r = {
        0x1100, static_cast<uint32_t>((bytesPerGlyph << 8) | block), count, first, 0, SegmentOffset(glyphs)};
    CallInterruptWithBp<0x10>(r);
}

void VideoLoadRomFont8x16(uint8_t block) {
    Registers r = {0x1114, block, 0, 0, 0, 0};  // AX = 1114h, BL = block
    CallInterrupt<0x10>(r);
}

void VideoSetCursorShape(uint8_t start, uint8_t end) {
    // AH = 01h, CH = start scan line, CL = end scan line.
    Registers r = {0x0100, 0, static_cast<uint32_t>((start << 8) | end), 0, 0, 0};
    CallInterrupt<0x10>(r);
}

void VideoSetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    // AH = 02h, BH = page, DH = row, DL = column.
    Registers r = {0x0200, static_cast<uint32_t>(page << 8), 0, static_cast<uint32_t>((row << 8) | column), 0,
                   0};
    CallInterrupt<0x10>(r);
}
