// The emulated PC as a front end (window, terminal, page, headless run),
// a host tool or a test may use it: one virtual clock, the devices on it,
// the program run on it, keys fed in and pictures, sound and files looked
// at. What the PC tells its front end goes through the hooks of
// platform/pc/front_end.h; everything else of the PC is its own
// (platform/pc/devices.h, pc.h and the other internal headers).
//
// Everything runs on one thread. The program's platform operations spend
// virtual time; hardware interrupts are taken between operations while the
// interrupt flag is set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Virtual time in picoseconds since power-on.
typedef uint64_t Picos;
constexpr Picos kPicosPerSecond = 1000000000000ull;
constexpr Picos kPicosPerMs = 1000000000ull;
constexpr Picos kPicosPerUs = 1000000ull;

// What one operation costs on the virtual machine.
constexpr Picos kIoCost = 1 * kPicosPerUs;        // an ISA port access
constexpr Picos kMemoryCost = 200000;             // a word of video memory
constexpr Picos kServiceCost = 20 * kPicosPerUs;  // a BIOS or DOS call

struct MachineOptions {
    bool realTime = false;    // the front end's real-time slices run (see front_end.h)
    uint32_t keyDelayMs = 0;  // virtual ms that pass before each keystroke
};

// Power-on: every device in its reset state, the interrupt vectors pointing
// at the system's own handlers, video mode 3 set, interrupts enabled, the
// clock at 0. Tests call it before each case.
void MachineReset(const MachineOptions& options = MachineOptions());

Picos Now();

// Lets cost pass for the operation just made, then takes any interrupt that
// became due while the interrupt flag is set.
void Spend(Picos cost);

// The CPU waits (as in a DOS idle loop, interrupts as the flag says) until
// virtual time t.
void IdleUntil(Picos t);

bool InterruptsEnabled();

// Real time on or off from now: while it is on, the front end's real-time
// slices come every FrontEnd::RealTimeSliceLength() of virtual time
// (front_end.h).
void SetRealTime(bool on);

// A port access the program made (FrontEnd::PortAccessed).
struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;  // written, or read back
};

// Number of timer interrupts (IRQ 0) the CPU has taken so far.
uint32_t TimerTicksTaken();

// The BIOS tick count at 0040:006Ch, advanced by the system timer handler.
uint32_t BiosTickCount();

// Reads of input status 1 that a program polling it would have made one by
// one and the clock passed over at once, as they would have seen nothing
// new (machine.cpp); none while the front end watches every port access.
uint64_t StatusReadsPassed();

// For tools that line the sound up with the timer: the first moment at
// which tick ticks of a timer running at its standard rate (one every
// 65,536 cycles of its 1,193,182 Hz clock, from power-on) have passed; the
// FM chip's samples (kChipClockHz / kChipSampleDivider) completed by time
// t; and the first moment at which sample samples have completed.
Picos StandardTimerTickTime(uint64_t tick);
uint64_t ChipSamplesAt(Picos t);
Picos ChipSampleTime(uint64_t sample);

// --- Keyboard -------------------------------------------------------------

struct Keystroke {
    uint8_t ascii;  // 0 for an extended key
    uint8_t scan;   // scan code (the second byte DOS gives for extended keys)
};

// Keys from the host wait in a queue in front of the BIOS type-ahead buffer
// (15 keystrokes). The keyboard hands the next one on whenever the buffer
// has room, at a moment a keyboard interrupt could come: between two
// operations, with interrupts enabled. So nothing typed or pasted is lost
// and the program reads every key in order, however long it is busy (the
// glide of the form) and however fast keys come. The queue holds
// kKeyQueueCapacity keystrokes; a key that finds it full is dropped and
// counted (KeyboardDropped), and the push says so. Keys pushed before a
// MachineReset are gone with the machine.
constexpr size_t kKeyQueueCapacity = 65536;

// One key pressed on the host keyboard. Never waits. True when it was
// taken; false when the queue was full and the key was dropped.
bool KeyboardPush(Keystroke key);

// Many keys at once, in order (a paste). Never waits. As many as fit are
// taken, from the first; true when all were, false when some were dropped.
bool KeyboardPushMany(const Keystroke* keys, size_t count);

// Keystrokes in the queue, not yet handed to the BIOS buffer.
size_t KeyboardQueued();

// Keystrokes dropped since the machine's reset because the queue was full.
uint64_t KeyboardDropped();

// Headless: the keyboard as DOS delivers it, one byte per ordinary key, an
// extended key as 00h and its scan code. Replaces any earlier script. The
// script is read after the type-ahead buffer, at the pace of
// MachineOptions::keyDelayMs.
void KeyboardLoadScript(const uint8_t* bytes, size_t count);

// Asks for a break (window closed, Ctrl-C, SIGTERM); the next keyboard wait
// returns a break. Safe to call from a signal handler.
void RequestBreak();
bool BreakRequested();

// --- Video ----------------------------------------------------------------

// The BIOS's view of the cursor on page 0 (0040:0050h).
void BiosCursor(uint8_t* row, uint8_t* column);
// The cursor start and end scan lines last set (0040:0060h).
void BiosCursorShape(uint8_t* start, uint8_t* end);

// Frame and register views of the adapter, for the front ends and tests.
struct FrameInfo {
    uint64_t number;        // frames since power-on
    uint16_t startAddress;  // in cells, as latched for this frame
    uint8_t presetRowScan;  // as latched for this frame
};

uint8_t CrtcRegister(uint8_t index);
void DacEntry(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue);
Picos NextVerticalRetraceStart(Picos after);

// The 16 text colours as the attribute controller and the DAC make them
// now, 0xRRGGBB; whether attribute bit 7 blinks; whether the cursor is
// enabled with a start line not below its end line.
void TextColours(uint32_t colours[16]);
bool BlinkEnabled();
bool CursorEnabled();

// The picture as the adapter shows it now, the frame under way (or the one
// that just ended, during the vertical blanking): 720 x 400 pixels, 0xRRGGBB.
constexpr int kPictureWidth = 720;
constexpr int kPictureHeight = 400;
void RenderPicture(uint32_t* pixels);
// The frame being displayed at time t, counted from power-on.
uint64_t VgaFrameNumber(Picos t);
// The cell at index of the text window, as stored.
uint16_t VgaReadCell(uint16_t index);
// True once since the last call when the picture changed (any line; see
// PictureChanges for which).
bool VgaTakeDirty();
// The picture is to be drawn again (the window was exposed or resized):
// the next VgaTakeDirty is true.
void VgaMarkDirty();
// Only picture lines first..last-1 into a whole picture's pixels (pitch
// kPictureWidth); the other lines are left as they are.
void RenderPictureLines(uint32_t* pixels, int first, int last);
// The same lines with each pixel as the four bytes R, G, B, 255 in memory,
// as a browser's image data holds them, on any byte order of the host.
void RenderPictureLinesRgba(uint32_t* pixels, int first, int last);

// Which lines of the picture changed, for front ends that draw only those.
// Every change to what the picture shows is numbered, from 1: a cell, a
// glyph, the cursor's place, shape or blink phase, the blink phase of
// blinking text, the display start or preset row as they take effect, a
// colour (DAC, palette or attribute mode), or any other CRTC setting. A
// front end remembers the count it has drawn up to; picture line y changed
// since then when line[y] or whole is greater. Writes that leave a value as
// it was change nothing.
struct PictureChanges {
    uint64_t count = 0;                  // the number of the last change
    uint64_t whole = 0;                  // the last change of every line
    uint64_t line[kPictureHeight] = {};  // the last change of each line alone
};
const PictureChanges& GetPictureChanges();
// The lines first..last-1 span every line changed after change seen
// (first == last: none).
void ChangedPictureLines(uint64_t seen, int* first, int* last);

// Where the picture's top lies in text memory, as latched for the frame
// shown: the page's scan line at the top is startAddress / rowPitch *
// charHeight + presetRowScan. A front end that keeps scaled lines can tell
// from it by how many lines the picture moved.
struct PictureTop {
    uint16_t startAddress;  // in cells
    uint8_t presetRowScan;
    uint16_t rowPitch;   // cells per text row
    uint8_t charHeight;  // scan lines per text row
};
PictureTop GetPictureTop();
// The next frame as the adapter will show it if nothing changes before it:
// the start address and preset row scan it will latch, the text as it is.
void RenderNextFrame(uint32_t* pixels);
// The same as the bytes R, G, B, 255 of each pixel (RenderPictureLinesRgba).
void RenderNextFrameRgba(uint32_t* pixels);

// --- Sound ----------------------------------------------------------------

// A write to a register of the FM chip (FrontEnd::FmWritten).
struct FmWrite {
    Picos time;
    uint32_t ticks;  // timer interrupts taken before the write
    uint8_t reg;
    uint8_t value;
};

// The last value written to each chip register (the chip itself cannot be
// read back; tests look here).
uint8_t FmRegister(uint8_t reg);

// Brings the sound (FrontEnd::Sound: the FM chip with the PC speaker mixed
// in, mono at the chip's rate) up to the current virtual time.
void FlushSound();
constexpr uint32_t kChipClockHz = 3579545;
constexpr uint32_t kChipSampleDivider = 72;
// Which of the FM chip's channels reach the sound output from now on: bit c
// (0-8) set, channel c is heard (the chip's channel mask). All of them at
// power-on; MachineReset hears all again.
void SetFmChannelMask(uint16_t mask);

// --- The program ------------------------------------------------------------

// How a run of the program ended.
struct ProgramEnd {
    uint8_t code = 0;             // its return code (DOS function 4Ch; 0 when it returned)
    const char* fault = nullptr;  // a fault of the machine that stopped it: what it was
};

// Runs program on the machine as it stands (after MachineReset) until it
// ends: it terminates (DOS function 4Ch, also the end of a break), returns,
// or a fault of the machine stops it (too many interrupt entries). Then
// the front end finishes its outputs and ends the process its own way; the
// machine keeps its state for it to look at. The PC itself never writes to
// a host stream and never ends the process. The program's end leaves its
// frames at once, as a DOS program's does: the program holds nothing that
// needs cleaning up (no object with a destructor) on the way.
ProgramEnd Run(void (*program)());

// --- DOS files ------------------------------------------------------------

// What became of the file the program created last (DOS function 3Ch), for
// a front end to report. Reset with the machine.
enum class FileOutcome : uint8_t {
    kNone,          // no file was created: the run ended before it got there
    kOpen,          // created, not closed yet: nothing is under its name yet
    kWritten,       // closed: the file is complete under its name
    kNotRegular,    // a directory, link, FIFO or device of that name
    kReadOnly,      // a read-only file of that name: DOS refuses the create
    kNoPermission,  // the directory or the file may not be written
    kDiskFull,      // a write fell short: no room left (or a file size limit)
    kFailed,        // another failure of the host's file system (error says)
};

struct FileReport {
    FileOutcome outcome = FileOutcome::kNone;
    int error = 0;         // the host's error number, where there was one
    uint64_t size = 0;     // bytes written (the file's size once written)
    bool earlier = false;  // a file of that name stood there before the create
    char path[4096] = {};  // the full path the file has or was to have
};

const FileReport& LastFileReport();

}  // namespace pc
