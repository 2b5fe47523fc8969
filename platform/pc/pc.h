// The emulated PC as one object: every device's state lives in Pc, and
// MachineReset makes a fresh one, so a reset forgets nothing it should.
// The front end (what the PC tells of itself goes to) lives apart from it,
// in Attachments, and outlasts a reset.
//
// Internal to platform/pc: the program reaches the devices only through
// port I/O and the BIOS and DOS services, a front end through machine.h and
// front_end.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "platform/pc/opl2.h"
#include "platform/pc/scheduler.h"
#include "platform/vectors.h"

namespace pc {

class FrontEnd;

// --- Processor --------------------------------------------------------------
struct Cpu {
    Picos now = 0;
    bool interruptFlag = true;
    int interruptDepth = 0;
    uint32_t ticksTaken = 0;
    // The last read of input status 1, to see a program polling it: the
    // clock as it left it, and the moment from which the port reads
    // differently from what it gave.
    Picos statusReadEnd = 0;
    Picos statusSameUntil = 0;
    // Status reads of a polling loop the clock moved over at once.
    uint64_t statusReadsPassed = 0;
};

// --- Interval timer (8253/8254) and port 61h ----------------------------------
struct PitChannel {
    uint32_t reload = 65536;  // 0 written means 65,536
    uint8_t accessMode = 3;   // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode = 3;
    bool highNext = false;  // the next data byte is the high byte
    uint8_t lowByte = 0;
    Picos base = 0;          // time the current count started
    uint8_t latchState = 0;  // 0 none, 1 low pending, 2 high pending
    uint16_t latched = 0;
};

struct Pit {
    PitChannel channel[3];
    uint64_t ticksDone = 0;  // channel 0 periods completed since its base
    uint8_t port61 = 0;      // system control port: timer 2 gate, speaker data
};

// --- Interrupt controller (8259); IRQ 0 is all this machine raises ---------------
struct Pic {
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t imr = 0;
};

// --- Interrupt vector table and the program's interrupt entries ---------------
constexpr int kMaxInterruptEntries = 8;

struct Vectors {
    FarPointer table[256];
    InterruptHandler entries[kMaxInterruptEntries] = {};
    int entryCount = 0;
    const FarPointer* chainTarget = nullptr;
};

// --- VGA adapter ------------------------------------------------------------------
constexpr int kTextCells = 16384;

struct Vga {
    uint16_t text[kTextCells];
    uint8_t fontPlane[65536];
    uint8_t crtc[kCrtcRegisterCount];
    uint8_t crtcIndex = 0;
    uint8_t palette[16];
    uint8_t modeControl = 0x0C;  // line graphics on, attribute bit 7 blinks
    uint8_t planeEnable = 0x0F;
    uint8_t colourSelect = 0;
    uint8_t attrIndex = 0;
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
    uint16_t shownStart = 0;   // the start address of the frame being shown
    uint64_t nextFrame = 0;    // frame whose start is the next event
    uint64_t nextRetrace = 0;  // frame whose retrace start is the next event
};

// --- FM sound card and the sound output ---------------------------------------------
struct FmDevice {
    Opl2 chip;
    uint8_t index = 0;
    uint8_t registers[256] = {};
    uint64_t samplesDone = 0;
    Picos nextSampleAt = 0;     // when sample samplesDone + 1 falls due
    uint64_t speakerPhase = 0;  // in milli-cycles times the sample rate
};

// --- Keyboard -------------------------------------------------------------------------
// The BIOS buffer holds 16 words of which 15 can be in use at once.
constexpr int kKeyBufferWords = 16;

struct Keyboard {
    Keystroke buffer[kKeyBufferWords];
    int head = 0;
    int tail = 0;
    // The host's keys waiting for room in the buffer (machine.h), a ring.
    size_t queueHead = 0;  // the oldest waiting key
    size_t queued = 0;
    uint64_t dropped = 0;
    Keystroke queue[kKeyQueueCapacity];
    bool scripted = false;
    std::vector<uint8_t> script;
    size_t scriptPosition = 0;
    uint32_t serviceCalls = 0;
    std::atomic<bool> breakRequested{false};  // set from signal handlers too
};

// --- BIOS data area ---------------------------------------------------------------------
struct Bios {
    uint32_t ticks = 0;  // 0040:006Ch
    uint8_t cursorRow[8] = {};
    uint8_t cursorColumn[8] = {};
    uint8_t shapeStart = 0x0D;
    uint8_t shapeEnd = 0x0E;
};

// --- DOS --------------------------------------------------------------------------------
// DOS hands out handles from 5 on (0 to 4 are the standard devices).
constexpr uint16_t kFirstFileHandle = 5;
constexpr int kFileHandleCount = 15;

// The open files. Each handle writes a new file beside its name, which
// takes the name when it is closed with everything written (dos_files.cpp).
constexpr size_t kDosNameSize = 64;

struct OpenDosFile {
    int fd = -1;            // the new file being written, -1 when free
    int directory = -1;     // the directory it goes in (current at the create)
    bool failed = false;    // a write failed: the new file is dropped
    bool reported = false;  // the file the report describes
    uint64_t written = 0;
    char name[kDosNameSize] = {};       // the DOS name, in that directory
    char temp[kDosNameSize + 32] = {};  // the new file's own name beside it; empty while it has none
};

// A PC that goes away drops the new files it has not finished.
struct DosFiles {
    OpenDosFile open[kFileHandleCount];
    FileReport report;  // what became of the file created last
    unsigned tempCounter = 0;
    DosFiles() = default;
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;
};

struct Dos {
    bool scanPending = false;  // the second byte of an extended key
    uint8_t pendingScan = 0;
    void (*breakHandler)() = nullptr;
    bool inBreakHandler = false;
    DosFiles files;
};

// --- The whole machine --------------------------------------------------------------------
struct Pc {
    MachineOptions options;
    bool realTime = false;  // the clock follows the wall clock (slices run)
    Scheduler scheduler;
    Cpu cpu;
    Pit pit;
    Pic pic;
    Vectors vectors;
    Vga vga;
    FmDevice fm;
    Keyboard keyboard;
    Bios bios;
    Dos dos;
};

// The current PC; MachineReset replaces it with a fresh one in place.
extern Pc machine;

// What is hooked onto the machine from outside: kept across resets.
struct Attachments {
    FrontEnd* frontEnd = nullptr;
    FrontEnd* portWatcher = nullptr;  // the front end, when it wants every port access
};

extern Attachments attached;

}  // namespace pc
