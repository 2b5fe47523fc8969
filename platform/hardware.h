// The PC's hardware as its documentation names it: I/O ports, register
// indices and bits, timer and speaker commands, the FM chip's register
// groups, keyboard codes and the text mode's layout. Shared by the program,
// the emulated PC (which implements this hardware) and the tests. Values
// only: it builds unchanged into the DOS program.
#pragma once

#include "platform/types.h"

// --- I/O ports --------------------------------------------------------------
enum : uint16_t {
    kPicCommandPort = 0x20,   // 8259 interrupt controller: OCW2 (EOI), IRR read
    kPicMaskPort = 0x21,      // 8259 interrupt mask register
    kPitChannel0Port = 0x40,  // 8253/8254 counters 0-2
    kPitChannel1Port = 0x41,
    kPitChannel2Port = 0x42,
    kPitCommandPort = 0x43,      // mode/command register
    kSystemControlPort = 0x61,   // timer 2 gate, speaker data
    kFmIndexPort = 0x388,        // OPL2 address (write) and status (read)
    kFmDataPort = 0x389,         // OPL2 data
    kVgaFirstPort = 0x3C0,       // the adapter decodes 3C0h-3DFh
    kAttributePort = 0x3C0,      // attribute controller index / data write
    kAttributeReadPort = 0x3C1,  // attribute controller data read
    kMiscOutputWritePort = 0x3C2,
    kSequencerIndexPort = 0x3C4,
    kSequencerDataPort = 0x3C5,
    kDacReadIndexPort = 0x3C7,  // write: DAC read index; read: DAC state
    kDacWriteIndexPort = 0x3C8,
    kDacDataPort = 0x3C9,
    kMiscOutputReadPort = 0x3CC,
    kGraphicsIndexPort = 0x3CE,
    kGraphicsDataPort = 0x3CF,
    kCrtcIndexPort = 0x3D4,  // colour CRT controller
    kCrtcDataPort = 0x3D5,
    kInputStatus1Port = 0x3DA,  // colour input status 1
    kVgaLastPort = 0x3DF
};

// --- Interrupt controller and vectors -----------------------------------------
enum : uint8_t {
    kPicNonSpecificEoi = 0x20,  // OCW2 to the command port
    kIrq0Mask = 0x01,           // the system timer's line
    kIrq1Mask = 0x02,           // the keyboard's line
    kTimerVector = 0x08,        // IRQ 0
    kUserTimerVector = 0x1C     // called by the BIOS timer handler
};

// --- Interval timer -----------------------------------------------------------
// Input clock of every counter, in Hz.
enum : uint32_t { kPitInputHz = 1193182 };

// Command byte: counter in bits 7-6, access in 5-4, mode in 3-1, BCD in 0.
enum : uint8_t {
    kPitSelectCounter0 = 0x00,
    kPitSelectCounter2 = 0x80,
    kPitSelectReadBack = 0xC0,
    kPitAccessLatch = 0x00,  // counter latch command
    kPitAccessLowByte = 0x10,
    kPitAccessHighByte = 0x20,
    kPitAccessLowThenHigh = 0x30,
    kPitModeSquareWave = 0x06,  // mode 3
    // Counter 0 as the system timer, counter 2 as the speaker's tone: both
    // low then high byte, mode 3.
    kPitTimerCommand = kPitSelectCounter0 | kPitAccessLowThenHigh | kPitModeSquareWave,
    kPitSpeakerCommand = kPitSelectCounter2 | kPitAccessLowThenHigh | kPitModeSquareWave
};

// Port 61h: bit 0 gates counter 2, bit 1 passes its output to the speaker.
enum : uint8_t { kTimer2Gate = 0x01, kSpeakerData = 0x02, kSpeakerOn = kTimer2Gate | kSpeakerData };

// --- VGA -----------------------------------------------------------------------
// CRT controller registers.
enum : uint8_t {
    kCrtcPresetRowScan = 0x08,
    kCrtcMaximumScanLine = 0x09,
    kCrtcCursorStart = 0x0A,
    kCrtcCursorEnd = 0x0B,
    kCrtcStartAddressHigh = 0x0C,
    kCrtcStartAddressLow = 0x0D,
    kCrtcCursorLocationHigh = 0x0E,
    kCrtcCursorLocationLow = 0x0F,
    kCrtcOffset = 0x13,
    kCrtcRegisterCount = 0x19,
    kCrtcCursorDisable = 0x20,  // bit 5 of the cursor start register
    kCrtcScanLineMask = 0x1F    // the scan line fields of 08h-0Bh
};

// Attribute controller registers past the 16 palette entries, and the bits
// of its mode control register.
enum : uint8_t {
    kAttrModeControl = 0x10,
    kAttrColourPlaneEnable = 0x12,
    kAttrColourSelect = 0x14,
    kAttrModeLineGraphics = 0x04,
    kAttrModeBlink = 0x08
};

// Input status 1 bits.
enum : uint8_t { kStatusDisplayNotActive = 0x01, kStatusVerticalRetrace = 0x08 };

// DAC: 256 entries of three 6-bit components.
enum : uint16_t { kDacEntries = 256 };

// --- Text mode 3 ------------------------------------------------------------------
enum : uint16_t {
    kTextColumns = 80,
    kTextRowPitch = 80,  // cells from one row to the next in the text window
    kTextShownRows = 25,
    kCellScanLines = 16  // scan lines of a character row
};

// Cursor shapes as start and end scan line (video BIOS function 01h).
enum : uint8_t {
    kHiddenCursorStart = 1,  // an end line above the start shows none
    kHiddenCursorEnd = 0,
    kUnderlineCursorStart = 14,  // the bottom two lines of the 16-line cell
    kUnderlineCursorEnd = 15,
    kDefaultCursorStart = 0x0D,  // as mode 3 sets it
    kDefaultCursorEnd = 0x0E
};

// --- OPL2 FM chip -------------------------------------------------------------------
// Register groups: per operator at group + operator offset (00h-15h), per
// channel at group + channel (0-8).
enum : uint8_t {
    kFmTestRegister = 0x01,  // bit 5: waveform select enable
    kFmTimer1Register = 0x02,
    kFmTimer2Register = 0x03,
    kFmTimerControl = 0x04,
    kFmCsmNoteSelect = 0x08,
    kFmOperatorFlags = 0x20,  // AM, vibrato, sustain, KSR, multiple
    kFmOperatorLevel = 0x40,  // key scale level, total level
    kFmOperatorAttackDecay = 0x60,
    kFmOperatorSustainRelease = 0x80,
    kFmChannelFrequencyLow = 0xA0,  // F-number bits 0-7
    kFmChannelKeyBlock = 0xB0,      // key-on, block, F-number bits 8-9
    kFmRhythm = 0xBD,               // depths and rhythm mode
    kFmChannelFeedback = 0xC0,      // feedback, connection
    kFmOperatorWaveform = 0xE0,
    kFmLastRegister = 0xF5,
    kFmWaveformSelectEnable = 0x20,  // in the test register
    kFmKeyOn = 0x20                  // in the key/block register
};

// --- Keyboard --------------------------------------------------------------------------
// Scan codes of the extended keys (DOS delivers 00h, then the scan code).
enum : uint8_t {
    kScanF1 = 0x3B,
    kScanF2 = 0x3C,
    kScanF3 = 0x3D,
    kScanF10 = 0x44,
    kScanHome = 0x47,
    kScanUp = 0x48,
    kScanPageUp = 0x49,
    kScanLeft = 0x4B,
    kScanRight = 0x4D,
    kScanEnd = 0x4F,
    kScanDown = 0x50,
    kScanPageDown = 0x51,
    kScanInsert = 0x52,
    kScanDelete = 0x53
};

// Character codes of the control keys, with the scan codes the BIOS gives
// them.
enum : uint8_t {
    kKeyCtrlC = 0x03,
    kKeyBackspace = 0x08,
    kKeyTab = 0x09,
    kKeyLineFeed = 0x0A,
    kKeyEnter = 0x0D,
    kKeyEscape = 0x1B,
    kKeyDelete = 0x7F,
    kScanEscape = 0x01,
    kScanBackspace = 0x0E,
    kScanTab = 0x0F,
    kScanEnter = 0x1C
};
