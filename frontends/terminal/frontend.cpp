#include "frontends/terminal/frontend.h"

#include <chrono>
#include <cstdlib>

#include "frontends/terminal/keys.h"
#include "frontends/terminal/picture.h"
#include "frontends/terminal/tty.h"
#include "platform/host/devices.h"
#include "platform/host/machine.h"

namespace term {
namespace {

constexpr uint16_t kCells = 16384;

struct FrontEnd {
    Picture* picture = nullptr;
    KeyDecoder keys;
    FrameLimiter limiter;
    host::FrameInfo frame = {};   // the frame being shown
    uint64_t sentFrame = ~0ull;
    uint64_t lastInputNs = 0;
    bool stopped = false;         // a break: nobody needs the picture any more
    std::string out;
    TextPage page;
};

FrontEnd fe;

uint64_t WallNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void OnBreakSignal() { host::RequestBreak(); }

void OnKey(void*, const KeyEvent& key) {
    if (key.isBreak) host::RequestBreak();
    else host::KeyboardPush(host::Keystroke{key.ascii, key.scan});
}

void ReadKeys(uint64_t now) {
    uint8_t buffer[256];
    for (;;) {
        long n = TerminalRead(buffer, sizeof buffer, 0);
        if (n < 0) {
            host::RequestBreak();  // the terminal went away
            return;
        }
        if (n == 0) break;
        fe.keys.Feed(buffer, static_cast<size_t>(n), OnKey, nullptr);
        fe.lastInputNs = now;
    }
    if (fe.keys.Pending() && now - fe.lastInputNs >= kEscTimeoutMs * 1000000ull) fe.keys.Timeout(OnKey, nullptr);
}

// The visible page as the adapter shows it in the current frame.
void ReadPage(TextPage* page) {
    uint32_t pitch = host::CrtcRegister(0x13) * 2u;
    for (int row = 0; row < kPageRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            page->cells[row][column] = host::VgaReadCell(
                static_cast<uint16_t>((fe.frame.startAddress + row * pitch + column) & (kCells - 1)));
    host::TextColours(page->colours);
    page->presetRowScan = fe.frame.presetRowScan;
    page->charHeight = static_cast<uint8_t>((host::CrtcRegister(0x09) & 0x1F) + 1);
    page->blinkEnabled = host::BlinkEnabled();
    page->blinkVisible = (fe.frame.number / 16) % 2 == 0;
    uint16_t cursor = static_cast<uint16_t>(host::CrtcRegister(0x0E) << 8 | host::CrtcRegister(0x0F));
    uint32_t offset = (cursor - fe.frame.startAddress) & (kCells - 1);
    uint32_t row = pitch ? offset / pitch : kPageRows, column = pitch ? offset % pitch : 0;
    page->cursorShown = host::CursorEnabled() && row < kPageRows && column < kColumns;
    page->cursorRow = static_cast<uint8_t>(page->cursorShown ? row : 0);
    page->cursorColumn = static_cast<uint8_t>(page->cursorShown ? column : 0);
    page->cursorStart = host::CrtcRegister(0x0A) & 0x1F;
    page->cursorEnd = host::CrtcRegister(0x0B) & 0x1F;
}

void SendPicture(uint64_t now) {
    if (TerminalTakeResized()) {
        int columns = kColumns, rows = kRows;
        if (TerminalSize(&columns, &rows)) fe.picture->Resize(columns, rows);
        fe.picture->Invalidate();
        host::VgaMarkDirty();
    }
    if (fe.frame.number == fe.sentFrame || !fe.limiter.Ready(now)) return;
    if (!host::VgaTakeDirty()) return;
    fe.sentFrame = fe.frame.number;
    ReadPage(&fe.page);
    fe.out.clear();
    fe.picture->Update(fe.page, &fe.out);
    if (fe.out.empty()) return;
    TerminalWrite(fe.out);
    fe.limiter.Sent(now);
}

}  // namespace

bool FrontEndOpen(std::string* error) {
    if (!TerminalEnter(OnBreakSignal, error)) return false;
    const char* termName = std::getenv("TERM");
    static Picture picture(ColourModeFor(std::getenv("COLORTERM"), termName), IsLinuxConsole(termName));
    fe.picture = &picture;
    int columns = kColumns, rows = kRows;
    if (TerminalSize(&columns, &rows)) picture.Resize(columns, rows);
    host::SetFrameObserver([](void*, const host::FrameInfo& frame) { fe.frame = frame; }, nullptr);
    host::VgaMarkDirty();
    return true;
}

void FrontEndPump() {
    if (fe.stopped) return;
    uint64_t now = WallNs();
    ReadKeys(now);
    if (host::BreakRequested()) {
        // The rest of the run goes as fast as it can: the picture is left
        // as it is until the terminal is restored.
        fe.stopped = true;
        host::SetRealTime(false);
        return;
    }
    SendPicture(now);
}

}  // namespace term
