#include "frontends/terminal/frontend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/console_text.h"
#include "frontends/file_report.h"
#include "frontends/host_keys.h"
#include "frontends/sound_output.h"
#include "frontends/terminal/tty.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"

namespace term {
namespace {

constexpr uint16_t kCellMask = 16383;  // text memory wraps at 16 K cells

uint64_t WallNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void OnBreakSignal() { pc::RequestBreak(); }

// The longest the end of a run or a stop waits for the terminal to take
// what must still go.
constexpr uint64_t kSettleNs = 2000000000;

void OnKey(void*, const KeyEvent& key) {
    if (key.isBreak) pc::RequestBreak();
    else frontend::TypeKey(pc::Keystroke{key.ascii, key.scan});
}

long WriteToTerminal(void*, const char* data, size_t size) { return TerminalWriteSome(data, size); }

}  // namespace

TerminalFrontEnd::TerminalFrontEnd() = default;

bool TerminalFrontEnd::Open(std::string* error) {
    const char* termName = std::getenv("TERM");
    if (!CodesFor(termName, std::getenv("COLORTERM"), &codes_, error)) return false;
    if (!codes_.CanAddress()) {
        *error =
            std::string("this terminal (TERM=") + (termName ? termName : "") +
            ") cannot place its cursor; the vRK application needs one that can (xterm, vt100, linux, ...)";
        return false;
    }
    // A terminal that passes the line-drawing set's letters on as they are
    // says so the way terminal programs expect (luit sets it): box and block
    // characters then come as plain ASCII where the character set lacks them.
    const char* noAcs = std::getenv("NCURSES_NO_UTF8_ACS");
    if (noAcs && *noAcs && std::strcmp(noAcs, "0") != 0) {
        for (char& c : codes_.lineDrawing) c = 0;
    }
    charset_ = Charset::ForCodeset(Charset::LocaleCodeset().c_str(), codes_);
    keys_.SetInputTable(charset_.InputTable());
    keys_.SetStatusSink(OnStatus);
    picture_ = Picture(codes_, charset_);
    link_ = Link(&picture_, codes_.answersStatus);
    // The sound device first: whatever opening it prints stays out of the picture.
    sound_ = frontend::SoundOutput::ToSpeakers();
    if (sound_->Silent()) std::fprintf(stderr, "vrkapp: no audio device; running silently\n");
    if (!TerminalEnter(codes_, OnBreakSignal, error)) return false;
    int columns = kColumns, rows = kRows;
    if (TerminalSize(&columns, &rows)) picture_.Resize(columns, rows);
    pc::VgaMarkDirty();
    pc::SetFrontEnd(this);
    return true;
}

void TerminalFrontEnd::OnStatus(void* self) {
    static_cast<TerminalFrontEnd*>(self)->link_.Answered(WallNs());
}

void TerminalFrontEnd::Pump() { link_.Pump(WallNs(), WriteToTerminal, nullptr); }

void TerminalFrontEnd::ReadKeys(int64_t timeoutNs) {
    uint8_t buffer[256];
    for (;;) {
        Pump();
        bool writable = false;
        long n = TerminalRead(buffer, sizeof buffer, timeoutNs, link_.WantsToWrite(), &writable);
        uint64_t now = WallNs();
        if (n < 0) {
            pc::RequestBreak();  // the terminal went away
            return;
        }
        if (n > 0) {
            keys_.Feed(buffer, static_cast<size_t>(n), OnKey, this);
            lastInputNs_ = now;
        } else if (keys_.Pending() && now - lastInputNs_ >= kEscTimeoutMs * 1000000ull) {
            keys_.Timeout(OnKey, this);
        }
        if (writable) Pump();
        if ((n == 0 && !writable) || timeoutNs == 0) return;
        timeoutNs = 0;  // the rest of what is there, without waiting
    }
}

void TerminalFrontEnd::WatchTerminal() {
    if (TerminalTakeStopRequest()) {
        Settle(kSettleNs);
        TerminalStop();
    }
    if (TerminalTakeContinued()) {
        // What the terminal shows is not known any more; the stopped time
        // is given up.
        link_.CutFrame();
        picture_.Invalidate();
        pacer_.Restart();
        pc::VgaMarkDirty();
    }
    int columns = kColumns, rows = kRows;
    if (TerminalSize(&columns, &rows)) {
        if (columns != columns_ || rows != rows_) pc::VgaMarkDirty();
        columns_ = columns;
        rows_ = rows;
        picture_.Resize(columns, rows);
    }
}

void TerminalFrontEnd::Settle(uint64_t waitNs) {
    link_.CutFrame();
    uint64_t until = WallNs() + waitNs;
    uint8_t buffer[256];
    for (;;) {
        Pump();
        uint64_t now = WallNs();
        if (link_.Done() || now >= until) return;
        bool writable = false;
        long n = TerminalRead(buffer, sizeof buffer,
                              static_cast<int64_t>(until - now < 20000000 ? until - now : 20000000),
                              link_.WantsToWrite(), &writable);
        if (n < 0) return;
        // Keys typed now are not for the program any more; the answer is.
        if (n > 0)
            keys_.Feed(
                buffer, static_cast<size_t>(n), [](void*, const KeyEvent&) {}, this);
    }
}

void TerminalFrontEnd::RealTimeSlice(pc::Picos at) {
    // The sound of the slice to come goes first, ahead of its moment.
    pc::FlushSound();
    if (sound_) sound_->Flush();  // one block a slice to the audio device
    if (!stopped_) {
        // Keys as they come until the slice's wall-clock moment.
        auto due = pacer_.Due(at);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            ReadKeys(left.count());
            if (pc::BreakRequested()) break;
        }
        ReadKeys(0);
        if (pc::BreakRequested()) {
            // The rest of the run goes as fast as it can: the picture stays
            // as it is until the terminal is restored.
            stopped_ = true;
            pc::SetRealTime(false);
        }
    }
}

void TerminalFrontEnd::Idle(pc::Picos, pc::Picos) {
    if (stopped_) return;
    WatchTerminal();
    ReadKeys(0);
}

void TerminalFrontEnd::ReadPage(const pc::FrameInfo& frame, TextPage* page) const {
    uint32_t pitch = pc::CrtcRegister(kCrtcOffset) * 2u;
    for (int row = 0; row < kPageRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            page->cells[row][column] = pc::VgaReadCell(
                static_cast<uint16_t>((frame.startAddress + row * pitch + column) & kCellMask));
    pc::TextColours(page->colours);
    page->presetRowScan = frame.presetRowScan;
    page->charHeight = static_cast<uint8_t>((pc::CrtcRegister(kCrtcMaximumScanLine) & kCrtcScanLineMask) + 1);
    page->blinkEnabled = pc::BlinkEnabled();
    page->blinkVisible = (frame.number / 16) % 2 == 0;
    uint16_t cursor = static_cast<uint16_t>(pc::CrtcRegister(kCrtcCursorLocationHigh) << 8 |
                                            pc::CrtcRegister(kCrtcCursorLocationLow));
    uint32_t offset = (cursor - frame.startAddress) & kCellMask;
    uint32_t row = pitch ? offset / pitch : kPageRows, column = pitch ? offset % pitch : 0;
    page->cursorShown = pc::CursorEnabled() && row < kPageRows && column < kColumns;
    page->cursorRow = static_cast<uint8_t>(page->cursorShown ? row : 0);
    page->cursorColumn = static_cast<uint8_t>(page->cursorShown ? column : 0);
    page->cursorStart = pc::CrtcRegister(kCrtcCursorStart) & kCrtcScanLineMask;
    page->cursorEnd = pc::CrtcRegister(kCrtcCursorEnd) & kCrtcScanLineMask;
}

void TerminalFrontEnd::FrameStart(const pc::FrameInfo& frame) {
    if (stopped_) return;
    WatchTerminal();
    uint64_t now = WallNs();
    if (!limiter_.Ready(now) || !pc::VgaTakeDirty()) {
        Pump();
        return;
    }
    ReadPage(frame, &page_);
    if (link_.SendFrame(page_)) limiter_.Sent(now);
    Pump();
}

void TerminalFrontEnd::Sound(const int16_t* samples, size_t count) { sound_->Push(samples, count); }

void TerminalFrontEnd::ConsoleOutput(const uint8_t* text, size_t count) {
    console_ += frontend::ConsoleText(text, count);
}

int TerminalFrontEnd::Finish(const pc::ProgramEnd& end) {
    pc::FlushSound();
    Settle(kSettleNs);
    std::string error;
    if (sound_) sound_->Finish(&error);  // live sound: nothing to report
    TerminalLeave();
    std::fwrite(console_.data(), 1, console_.size(), stdout);
    std::fflush(stdout);
    if (!end.fault) std::fprintf(stderr, "%s\n", frontend::FileReportLine(pc::LastFileReport()).c_str());
    return frontend::EndOfRun(end);
}

}  // namespace term
