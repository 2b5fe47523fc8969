// The VGA adapter in colour text mode: text memory, the font plane, the
// CRT controller, the attribute controller, the DAC, input status 1 with
// mode 3's timing, and the picture as the monitor shows it.
//
// Mode 3 timing: a 28.322 MHz dot clock, lines of 900 dots (720 shown),
// frames of 449 lines (400 shown): 31.47 kHz and about 70.09 Hz. Vertical
// retrace covers lines 412 and 413. The start address is latched at the
// start of vertical retrace and the preset row scan at the start of each
// frame, so values written during a frame take effect with the next one.

#include <cstring>

#include "platform/host/devices.h"
#include "platform/host/machine.h"

namespace host {

extern const uint8_t RomFont8x16[4096];

namespace {

constexpr uint64_t kDotHz = 28322000;
constexpr uint32_t kDotsPerLine = 900;
constexpr uint32_t kShownDots = 720;
constexpr uint32_t kLinesPerFrame = 449;
constexpr uint32_t kShownLines = 400;
constexpr uint32_t kRetraceFirstLine = 412;
constexpr uint32_t kRetraceEndLine = 414;  // first line after the retrace
constexpr uint64_t kDotsPerFrame = static_cast<uint64_t>(kDotsPerLine) * kLinesPerFrame;
// A power of two, so masking an index with kCells - 1 wraps it: cell 16384 becomes cell 0.
constexpr int kCells = 16384;

// Mode 3's CRT controller registers 00h-18h.
constexpr uint8_t kMode3Crtc[0x19] = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// The attribute controller's 16 palette registers for the text colours.
constexpr uint8_t kMode3Palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Register writes land in these fields at once. The picture takes its start address and row scan
// from the latched copies, which only VgaRunEvents updates.
struct Vga {
    uint16_t text[kCells];
    uint8_t fontPlane[65536];
    uint8_t crtc[0x19];
    uint8_t crtcIndex = 0;
    uint8_t palette[16];
    uint8_t modeControl = 0x0C;  // line graphics on, attribute bit 7 blinks
    uint8_t planeEnable = 0x0F;
    uint8_t colourSelect = 0;
    uint8_t attrIndex = 0;
    // Port 3C0h takes index and data bytes in turn; this says which one the next write is.
    bool attrDataNext = false;
    uint8_t dac[256][3];
    uint8_t dacWriteIndex = 0, dacWriteStep = 0;
    uint8_t dacReadIndex = 0, dacReadStep = 0;
    uint8_t dacPending[3] = {};
    bool dacReading = false;
    uint8_t miscOutput = 0x67;
    uint8_t seqIndex = 0, seqRegs[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
    uint8_t gcIndex = 0, gcRegs[9] = {};
    // Latched display state.
    uint16_t latchedStart = 0;
    uint8_t latchedPreset = 0;
    uint64_t nextFrame = 0;    // frame whose start is the next event
    uint64_t nextRetrace = 0;  // frame whose retrace start is the next event
    Picos nextFrameAt = 0;     // their times
    Picos nextRetraceAt = 0;
    // Set by whatever may alter the picture, and cleared when VgaTakeDirty reports it.
    bool dirty = true;
    FrameObserver observer = nullptr;
    void* observerContext = nullptr;
};

Vga vga;

// Rounds up, so that DotAt(DotTime(n)) gives n again and not n - 1. The product needs 128 bits: it
// would pass 64 bits in under a second of dots.
Picos DotTime(uint64_t dot) {
    return static_cast<Picos>(static_cast<unsigned __int128>(dot) * kPicosPerSecond / kDotHz +
                              (static_cast<unsigned __int128>(dot) * kPicosPerSecond % kDotHz != 0));
}

// Rounds down to the dot being drawn at t.
uint64_t DotAt(Picos t) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * kDotHz / kPicosPerSecond);
}

uint8_t StatusAt(uint64_t dot) {
    uint32_t inFrame = static_cast<uint32_t>(dot % kDotsPerFrame);
    uint32_t line = inFrame / kDotsPerLine;
    uint32_t x = inFrame % kDotsPerLine;
    uint8_t status = 0;
    if (line >= kRetraceFirstLine && line < kRetraceEndLine) status |= 0x08;
    if (line >= kShownLines || x >= kShownDots) status |= 0x01;
    return status;
}

// The address counts cells, not bytes: 01h and 40h give 320, the start of row 4 at a pitch of 80.
uint16_t CrtcStart() { return static_cast<uint16_t>(vga.crtc[0x0C] << 8 | vga.crtc[0x0D]); }

void LoadDefaultDac() {
    // The 64 colours of the EGA set: bits 0-2 give 2/3 of blue, green, red,
    // bits 3-5 the remaining third. Repeated in every bank of 64.
    for (int i = 0; i < 256; ++i) {
        // Colour 14h has bits 2 and 4 set, which gives red 42 and green 21: brown. Both bits of a
        // component together give 63, the 6-bit maximum.
        int c = i & 63;
        vga.dac[i][0] = static_cast<uint8_t>(((c >> 2) & 1) * 42 + ((c >> 5) & 1) * 21);
        vga.dac[i][1] = static_cast<uint8_t>(((c >> 1) & 1) * 42 + ((c >> 4) & 1) * 21);
        vga.dac[i][2] = static_cast<uint8_t>((c & 1) * 42 + ((c >> 3) & 1) * 21);
    }
}

// The cursor is hidden either by bit 5 of its start register or by a start line past its end line,
// such as start 1 and end 0.
bool CursorShown() {
    return !(vga.crtc[0x0A] & 0x20) && (vga.crtc[0x0A] & 0x1F) <= (vga.crtc[0x0B] & 0x1F);
}

// Whether the picture changes with the blink phases that begin at frame:
// the cursor every 8 frames, blinking text every 16.
bool BlinkShows(uint64_t frame) {
    // The caller asks only at multiples of 8 frames, where the cursor phase flips.
    if (CursorShown()) return true;
    if (frame % 16 != 0 || !(vga.modeControl & 0x08)) return false;
    uint32_t pitch = vga.crtc[0x13] * 2u;
    // The offset register counts in units of two cells, so 28h is 80. Row 26 is included because a
    // preset row scan of 1 to 15 brings part of it into view with 16-line cells.
    for (uint32_t i = 0; i < 26 * pitch; ++i) {
        // Bit 15 of a cell is attribute bit 7, the blink bit.
        if (vga.text[(vga.latchedStart + i) & (kCells - 1)] & 0x8000) return true;
    }
    return false;
}

}  // namespace

// Puts the adapter back to its start state but keeps the frame observer, so a caller need not set
// it again. Frame counting restarts at time 0.
void VgaReset() {
    FrameObserver observer = vga.observer;
    void* context = vga.observerContext;
    vga = Vga();
    vga.observer = observer;
    vga.observerContext = context;
    std::memset(vga.text, 0, sizeof vga.text);
    std::memset(vga.fontPlane, 0, sizeof vga.fontPlane);
    std::memcpy(vga.crtc, kMode3Crtc, sizeof vga.crtc);
    std::memcpy(vga.palette, kMode3Palette, sizeof vga.palette);
    LoadDefaultDac();
    vga.nextFrameAt = DotTime(0);
    // The first retrace starts at dot 412 * 900 = 370,800, about 13.1 ms in.
    vga.nextRetraceAt = DotTime(kRetraceFirstLine * kDotsPerLine);
}

// Leaves the frame counters, event times and latched values alone, so the picture timing runs on
// through a mode set. The reset start address shows only after the next retrace latches it.
void VgaSetMode3() {
    // A space (20h) in grey on black (07h), in the whole text memory and not just the shown page.
    for (auto& cell : vga.text) cell = 0x0720;
    std::memcpy(vga.crtc, kMode3Crtc, sizeof vga.crtc);
    std::memcpy(vga.palette, kMode3Palette, sizeof vga.palette);
    vga.modeControl = 0x0C;
    vga.planeEnable = 0x0F;
    vga.colourSelect = 0;
    LoadDefaultDac();
    VgaLoadFont(RomFont8x16, 256, 0, 16, 0);
    vga.dirty = true;
}

void VgaWriteCell(uint16_t index, uint16_t cell) {
    vga.text[index & (kCells - 1)] = cell;
    vga.dirty = true;
}

uint16_t VgaReadCell(uint16_t index) { return vga.text[index & (kCells - 1)]; }

void VgaLoadFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph,
                 uint8_t block) {
    // Blocks 0-3 lie at 16 KB steps, 4-7 halfway between them.
    uint32_t base = static_cast<uint32_t>(block & 3) * 16384 + ((block & 4) ? 8192 : 0);
    for (uint32_t i = 0; i < count; ++i) {
        // Codes wrap after 255, which keeps the write inside the block.
        uint32_t code = (first + i) & 0xFF;
        for (uint32_t line = 0; line < 32; ++line) {
            uint8_t byte = line < bytesPerGlyph ? glyphs[i * bytesPerGlyph + line] : 0;
            // Lines below the new glyph's height keep what an earlier font left there.
            if (line < bytesPerGlyph) vga.fontPlane[base + code * 32 + line] = byte;
        }
    }
    vga.dirty = true;
}

// The start mask lets bit 5 through, so a caller can hide the cursor with it. The upper bits that
// are not part of the shape stay as they were.
void VgaSetCursorShapeRegisters(uint8_t start, uint8_t end) {
    vga.crtc[0x0A] = static_cast<uint8_t>((vga.crtc[0x0A] & 0xC0) | (start & 0x3F));
    vga.crtc[0x0B] = static_cast<uint8_t>((vga.crtc[0x0B] & 0xE0) | (end & 0x1F));
    vga.dirty = true;
}

// The location is an address in text memory, not a screen position: when the start address moves,
// the cursor scrolls along with its cell.
void VgaSetCursorLocation(uint16_t cell) {
    vga.crtc[0x0E] = static_cast<uint8_t>(cell >> 8);
    vga.crtc[0x0F] = static_cast<uint8_t>(cell);
    vga.dirty = true;
}

uint8_t VgaPortRead(uint16_t port) {
    switch (port) {
        case 0x3DA:
            // Reading this port makes the next write to 3C0h an index, so a program can reach a
            // known state before it sets a palette register.
            vga.attrDataNext = false;
            return StatusAt(DotAt(Now()));
        case 0x3D4: return vga.crtcIndex;
        case 0x3D5: return vga.crtcIndex < 0x19 ? vga.crtc[vga.crtcIndex] : 0xFF;
        case 0x3C7: return vga.dacReading ? 0x03 : 0x00;
        case 0x3C8: return vga.dacWriteIndex;
        case 0x3C9: {
            uint8_t value = vga.dac[vga.dacReadIndex][vga.dacReadStep];
            // Three reads deliver red, green and blue, then the index moves on. It is a byte, so
            // entry 255 is followed by entry 0.
            if (++vga.dacReadStep == 3) {
                vga.dacReadStep = 0;
                ++vga.dacReadIndex;
            }
            return value;
        }
        case 0x3C0: return vga.attrIndex;
        case 0x3C1:
            if (vga.attrIndex < 16) return vga.palette[vga.attrIndex];
            if (vga.attrIndex == 0x10) return vga.modeControl;
            if (vga.attrIndex == 0x12) return vga.planeEnable;
            if (vga.attrIndex == 0x14) return vga.colourSelect;
            return 0;
        case 0x3C4: return vga.seqIndex;
        case 0x3C5: return vga.seqIndex < 5 ? vga.seqRegs[vga.seqIndex] : 0xFF;
        case 0x3CC: return vga.miscOutput;
        case 0x3CE: return vga.gcIndex;
        case 0x3CF: return vga.gcIndex < 9 ? vga.gcRegs[vga.gcIndex] : 0xFF;
        default: return 0xFF;
    }
}

void VgaPortWrite(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x3D4: vga.crtcIndex = value & 0x3F; break;
        case 0x3D5:
            if (vga.crtcIndex < 0x19) {
                vga.crtc[vga.crtcIndex] = value;
                vga.dirty = true;
            }
            break;
        case 0x3C7:
            vga.dacReadIndex = value;
            vga.dacReadStep = 0;
            vga.dacReading = true;
            break;
        case 0x3C8:
            vga.dacWriteIndex = value;
            // Setting the index drops a partly written entry: the next data byte is red again.
            vga.dacWriteStep = 0;
            vga.dacReading = false;
            break;
        case 0x3C9:
            vga.dacPending[vga.dacWriteStep] = value & 0x3F;
            if (++vga.dacWriteStep == 3) {
                // The entry changes once its third component has arrived.
                std::memcpy(vga.dac[vga.dacWriteIndex], vga.dacPending, 3);
                vga.dacWriteStep = 0;
                ++vga.dacWriteIndex;
                vga.dirty = true;
            }
            break;
        case 0x3C0:
            if (!vga.attrDataNext) {
                vga.attrIndex = value & 0x3F;
            } else {
                // Bit 5 of the index is not part of the register number: index 30h writes register
                // 10h, the mode control.
                uint8_t index = vga.attrIndex & 0x1F;
                if (index < 16) vga.palette[index] = value & 0x3F;
                else if (index == 0x10) vga.modeControl = value;
                else if (index == 0x12) vga.planeEnable = value & 0x0F;
                else if (index == 0x14) vga.colourSelect = value & 0x0F;
                vga.dirty = true;
            }
            // Flips after index and data writes alike, so pairs can follow each other without a
            // status read between them.
            vga.attrDataNext = !vga.attrDataNext;
            break;
        case 0x3C2: vga.miscOutput = value; break;
        case 0x3C4: vga.seqIndex = value; break;
        // Data for an index past the last register is dropped.
        case 0x3C5: if (vga.seqIndex < 5) vga.seqRegs[vga.seqIndex] = value; break;
        case 0x3CE: vga.gcIndex = value; break;
        case 0x3CF: if (vga.gcIndex < 9) vga.gcRegs[vga.gcIndex] = value; break;
        default: break;
    }
}

// Handles the frame and retrace starts due up to and including t, in time order. Several frames
// may pass in one call, but a register write made between two calls is seen only by events handled
// after it, so events must be run up to the current time before a write.
void VgaRunEvents(Picos t) {
    for (;;) {
        Picos frameAt = vga.nextFrameAt, retraceAt = vga.nextRetraceAt;
        if (frameAt > t && retraceAt > t) return;
        if (frameAt <= retraceAt) {
            // Latched at the frame's start, so a change shows in the frame that begins here.
            uint8_t preset = vga.crtc[0x08] & 0x1F;
            if (preset != vga.latchedPreset) vga.dirty = true;
            vga.latchedPreset = preset;
            // From here on nextFrame is one past the frame being shown, which RenderPicture relies
            // on.
            uint64_t number = vga.nextFrame++;
            if (number % 8 == 0 && BlinkShows(number)) vga.dirty = true;
            if (vga.observer) {
                // The observer gets the start latched at the last retrace and the row scan latched
                // just now, the pair this frame is drawn with.
                FrameInfo info{number, vga.latchedStart, vga.latchedPreset};
                vga.observer(vga.observerContext, info);
            }
            // Computed from the frame count, not by adding a period, so rounding does not build
            // up.
            vga.nextFrameAt = DotTime(vga.nextFrame * kDotsPerFrame);
        } else {
            uint16_t start = CrtcStart();
            if (start != vga.latchedStart) vga.dirty = true;
            vga.latchedStart = start;
            ++vga.nextRetrace;
            vga.nextRetraceAt = DotTime(vga.nextRetrace * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine);
        }
    }
}

// Gives the time of the first status change after t, so a caller can skip ahead without stepping
// through dots.
Picos VgaNextStatusChange(Picos t) {
    uint64_t dot = DotAt(t);
    uint8_t status = StatusAt(dot);
    // Status can only change at dot 720 of a line or at the start of a line.
    uint64_t candidate = dot - dot % kDotsPerLine;
    candidate += (dot % kDotsPerLine < kShownDots) ? kShownDots : kDotsPerLine;
    while (StatusAt(candidate) == status)
        candidate += (candidate % kDotsPerLine == kShownDots) ? kDotsPerLine - kShownDots : kShownDots;
    return DotTime(candidate);
}

bool VgaTakeDirty() {
    bool dirty = vga.dirty;
    vga.dirty = false;
    return dirty;
}

void VgaMarkDirty() { vga.dirty = true; }

// Depends on t alone, not on which events have been run.
uint64_t VgaFrameNumber(Picos t) { return DotAt(t) / kDotsPerFrame; }

// --- Inspection -----------------------------------------------------------------

void SetFrameObserver(FrameObserver observer, void* context) {
    vga.observer = observer;
    vga.observerContext = context;
}

// Gives the register as last written, which may differ from the latched value on screen.
uint8_t CrtcRegister(uint8_t index) { return index < 0x19 ? vga.crtc[index] : 0xFF; }

void DacEntry(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    *red = vga.dac[index][0];
    *green = vga.dac[index][1];
    *blue = vga.dac[index][2];
}

Picos NextVerticalRetraceStart(Picos after) {
    uint64_t dot = DotAt(after);
    uint64_t frame = dot / kDotsPerFrame;
    uint64_t retrace = frame * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine;
    // The result is strictly later than after: asked at the very start of a retrace, it gives the
    // one a frame later.
    if (DotTime(retrace) <= after) retrace += kDotsPerFrame;
    return DotTime(retrace);
}

void TextColours(uint32_t colours[16]) {
    for (int i = 0; i < 16; ++i) {
        // A disabled plane drops out of the colour number: with planes 07h, colour 9 uses palette
        // entry 1.
        uint8_t index = (i & vga.planeEnable) == i ? vga.palette[i] : vga.palette[i & vga.planeEnable];
        // Bits 2 and 3 of the colour select pick one of four banks of 64 DAC entries: 04h selects
        // entries 64 to 127.
        uint8_t dacIndex = static_cast<uint8_t>((vga.colourSelect & 0x0C) << 4 | (index & 0x3F));
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = vga.dac[dacIndex][c] & 0x3F;
            // Repeats the top bits at the bottom so that full scale stays full scale: 63 becomes
            // 255 and 42 becomes 170. Brown comes out as AA5500h.
            rgb = rgb << 8 | (v << 2 | v >> 4);
        }
        colours[i] = rgb;
    }
}

bool BlinkEnabled() { return (vga.modeControl & 0x08) != 0; }

bool CursorEnabled() { return CursorShown(); }

// Draws 400 lines of 80 cells, nine pixels each, from the state as it is now; pixels must have
// room for 400 rows of kPictureWidth.
void RenderPicture(uint32_t* pixels) {
    uint32_t colours[16];
    TextColours(colours);
    uint64_t frame = vga.nextFrame ? vga.nextFrame - 1 : 0;  // the frame being shown
    // The cursor shows in frames 0 to 7 and is off in 8 to 15; blinking text has twice that
    // period.
    bool cursorPhase = (frame / 8) % 2 == 0;
    bool blinkPhase = (frame / 16) % 2 == 0;
    bool blinkMode = (vga.modeControl & 0x08) != 0;
    bool lineGraphics = (vga.modeControl & 0x04) != 0;
    uint32_t height = (vga.crtc[0x09] & 0x1F) + 1u;
    uint32_t pitch = vga.crtc[0x13] * 2u;
    uint16_t cursor = static_cast<uint16_t>(vga.crtc[0x0E] << 8 | vga.crtc[0x0F]);
    uint32_t cursorStart = vga.crtc[0x0A] & 0x1F, cursorEnd = vga.crtc[0x0B] & 0x1F;
    bool cursorOn = CursorShown() && cursorPhase;
    for (uint32_t y = 0; y < kShownLines; ++y) {
        uint32_t rowLine = y + vga.latchedPreset;
        uint32_t row = rowLine / height, scan = rowLine % height;
        uint32_t* out = pixels + y * kPictureWidth;
        bool cursorOnScan = cursorOn && scan >= cursorStart && scan <= cursorEnd;
        for (uint32_t column = 0; column < 80; ++column) {
            uint16_t address = static_cast<uint16_t>((vga.latchedStart + row * pitch + column) & (kCells - 1));
            uint16_t cell = vga.text[address];
            uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            // With blinking on, attribute bit 7 is the blink flag and leaves eight backgrounds:
            // 9Fh is blinking white on blue. With it off, the same attribute has background 9.
            uint8_t fg = attr & 0x0F, bg = (attr >> 4) & (blinkMode ? 0x07 : 0x0F);
            uint8_t bits = vga.fontPlane[ch * 32u + scan];
            if (blinkMode && (attr & 0x80) && !blinkPhase) bits = 0;
            // Codes C0h to DFh repeat their eighth column in the ninth, so that horizontal box
            // lines join between cells; other characters get background there.
            bool ninth = lineGraphics && ch >= 0xC0 && ch <= 0xDF ? (bits & 1) : false;
            // Comes after the blink test, so the cursor stays visible on a character in its dark
            // phase. It fills all nine columns with the cell's foreground.
            if (cursorOnScan && address == cursor) {
                bits = 0xFF;
                ninth = true;
            }
            uint32_t f = colours[fg], b = colours[bg];
            for (int x = 0; x < 8; ++x) *out++ = (bits & (0x80 >> x)) ? f : b;
            *out++ = ninth ? f : b;
        }
    }
}

}  // namespace host
