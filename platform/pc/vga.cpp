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

#include "platform/hardware.h"
#include "platform/pc/clock.h"
#include "platform/pc/devices.h"
#include "platform/pc/font/rom_font.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace pc {

namespace {

constexpr uint32_t kDotsPerLine = 900;
constexpr uint32_t kShownDots = 720;
constexpr uint32_t kLinesPerFrame = 449;
constexpr uint32_t kShownLines = 400;
constexpr uint32_t kRetraceFirstLine = 412;
constexpr uint32_t kRetraceEndLine = 414;  // first line after the retrace
constexpr uint64_t kDotsPerFrame = static_cast<uint64_t>(kDotsPerLine) * kLinesPerFrame;
constexpr int kCells = kTextCells;

// Mode 3's CRT controller registers 00h-18h.
constexpr uint8_t kMode3Crtc[kCrtcRegisterCount] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                                    0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                                    0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// The attribute controller's 16 palette registers for the text colours.
constexpr uint8_t kMode3Palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

Vga& vga = machine.vga;

// The changes of the picture, numbered (see PictureChanges in machine.h).
// A view for the front ends, like the front end itself: it lives apart from the
// PC and its numbering goes on across resets, so that a front end sees a
// reset as a change.
PictureChanges changes;
uint64_t changesTaken = 0;  // by VgaTakeDirty
bool redrawAsked = false;   // by VgaMarkDirty

Picos DotTime(uint64_t dot) { return TimeOfCycles(dot, kDotClock); }

uint64_t DotAt(Picos t) { return CyclesAt(t, kDotClock); }

uint8_t StatusAt(uint64_t dot) {
    uint32_t inFrame = static_cast<uint32_t>(dot % kDotsPerFrame);
    uint32_t line = inFrame / kDotsPerLine;
    uint32_t x = inFrame % kDotsPerLine;
    uint8_t status = 0;
    if (line >= kRetraceFirstLine && line < kRetraceEndLine) status |= kStatusVerticalRetrace;
    if (line >= kShownLines || x >= kShownDots) status |= kStatusDisplayNotActive;
    return status;
}

uint16_t CrtcStart() {
    return static_cast<uint16_t>(vga.crtc[kCrtcStartAddressHigh] << 8 | vga.crtc[kCrtcStartAddressLow]);
}

void LoadDefaultDac() {
    // The 64 colours of the EGA set: bits 0-2 give 2/3 of blue, green, red,
    // bits 3-5 the remaining third. Repeated in every bank of 64.
    for (int i = 0; i < 256; ++i) {
        int c = i & 63;
        vga.dac[i][0] = static_cast<uint8_t>(((c >> 2) & 1) * 42 + ((c >> 5) & 1) * 21);
        vga.dac[i][1] = static_cast<uint8_t>(((c >> 1) & 1) * 42 + ((c >> 4) & 1) * 21);
        vga.dac[i][2] = static_cast<uint8_t>((c & 1) * 42 + ((c >> 3) & 1) * 21);
    }
}

bool CursorShown() {
    return !(vga.crtc[kCrtcCursorStart] & kCrtcCursorDisable) &&
           (vga.crtc[kCrtcCursorStart] & kCrtcScanLineMask) <= (vga.crtc[kCrtcCursorEnd] & kCrtcScanLineMask);
}

uint32_t CharHeight() { return (vga.crtc[kCrtcMaximumScanLine] & kCrtcScanLineMask) + 1u; }
uint32_t RowPitch() { return vga.crtc[kCrtcOffset] * 2u; }
uint16_t CursorCell() {
    return static_cast<uint16_t>(vga.crtc[kCrtcCursorLocationHigh] << 8 | vga.crtc[kCrtcCursorLocationLow]);
}

// --- What changed ---------------------------------------------------------------

void WholePictureChanged() { changes.whole = ++changes.count; }

// The picture lines of shown text row `row` changed.
void RowChanged(uint32_t row) {
    const uint32_t height = CharHeight();
    const int32_t top = static_cast<int32_t>(row * height) - vga.latchedPreset;
    const int32_t first = top < 0 ? 0 : top;
    const int32_t end = top + static_cast<int32_t>(height);
    const int32_t last = end > static_cast<int32_t>(kShownLines) ? static_cast<int32_t>(kShownLines) : end;
    if (first >= last) return;
    const uint64_t number = ++changes.count;
    for (int32_t y = first; y < last; ++y) changes.line[y] = number;
}

// The lines that show the cell at address changed.
void CellChanged(uint16_t address) {
    const uint32_t pitch = RowPitch();
    if (pitch < 80) {  // rows overlap: a cell may show more than once
        WholePictureChanged();
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(address - vga.shownStart) & (kCells - 1);
    const uint32_t row = offset / pitch;
    if (offset % pitch < 80 && row * CharHeight() < kShownLines + vga.latchedPreset) RowChanged(row);
}

// The cursor shows or hides, moves or changes shape: its cell's lines.
void CursorChanged() {
    if (CursorShown()) CellChanged(CursorCell());
}

// Frame starts at which a blink phase turns: the cursor every 8 frames,
// blinking text every 16. The rows that show them change.
void BlinkTurns(uint64_t frame) {
    if (frame % 8 != 0) return;
    CursorChanged();
    if (frame % 16 != 0 || !(vga.modeControl & kAttrModeBlink)) return;
    const uint32_t pitch = RowPitch(), height = CharHeight();
    if (pitch < 80) {
        WholePictureChanged();
        return;
    }
    for (uint32_t row = 0; row * height < kShownLines + vga.latchedPreset; ++row) {
        for (uint32_t column = 0; column < 80; ++column) {
            if (vga.text[(vga.shownStart + row * pitch + column) & (kCells - 1)] & 0x8000) {
                RowChanged(row);
                break;
            }
        }
    }
}

}  // namespace

void VgaReset() {
    std::memcpy(vga.crtc, kMode3Crtc, sizeof vga.crtc);
    std::memcpy(vga.palette, kMode3Palette, sizeof vga.palette);
    LoadDefaultDac();
    machine.scheduler.Schedule(kEventFrameStart, DotTime(0));
    machine.scheduler.Schedule(kEventRetraceStart, DotTime(kRetraceFirstLine * kDotsPerLine));
    WholePictureChanged();
}

void VgaSetMode3() {
    for (auto& cell : vga.text) cell = 0x0720;  // blanks in light grey on black
    std::memcpy(vga.crtc, kMode3Crtc, sizeof vga.crtc);
    std::memcpy(vga.palette, kMode3Palette, sizeof vga.palette);
    vga.modeControl = 0x0C;
    vga.planeEnable = 0x0F;
    vga.colourSelect = 0;
    LoadDefaultDac();
    VgaLoadFont(RomFont8x16, 256, 0, 16, 0);
    WholePictureChanged();
}

void VgaWriteCell(uint16_t index, uint16_t cell) {
    uint16_t& at = vga.text[index & (kCells - 1)];
    if (at == cell) return;
    at = cell;
    CellChanged(index & (kCells - 1));
}

uint16_t VgaReadCell(uint16_t index) { return vga.text[index & (kCells - 1)]; }

void VgaLoadFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t bytesPerGlyph,
                 uint8_t block) {
    // Blocks 0-3 lie at 16 KB steps, 4-7 halfway between them.
    uint32_t base = static_cast<uint32_t>(block & 3) * 16384 + ((block & 4) ? 8192 : 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = (first + i) & 0xFF;
        for (uint32_t line = 0; line < 32; ++line) {
            uint8_t byte = line < bytesPerGlyph ? glyphs[i * bytesPerGlyph + line] : 0;
            if (line < bytesPerGlyph) vga.fontPlane[base + code * 32 + line] = byte;
        }
    }
    WholePictureChanged();
}

void VgaSetCursorShapeRegisters(uint8_t start, uint8_t end) {
    CursorChanged();
    vga.crtc[kCrtcCursorStart] = static_cast<uint8_t>((vga.crtc[kCrtcCursorStart] & 0xC0) | (start & 0x3F));
    vga.crtc[kCrtcCursorEnd] = static_cast<uint8_t>((vga.crtc[kCrtcCursorEnd] & 0xE0) | (end & 0x1F));
    CursorChanged();
}

void VgaSetCursorLocation(uint16_t cell) {
    CursorChanged();
    vga.crtc[kCrtcCursorLocationHigh] = static_cast<uint8_t>(cell >> 8);
    vga.crtc[kCrtcCursorLocationLow] = static_cast<uint8_t>(cell);
    CursorChanged();
}

uint8_t VgaReadStatus(Picos* sameUntil) {
    vga.attrDataNext = false;  // the read resets the attribute controller's flip-flop
    const uint64_t dot = DotAt(Now());
    const uint8_t status = StatusAt(dot);
    // Status can only change at dot 720 of a line or at the start of a line.
    uint64_t candidate = dot - dot % kDotsPerLine;
    candidate += (dot % kDotsPerLine < kShownDots) ? kShownDots : kDotsPerLine;
    while (StatusAt(candidate) == status)
        candidate += (candidate % kDotsPerLine == kShownDots) ? kDotsPerLine - kShownDots : kShownDots;
    *sameUntil = DotTime(candidate);
    return status;
}

uint8_t VgaPortRead(uint16_t port) {
    switch (port) {
        case kCrtcIndexPort: return vga.crtcIndex;
        case kCrtcDataPort: return vga.crtcIndex < kCrtcRegisterCount ? vga.crtc[vga.crtcIndex] : 0xFF;
        case kDacReadIndexPort: return vga.dacReading ? 0x03 : 0x00;
        case kDacWriteIndexPort: return vga.dacWriteIndex;
        case kDacDataPort: {
            uint8_t value = vga.dac[vga.dacReadIndex][vga.dacReadStep];
            if (++vga.dacReadStep == 3) {
                vga.dacReadStep = 0;
                ++vga.dacReadIndex;
            }
            return value;
        }
        case kAttributePort: return vga.attrIndex;
        case kAttributeReadPort:
            if (vga.attrIndex < 16) return vga.palette[vga.attrIndex];
            if (vga.attrIndex == kAttrModeControl) return vga.modeControl;
            if (vga.attrIndex == kAttrColourPlaneEnable) return vga.planeEnable;
            if (vga.attrIndex == kAttrColourSelect) return vga.colourSelect;
            return 0;
        case kSequencerIndexPort: return vga.seqIndex;
        case kSequencerDataPort: return vga.seqIndex < 5 ? vga.seqRegs[vga.seqIndex] : 0xFF;
        case kMiscOutputReadPort: return vga.miscOutput;
        case kGraphicsIndexPort: return vga.gcIndex;
        case kGraphicsDataPort: return vga.gcIndex < 9 ? vga.gcRegs[vga.gcIndex] : 0xFF;
        default: return 0xFF;
    }
}

void VgaPortWrite(uint16_t port, uint8_t value) {
    switch (port) {
        case kCrtcIndexPort: vga.crtcIndex = value & 0x3F; break;
        case kCrtcDataPort:
            if (vga.crtcIndex < kCrtcRegisterCount && vga.crtc[vga.crtcIndex] != value) {
                switch (vga.crtcIndex) {
                    case kCrtcPresetRowScan:
                    case kCrtcStartAddressHigh:
                    case kCrtcStartAddressLow:  // latched: seen when they take effect
                        vga.crtc[vga.crtcIndex] = value;
                        break;
                    case kCrtcCursorStart:
                    case kCrtcCursorEnd:
                    case kCrtcCursorLocationHigh:
                    case kCrtcCursorLocationLow:
                        CursorChanged();
                        vga.crtc[vga.crtcIndex] = value;
                        CursorChanged();
                        break;
                    default: vga.crtc[vga.crtcIndex] = value; WholePictureChanged();
                }
            }
            break;
        case kDacReadIndexPort:
            vga.dacReadIndex = value;
            vga.dacReadStep = 0;
            vga.dacReading = true;
            break;
        case kDacWriteIndexPort:
            vga.dacWriteIndex = value;
            vga.dacWriteStep = 0;
            vga.dacReading = false;
            break;
        case kDacDataPort:
            vga.dacPending[vga.dacWriteStep] = value & 0x3F;
            if (++vga.dacWriteStep == 3) {
                // The entry changes once its third component has arrived.
                if (std::memcmp(vga.dac[vga.dacWriteIndex], vga.dacPending, 3) != 0) {
                    std::memcpy(vga.dac[vga.dacWriteIndex], vga.dacPending, 3);
                    WholePictureChanged();
                }
                vga.dacWriteStep = 0;
                ++vga.dacWriteIndex;
            }
            break;
        case kAttributePort:
            if (!vga.attrDataNext) {
                vga.attrIndex = value & 0x3F;
            } else {
                uint8_t index = vga.attrIndex & 0x1F;
                uint8_t* reg = index < 16                        ? &vga.palette[index]
                               : index == kAttrModeControl       ? &vga.modeControl
                               : index == kAttrColourPlaneEnable ? &vga.planeEnable
                               : index == kAttrColourSelect      ? &vga.colourSelect
                                                                 : nullptr;
                uint8_t stored = index < 16 ? value & 0x3F
                                 : index == kAttrColourPlaneEnable || index == kAttrColourSelect
                                     ? value & 0x0F
                                     : value;
                if (reg && *reg != stored) {
                    *reg = stored;
                    WholePictureChanged();
                }
            }
            vga.attrDataNext = !vga.attrDataNext;
            break;
        case kMiscOutputWritePort: vga.miscOutput = value; break;
        case kSequencerIndexPort: vga.seqIndex = value; break;
        case kSequencerDataPort:
            if (vga.seqIndex < 5) vga.seqRegs[vga.seqIndex] = value;
            break;
        case kGraphicsIndexPort: vga.gcIndex = value; break;
        case kGraphicsDataPort:
            if (vga.gcIndex < 9) vga.gcRegs[vga.gcIndex] = value;
            break;
        default: break;
    }
}

void VgaFrameStart() {
    uint8_t preset = vga.crtc[kCrtcPresetRowScan] & kCrtcScanLineMask;
    // The frame shows the start address latched at the retrace before it.
    if (preset != vga.latchedPreset || vga.latchedStart != vga.shownStart) WholePictureChanged();
    vga.latchedPreset = preset;
    vga.shownStart = vga.latchedStart;
    uint64_t number = vga.nextFrame++;
    BlinkTurns(number);
    machine.scheduler.Schedule(kEventFrameStart, DotTime(vga.nextFrame * kDotsPerFrame));
    FrameInfo info{number, vga.latchedStart, vga.latchedPreset};
    if (attached.frontEnd) attached.frontEnd->FrameStart(info);
}

void VgaRetraceStart() {
    vga.latchedStart = CrtcStart();
    ++vga.nextRetrace;
    machine.scheduler.Schedule(kEventRetraceStart,
                               DotTime(vga.nextRetrace * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine));
}

bool VgaTakeDirty() {
    const bool dirty = changes.count != changesTaken || redrawAsked;
    changesTaken = changes.count;
    redrawAsked = false;
    return dirty;
}

void VgaMarkDirty() { redrawAsked = true; }

uint64_t VgaFrameNumber(Picos t) { return DotAt(t) / kDotsPerFrame; }

const PictureChanges& GetPictureChanges() { return changes; }

void ChangedPictureLines(uint64_t seen, int* first, int* last) {
    *first = *last = 0;
    if (changes.count <= seen) return;
    if (changes.whole > seen) {
        *last = kPictureHeight;
        return;
    }
    int y = 0;
    while (y < kPictureHeight && changes.line[y] <= seen) ++y;
    int end = kPictureHeight;
    while (end > y && changes.line[end - 1] <= seen) --end;
    *first = y;
    *last = end;
}

PictureTop GetPictureTop() {
    return PictureTop{vga.shownStart, vga.latchedPreset, static_cast<uint16_t>(RowPitch()),
                      static_cast<uint8_t>(CharHeight())};
}

// --- Inspection -----------------------------------------------------------------

uint8_t CrtcRegister(uint8_t index) { return index < kCrtcRegisterCount ? vga.crtc[index] : 0xFF; }

void DacEntry(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    *red = vga.dac[index][0];
    *green = vga.dac[index][1];
    *blue = vga.dac[index][2];
}

Picos NextVerticalRetraceStart(Picos after) {
    uint64_t dot = DotAt(after);
    uint64_t frame = dot / kDotsPerFrame;
    uint64_t retrace = frame * kDotsPerFrame + kRetraceFirstLine * kDotsPerLine;
    if (DotTime(retrace) <= after) retrace += kDotsPerFrame;
    return DotTime(retrace);
}

void TextColours(uint32_t colours[16]) {
    for (int i = 0; i < 16; ++i) {
        uint8_t index = (i & vga.planeEnable) == i ? vga.palette[i] : vga.palette[i & vga.planeEnable];
        uint8_t dacIndex = static_cast<uint8_t>((vga.colourSelect & 0x0C) << 4 | (index & 0x3F));
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = vga.dac[dacIndex][c] & 0x3F;
            rgb = rgb << 8 | (v << 2 | v >> 4);
        }
        colours[i] = rgb;
    }
}

bool BlinkEnabled() { return (vga.modeControl & kAttrModeBlink) != 0; }

bool CursorEnabled() { return CursorShown(); }

namespace {

// Lines firstLine..lastLine-1 of the picture of one frame: its start
// address and preset row scan, and its number, which sets the blink phases.
// rgba: each pixel as the bytes R, G, B, 255 rather than 0xRRGGBB.
void RenderFrame(uint32_t* pixels, uint16_t start, uint8_t preset, uint64_t frame, int firstLine,
                 int lastLine, bool rgba = false) {
    uint32_t colours[16];
    TextColours(colours);
    if (rgba) {
        for (uint32_t& colour : colours) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                                      static_cast<uint8_t>(colour), 0xFF};
            std::memcpy(&colour, bytes, sizeof colour);
        }
    }
    bool cursorPhase = (frame / 8) % 2 == 0;
    bool blinkPhase = (frame / 16) % 2 == 0;
    bool blinkMode = (vga.modeControl & kAttrModeBlink) != 0;
    bool lineGraphics = (vga.modeControl & kAttrModeLineGraphics) != 0;
    uint32_t height = CharHeight();
    uint32_t pitch = RowPitch();
    uint16_t cursor = CursorCell();
    uint32_t cursorStart = vga.crtc[kCrtcCursorStart] & kCrtcScanLineMask,
             cursorEnd = vga.crtc[kCrtcCursorEnd] & kCrtcScanLineMask;
    bool cursorOn = CursorShown() && cursorPhase;
    if (firstLine < 0) firstLine = 0;
    if (lastLine > static_cast<int>(kShownLines)) lastLine = kShownLines;
    for (uint32_t y = static_cast<uint32_t>(firstLine); y < static_cast<uint32_t>(lastLine); ++y) {
        uint32_t rowLine = y + preset;
        uint32_t row = rowLine / height, scan = rowLine % height;
        uint32_t* out = pixels + y * kPictureWidth;
        bool cursorOnScan = cursorOn && scan >= cursorStart && scan <= cursorEnd;
        for (uint32_t column = 0; column < 80; ++column) {
            uint16_t address = static_cast<uint16_t>((start + row * pitch + column) & (kCells - 1));
            uint16_t cell = vga.text[address];
            uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
            uint8_t fg = attr & 0x0F, bg = (attr >> 4) & (blinkMode ? 0x07 : 0x0F);
            uint8_t bits = vga.fontPlane[ch * 32u + scan];
            if (blinkMode && (attr & 0x80) && !blinkPhase) bits = 0;
            bool ninth = lineGraphics && ch >= 0xC0 && ch <= 0xDF ? (bits & 1) : false;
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

}  // namespace

void RenderPicture(uint32_t* pixels) { RenderPictureLines(pixels, 0, kPictureHeight); }

namespace {

// Lines first..last-1 of the frame shown.
void RenderShownLines(uint32_t* pixels, int first, int last, bool rgba) {
    RenderFrame(pixels, vga.shownStart, vga.latchedPreset, vga.nextFrame ? vga.nextFrame - 1 : 0, first, last,
                rgba);
}

void RenderNext(uint32_t* pixels, bool rgba) {
    // Past this frame's retrace the start address is already latched for
    // the next one; before it, the next retrace takes the register's value.
    // The preset row scan is taken as the next frame begins.
    uint16_t start = vga.nextRetrace >= vga.nextFrame ? vga.latchedStart : CrtcStart();
    RenderFrame(pixels, start, vga.crtc[kCrtcPresetRowScan] & kCrtcScanLineMask, vga.nextFrame, 0,
                kPictureHeight, rgba);
}

}  // namespace

void RenderPictureLines(uint32_t* pixels, int first, int last) {
    RenderShownLines(pixels, first, last, false);
}

void RenderPictureLinesRgba(uint32_t* pixels, int first, int last) {
    RenderShownLines(pixels, first, last, true);
}

void RenderNextFrame(uint32_t* pixels) { RenderNext(pixels, false); }

void RenderNextFrameRgba(uint32_t* pixels) { RenderNext(pixels, true); }

}  // namespace pc
