// The emulated PC: adapter timing and registers, interrupts, keyboard.

#include <SDL.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "display/display.h"
#include "frontends/window.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "platform/vectors.h"
#include "tests/test_front_end.h"

namespace {

using pc::Picos;

// Mode 3: 28.322 MHz dots, 900 dots a line, 449 lines a frame.
constexpr double kDotPs = 1e12 / 28322000.0;
constexpr double kLinePs = 900 * kDotPs;
constexpr double kFramePs = 449 * kLinePs;

uint8_t StatusAt(Picos t) {
    pc::IdleUntil(t);
    return PortRead(0x3DA) & 0x09;
}

TEST(Adapter, StatusPortFollowsModeThreeTiming) {
    pc::MachineReset();
    InterruptsOff();  // keep the timer's handler out of the timing
    Picos frame = pc::NextVerticalRetraceStart(pc::Now()) - static_cast<Picos>(412 * kLinePs);
    struct Case {
        double line, dot;
        uint8_t status;
        // clang-format off
    } cases[] = {
        {0, 10, 0x00},     // active display
        {0, 719, 0x00},    // last shown dot
        {0, 721, 0x01},    // horizontal blanking
        {399, 100, 0x00},  // last shown line
        {400, 100, 0x01},  // vertical blanking before the retrace
        {412, 10, 0x09},   // vertical retrace
        {413, 800, 0x09},
        {414, 10, 0x01},   // blanking after the retrace
        {448, 899, 0x01},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The read at t sees the port as it is at t; the 1 us the read
        // takes passes after it.
        Picos t = frame + static_cast<Picos>(c.line * kLinePs + c.dot * kDotPs);
        EXPECT_EQ(StatusAt(t), c.status) << "line " << c.line << " dot " << c.dot;
        frame += static_cast<Picos>(kFramePs);  // one case a frame, so time only moves forward
    }
}

TEST(Adapter, RetracesComeAtAboutSeventyHertz) {
    pc::MachineReset();
    Picos first = pc::NextVerticalRetraceStart(pc::Now());
    Picos later = first;
    for (int i = 0; i < 70; ++i) later = pc::NextVerticalRetraceStart(later);
    double hz = 70.0 * 1e12 / static_cast<double>(later - first);
    EXPECT_NEAR(hz, 70.087, 0.01);
}

void WriteCrtc(uint8_t index, uint8_t value) {
    PortWrite(kCrtcIndexPort, index);
    PortWrite(kCrtcDataPort, value);
}

std::vector<uint32_t> Picture(void (*render)(uint32_t*)) {
    std::vector<uint32_t> pixels(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight);
    render(pixels.data());
    return pixels;
}

// The last step of a smooth scroll, as the program makes it: the start
// address one row on, written while a frame with preset row scan 15 is
// drawn; at the next retrace the preset row scan goes back to 0. Right
// after that write the adapter has latched the new start address, but the
// new preset row scan only with the next frame.
TEST(Adapter, PicturesBetweenTheRetraceAndTheNextFrameAreWholeFrames) {
    pc::MachineReset();
    InterruptsOff();
    WriteCrtc(kCrtcCursorStart, kCrtcCursorDisable);
    // Each row its own colour, so that every scan-line offset shows.
    for (uint16_t i = 0; i < 50 * 80; ++i)
        TextWindowWrite(i, static_cast<Cell>(((i / 80) % 7 + 1) << 12 | 0x0700 | ('A' + (i / 80) % 26)));
    auto atRetrace = [] { pc::IdleUntil(pc::NextVerticalRetraceStart(pc::Now())); };
    auto intoALaterFrame = [] {
        pc::IdleUntil(pc::NextVerticalRetraceStart(pc::Now()) + static_cast<Picos>(60 * kLinePs));
    };

    atRetrace();
    WriteCrtc(kCrtcPresetRowScan, 15);
    intoALaterFrame();
    std::vector<uint32_t> before = Picture(pc::RenderPicture);  // start 0, preset 15
    WriteCrtc(kCrtcStartAddressHigh, 0);
    WriteCrtc(kCrtcStartAddressLow, 80);
    atRetrace();
    WriteCrtc(kCrtcPresetRowScan, 0);
    std::vector<uint32_t> shown = Picture(pc::RenderPicture);
    std::vector<uint32_t> next = Picture(pc::RenderNextFrame);
    intoALaterFrame();
    std::vector<uint32_t> after = Picture(pc::RenderPicture);  // start 80, preset 0

    EXPECT_NE(before, after);
    EXPECT_TRUE(shown == before) << "the frame being shown is the one with the old start address";
    EXPECT_TRUE(next == after) << "the next frame has the new start address and preset row scan";
    EXPECT_TRUE(Picture(pc::RenderNextFrame) == after) << "and stays the next one while nothing changes";
}

TEST(Adapter, DacIndexAdvancesAfterEveryThirdAccess) {
    pc::MachineReset();
    uint8_t r, g, b;
    pc::DacEntry(12, &r, &g, &b);
    const int entry12 = (r << 16) | (g << 8) | b;
    PortWrite(0x3C8, 10);
    const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8};  // two whole entries and two parts of a third
    for (uint8_t v : values) PortWrite(0x3C9, v);
    pc::DacEntry(10, &r, &g, &b);
    EXPECT_EQ((r << 16) | (g << 8) | b, 0x010203);
    pc::DacEntry(11, &r, &g, &b);
    EXPECT_EQ((r << 16) | (g << 8) | b, 0x040506);
    pc::DacEntry(12, &r, &g, &b);  // only two components arrived: unchanged
    EXPECT_EQ((r << 16) | (g << 8) | b, entry12);

    PortWrite(0x3C7, 11);
    uint8_t read[4];
    for (uint8_t& v : read) v = PortRead(0x3C9);
    EXPECT_EQ(read[0], 4);
    EXPECT_EQ(read[2], 6);
    EXPECT_EQ(read[3], entry12 >> 16);  // entry 12's red
}

// A timer handler that records how it was entered and passes the tick on.
FarPointer savedVector;
int handlerDepth = 0, maxDepth = 0, calls = 0, slowCalls = 0;
bool enabledInside = false;
Picos handlerWork = 0;

void CountingHandler() {
    ++calls;
    ++handlerDepth;
    if (handlerDepth > maxDepth) maxDepth = handlerDepth;
    enabledInside |= pc::InterruptsEnabled();
    if (calls <= slowCalls) pc::Spend(handlerWork);
    --handlerDepth;
    ChainToInterrupt(&savedVector);
}

void HookCountingHandler(Picos work, int slow = 0) {
    calls = handlerDepth = maxDepth = 0;
    slowCalls = slow;
    enabledInside = false;
    handlerWork = work;
    savedVector = ReadInterruptVector(8);
    WriteInterruptVector(8, InterruptEntryAddress(CountingHandler));
}

constexpr Picos kTick = 54925493000ull;  // 65536 / 1193182 s, rounded up

TEST(Interrupts, TakenOnlyWhileEnabledAndHeldOtherwise) {
    pc::MachineReset();
    HookCountingHandler(0);
    InterruptsOff();
    pc::IdleUntil(pc::Now() + 5 * kTick);
    EXPECT_EQ(calls, 0);
    InterruptsOn();  // one held tick, however many fell
    EXPECT_EQ(calls, 1);
    uint32_t before = pc::BiosTickCount();
    pc::IdleUntil(pc::Now() + 10 * kTick);
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(pc::BiosTickCount() - before, 10u);  // chained to the system handler
    EXPECT_FALSE(enabledInside);
    EXPECT_EQ(pc::TimerTicksTaken(), 11u);
}

TEST(Interrupts, NeverReenteredByASlowHandler) {
    pc::MachineReset();
    // The first three ticks' work outlasts 2.5 ticks each: the ticks that
    // fall meanwhile are held, one at a time, and taken after it.
    HookCountingHandler(5 * kTick / 2, 3);
    pc::IdleUntil(pc::Now() + 20 * kTick + kTick / 2);
    EXPECT_EQ(maxDepth, 1);
    // Ticks 1-3 run back to back (7.5 ticks of work); the first ticks that
    // fell while they ran came as one held request each, so 20 ticks of
    // time give 3 slow calls plus one for every tick from 8 on.
    EXPECT_EQ(calls, 3 + 13);
}

TEST(Interrupts, RunAtTheTimerRate) {
    pc::MachineReset();
    HookCountingHandler(0);
    pc::IdleUntil(10 * pc::kPicosPerSecond);
    EXPECT_EQ(calls, 182);  // 18.2065 Hz
}

TEST(Keyboard, ScriptBytesAreWhatDosDelivers) {
    pc::MachineReset();
    const uint8_t script[] = {0x00, 0x48, 'A', 0x0D, 0x00, 0x3B};
    pc::KeyboardLoadScript(script, sizeof script);
    for (uint8_t expected : script) EXPECT_EQ(DosReadKey(), expected);
}

TEST(Keyboard, KeyDelayLetsVirtualTimePass) {
    pc::MachineOptions options;
    options.keyDelayMs = 250;
    pc::MachineReset(options);
    const uint8_t script[] = {'x', 0x00, 0x50};
    pc::KeyboardLoadScript(script, sizeof script);
    DosReadKey();
    DosReadKey();
    DosReadKey();  // the second byte of the extended key comes at once
    EXPECT_EQ(pc::Now() / pc::kPicosPerMs, 500u);
}

// A front end that types a key at its third real-time slice, 11 ms apart
// (off the BIOS's own 10 ms look at the buffer).
class TypingFrontEnd : public pc::FrontEnd {
 public:
    void RealTimeSlice(Picos at) override {
        if (++slices_ == 3) {
            pc::KeyboardPush(pc::Keystroke{'k', 0x25});
            typedAt = at;
        }
    }
    Picos RealTimeSliceLength() const override { return 11 * pc::kPicosPerMs; }
    Picos typedAt = 0;

 private:
    int slices_ = 0;
};

TEST(Keyboard, AHostKeyIsSeenAtTheSliceThatBroughtIt) {
    TypingFrontEnd typing;
    pc::SetFrontEnd(&typing);
    pc::MachineOptions options;
    options.realTime = true;
    pc::MachineReset(options);
    EXPECT_EQ(DosReadKey(), 'k');
    pc::SetFrontEnd(nullptr);
    ASSERT_GT(typing.typedAt, 0u);
    // Read at once, not at the next 10 ms look.
    EXPECT_LT(pc::Now() - typing.typedAt, pc::kPicosPerMs / 10);
    pc::MachineReset();
}

// A front end that pastes more keys than the BIOS type-ahead buffer holds
// at its first real-time slice, then types one key a slice while the
// program is busy elsewhere, and a last key long after.
class BurstFrontEnd : public pc::FrontEnd {
 public:
    static constexpr const char* kPasted = "The quick brown fox jumps over the lazy dog.";
    static constexpr const char* kTyped = "0123456789abcdefghijklmnopqrstuvwxyz";
    static constexpr char kLast = '$';

    void RealTimeSlice(Picos) override {
        ++slices_;
        if (slices_ == 1)
            for (const char* p = kPasted; *p; ++p)
                pc::KeyboardPush(pc::Keystroke{static_cast<uint8_t>(*p), 0});
        if (slices_ >= 2 && slices_ < 2 + 36)
            pc::KeyboardPush(pc::Keystroke{static_cast<uint8_t>(kTyped[slices_ - 2]), 0});
        if (slices_ == 300) pc::KeyboardPush(pc::Keystroke{static_cast<uint8_t>(kLast), 0});
    }

 private:
    int slices_ = 0;
};

TEST(Keyboard, KeysBeyondTheTypeAheadBufferWaitForItInOrder) {
    BurstFrontEnd burst;
    pc::SetFrontEnd(&burst);
    pc::MachineOptions options;
    options.realTime = true;
    pc::MachineReset(options);
    // Busy for a second (slices of 8 ms pass) before the first key is read.
    pc::IdleUntil(pc::Now() + pc::kPicosPerSecond);
    std::string read;
    for (uint8_t key; (key = DosReadKey()) != BurstFrontEnd::kLast && read.size() < 200;)
        read += static_cast<char>(key);
    pc::SetFrontEnd(nullptr);
    pc::MachineReset();
    EXPECT_EQ(read, std::string(BurstFrontEnd::kPasted) + BurstFrontEnd::kTyped);
}

// Keys are handed on as the keyboard's interrupt would: only while
// interrupts are enabled and its line is unmasked, as many as the buffer
// has room for.
TEST(Keyboard, QueuedKeysEnterTheBufferOnlyWhereTheInterruptCouldCome) {
    pc::MachineReset();
    InterruptsOff();
    for (uint8_t c = 'a'; c < 'a' + 20; ++c) ASSERT_TRUE(pc::KeyboardPush(pc::Keystroke{c, 0}));
    pc::IdleUntil(pc::Now() + pc::kPicosPerMs);
    EXPECT_EQ(pc::KeyboardQueued(), 20u) << "interrupts disabled";
    PortWrite(kPicMaskPort, kIrq1Mask);
    InterruptsOn();
    pc::IdleUntil(pc::Now() + pc::kPicosPerMs);
    EXPECT_EQ(pc::KeyboardQueued(), 20u) << "the keyboard's line masked";
    PortWrite(kPicMaskPort, 0);
    EXPECT_EQ(pc::KeyboardQueued(), 5u) << "15 in the type-ahead buffer";
    std::string read;
    for (int i = 0; i < 20; ++i) read += static_cast<char>(DosReadKey());
    EXPECT_EQ(read, "abcdefghijklmnopqrst");
    EXPECT_EQ(pc::KeyboardQueued(), 0u);
}

TEST(Keyboard, AFullQueueDropsWhatDoesNotFitAndSaysSo) {
    pc::MachineReset();
    InterruptsOff();  // nothing leaves the queue meanwhile
    std::vector<pc::Keystroke> keys(pc::kKeyQueueCapacity - 3);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = pc::Keystroke{static_cast<uint8_t>('A' + i % 26), 0};
    EXPECT_TRUE(pc::KeyboardPushMany(keys.data(), keys.size()));
    const pc::Keystroke more[5] = {{'1', 0}, {'2', 0}, {'3', 0}, {'4', 0}, {'5', 0}};
    EXPECT_FALSE(pc::KeyboardPushMany(more, 5)) << "the first three fit, the rest are dropped";
    EXPECT_FALSE(pc::KeyboardPush(pc::Keystroke{'6', 0}));
    EXPECT_EQ(pc::KeyboardQueued(), pc::kKeyQueueCapacity);
    EXPECT_EQ(pc::KeyboardDropped(), 3u);
    InterruptsOn();
    size_t wrong = 0;
    for (size_t i = 0; i < keys.size(); ++i) wrong += DosReadKey() != keys[i].ascii;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(DosReadKey(), '1');
    EXPECT_EQ(DosReadKey(), '2');
    EXPECT_EQ(DosReadKey(), '3');
    EXPECT_TRUE(pc::KeyboardPush(pc::Keystroke{'7', 0})) << "room again";
    EXPECT_EQ(DosReadKey(), '7');
    pc::MachineReset();
    EXPECT_EQ(pc::KeyboardDropped(), 0u);
}

TEST(Keyboard, HostKeysMapToDosKeystrokes) {
    struct Case {
        SDL_Keycode key;
        uint16_t mod;
        uint8_t ascii, scan;
    } cases[] = {
        {SDLK_UP, 0, 0, 0x48},        {SDLK_DOWN, 0, 0, 0x50},         {SDLK_LEFT, 0, 0, 0x4B},
        {SDLK_RIGHT, 0, 0, 0x4D},     {SDLK_HOME, 0, 0, 0x47},         {SDLK_END, 0, 0, 0x4F},
        {SDLK_PAGEUP, 0, 0, 0x49},    {SDLK_PAGEDOWN, 0, 0, 0x51},     {SDLK_INSERT, 0, 0, 0x52},
        {SDLK_DELETE, 0, 0, 0x53},    {SDLK_F1, 0, 0, 0x3B},           {SDLK_F10, 0, 0, 0x44},
        {SDLK_RETURN, 0, 0x0D, 0x1C}, {SDLK_BACKSPACE, 0, 0x08, 0x0E}, {SDLK_ESCAPE, 0, 0x1B, 0x01},
        {SDLK_TAB, 0, 0x09, 0x0F},    {SDLK_a, KMOD_LCTRL, 0x01, 0},
    };
    for (const Case& c : cases) {
        pc::Keystroke k{};
        ASSERT_TRUE(frontend::MapHostKey(c.key, c.mod, &k)) << c.key;
        EXPECT_EQ(k.ascii, c.ascii) << c.key;
        EXPECT_EQ(k.scan, c.scan) << c.key;
    }
    pc::Keystroke k{};
    EXPECT_FALSE(frontend::MapHostKey(SDLK_a, 0, &k));  // text input brings letters
}

}  // namespace

namespace {

void ChipWrite(uint8_t reg, uint8_t value) {
    PortWrite(0x388, reg);
    for (int i = 0; i < 6; ++i) PortRead(0x388);
    PortWrite(0x389, value);
    for (int i = 0; i < 35; ++i) PortRead(0x388);
}

// The usual detection of the chip: reset both timers' flags, start timer 1
// at FFh (one step of 80 us to overflow), wait, and expect its flag.
struct ChipStatus {
    uint8_t before;  // status bits 7-5 after the flags were reset
    uint8_t after;   // and 100 us after timer 1 was started
};

ChipStatus DetectChip(bool withSound) {
    pc::MachineReset();
    std::vector<int16_t> heard;
    testing_pc::TestFrontEnd listener;
    if (withSound)
        listener.sound = [&heard](const int16_t* s, size_t n) { heard.insert(heard.end(), s, s + n); };
    listener.Attach();
    ChipWrite(0x04, 0x60);
    ChipWrite(0x04, 0x80);
    uint8_t before = PortRead(0x388) & 0xE0;
    ChipWrite(0x02, 0xFF);
    ChipWrite(0x04, 0x21);
    pc::IdleUntil(pc::Now() + 100 * pc::kPicosPerUs);
    uint8_t after = PortRead(0x388) & 0xE0;
    ChipWrite(0x04, 0x60);
    ChipWrite(0x04, 0x80);
    return {before, after};
}

TEST(FmChip, TimerDetectionWorksWithAndWithoutSound) {
    for (bool withSound : {true, false}) {
        ChipStatus status = DetectChip(withSound);
        EXPECT_EQ(status.before, 0x00) << "flags set before the timer ran, sound " << withSound;
        EXPECT_EQ(status.after, 0xC0)
            << "timer 1's flag and IRQ (and not timer 2's) after 100 us, sound " << withSound;
    }
}

}  // namespace

namespace {

uint16_t LatchedCount() {
    PortWrite(0x43, 0x00);  // latch channel 0
    uint8_t low = PortRead(0x40);
    return static_cast<uint16_t>(low | PortRead(0x40) << 8);
}

TEST(Timer, ChannelZeroCountsDownAtTheInputClock) {
    pc::MachineReset();
    InterruptsOff();
    PortWrite(0x43, 0x34);  // channel 0, low then high, mode 2
    PortWrite(0x40, 0x00);
    PortWrite(0x40, 0x10);  // reload 1000h
    pc::Picos start = pc::Now();
    pc::IdleUntil(start + pc::kPicosPerMs);
    uint16_t count = LatchedCount();
    // 1 ms is 1193 input cycles; the latch command itself takes 1 us more.
    EXPECT_NEAR(count, 0x1000 - 1193, 3);
    // A read without a latch command latches by itself; the two bytes
    // belong to one count.
    pc::IdleUntil(start + 2 * pc::kPicosPerMs);
    uint8_t low = PortRead(0x40);
    uint16_t unlatched = static_cast<uint16_t>(low | PortRead(0x40) << 8);
    EXPECT_NEAR(unlatched, 0x1000 - 2386, 3);
}

// --- Polling the status port ------------------------------------------------

// What a program that polls input status 1 shows of its run: each timer
// tick as its handler begins, each frame start and real-time slice as it
// runs (with the clock at that moment: the start of the read during which
// it fell due), and the moments its own loops ended.
struct Moment {
    char what;
    Picos at;
    uint64_t detail;
    bool operator==(const Moment& other) const {
        return what == other.what && at == other.at && detail == other.detail;
    }
};

std::ostream& operator<<(std::ostream& out, const Moment& m) {
    return out << m.what << '@' << m.at << '/' << m.detail;
}

std::vector<Moment> moments;
uint64_t pollReads = 0;  // the polling program's status reads, as it made them

void Note(char what, uint64_t detail) { moments.push_back(Moment{what, pc::Now(), detail}); }

// Real-time slices every 2.5 ms and 1 ps, off the reads' 1 us grid; with
// watch, every port access is asked for, so every read is made one by one.
class PollingFrontEnd : public pc::FrontEnd {
 public:
    explicit PollingFrontEnd(bool watch) : watch_(watch) {}
    bool WantsPortAccesses() const override { return watch_; }
    void PortAccessed(const pc::PortAccess& access) override {
        if (!access.write && access.port == kInputStatus1Port) ++statusReads;
    }
    void FrameStart(const pc::FrameInfo& frame) override { Note('F', frame.number); }
    void RealTimeSlice(Picos at) override { Note('S', at); }
    Picos RealTimeSliceLength() const override { return 2500 * pc::kPicosPerUs + 1; }
    uint64_t statusReads = 0;

 private:
    bool watch_;
};

FarPointer systemTimer;
bool handlerPolls = false;  // the handler waits for the port's next change

void NotingTimerHandler() {
    Note('T', pc::BiosTickCount());
    if (handlerPolls) {
        const uint8_t status = PortRead(kInputStatus1Port);
        while (PortRead(kInputStatus1Port) == status) {
        }
    }
    ChainToInterrupt(&systemTimer);
}

uint8_t Poll() {
    ++pollReads;
    return PortRead(kInputStatus1Port);
}

// Waits of the display's kind for the edges of the retrace, of the
// display and of its lines, some with interrupts disabled (the ticks that
// fall meanwhile are held and taken as they are enabled), and one that
// polls until a tick has come, whatever the port says.
void PollingLoops() {
    for (int frame = 0; frame < 3; ++frame) {
        while (Poll() & kStatusVerticalRetrace) {
        }
        while (!(Poll() & kStatusVerticalRetrace)) {
        }
        Note('R', 0);
        while (Poll() & kStatusVerticalRetrace) {
        }
        Note('V', 0);
        InterruptsOff();
        uint8_t status;
        while ((status = Poll()) & kStatusDisplayNotActive) {
        }
        Note('A', status);
        InterruptsOn();
        for (int line = 0; line < 150; ++line) {
            while (!(Poll() & kStatusDisplayNotActive)) {
            }
            while (Poll() & kStatusDisplayNotActive) {
            }
        }
        Note('L', 0);
    }
    uint32_t ticks = pc::TimerTicksTaken();
    while (pc::TimerTicksTaken() == ticks) Poll();
    Note('E', 0);
}

void TwoScrolledRows() {
    ScrollOneRow();
    ScrollOneRow();
}

void Fade() {
    CapturePalette();
    FadeToBlack();
}

struct PollingRun {
    std::vector<Moment> moments;
    uint64_t statusReads;  // the reads the front end saw (with watch)
    uint64_t passed;       // the reads the clock passed over at once
    uint64_t pollReads;
    Picos end;
};

PollingRun RunPolling(void (*program)(), bool inHandler, bool watch) {
    PollingFrontEnd frontEnd(watch);
    pc::SetFrontEnd(&frontEnd);
    pc::MachineOptions options;
    options.realTime = true;
    pc::MachineReset(options);
    ResetDisplayState();
    moments.clear();
    pollReads = 0;
    handlerPolls = inHandler;
    systemTimer = ReadInterruptVector(8);
    WriteInterruptVector(8, InterruptEntryAddress(NotingTimerHandler));
    // The timer every 997 input cycles (about 836 us), off the 1 us grid.
    PortWrite(kPitCommandPort, kPitTimerCommand);
    PortWrite(kPitChannel0Port, 997 & 0xFF);
    PortWrite(kPitChannel0Port, 997 >> 8);
    program();
    Note('Z', pc::TimerTicksTaken());
    PollingRun run{moments, frontEnd.statusReads, pc::StatusReadsPassed(), pollReads, pc::Now()};
    pc::SetFrontEnd(nullptr);
    return run;
}

// A program polling the status port runs as it would read by read (as it
// does while a front end watches every port access): every tick is taken,
// every frame begins and every slice comes at the same moment, with the
// clock on the same 1 us steps, and every wait ends at the same read. The
// host makes only a small part of those reads.
TEST(StatusPolling, RunsAsReadByReadWithFewReadsMade) {
    struct Case {
        const char* what;
        void (*program)();
        bool inHandler;  // the timer's handler polls too
    } cases[] = {
        {"polling loops", PollingLoops, false},
        {"polling loops, and in the timer's handler", PollingLoops, true},
        {"two rows of the scroll", TwoScrolledRows, false},
        {"the fade", Fade, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PollingRun exact = RunPolling(c.program, c.inHandler, true);
        PollingRun fast = RunPolling(c.program, c.inHandler, false);
        int ticks = 0;
        for (const Moment& m : exact.moments) ticks += m.what == 'T';
        EXPECT_GT(ticks, 40) << "ticks all through the waits";
        EXPECT_EQ(exact.passed, 0u);
        EXPECT_EQ(fast.end, exact.end);
        ASSERT_EQ(fast.moments.size(), exact.moments.size());
        for (size_t i = 0; i < exact.moments.size(); ++i)
            ASSERT_EQ(fast.moments[i], exact.moments[i]) << "moment " << i;
        // Reads made, against the reads accounted (the watched run's).
        const uint64_t made = exact.statusReads - fast.passed;
        EXPECT_LT(made * 5, exact.statusReads) << made << " of " << exact.statusReads << " reads made";
        if (c.program == PollingLoops && !c.inHandler) {
            EXPECT_EQ(exact.pollReads, exact.statusReads);
            EXPECT_EQ(fast.pollReads, made);
        }
    }
}

}  // namespace
