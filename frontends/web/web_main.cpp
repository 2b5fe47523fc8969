// The program in a web page: the emulated PC runs on the page's own thread
// and follows the page's clock. The machine hands the thread back to the
// browser (asyncify puts the program's stack aside and brings it back)
// at each real-time slice, every 20 ms of virtual time as in the window,
// and at each frame of the adapter that shows a change, which waits for
// the browser's animation frame that is to show it. Each time, keys come
// in from the page first and the sound made so far goes out to it
// (frontends/web/page.js); a frame that shows a change sends the picture's
// changed lines and, where it changed, the screen's text.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontends/console_text.h"
#include "frontends/file_report.h"
#include "frontends/host_keys.h"
#include "platform/pc/cp437.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/shell.h"

// --- The page's side (page.js) ------------------------------------------------

// The next key the page has for the machine: -1 for none, else kind << 24
// and its data (see PumpKeys).
EM_JS(int, vrk_page_next_key, (), { return Module.vrkNextKey(); });
// Hands the thread to the browser until the wall clock (ms, as
// performance.now) reaches due, or at once when it has and mustYield is 0;
// 1 when the browser had a turn. clock: the machine's virtual time, ms.
EM_JS(int, vrk_page_wait_until, (double due, int mustYield, double clock), {
    return Asyncify.handleSleep(function(wakeUp) { Module.vrkWaitUntil(due, mustYield, clock, wakeUp); });
});
// A frame that shows a change begins at due (ms), the next one at next:
// hands the thread to the browser until the animation frame that is to show
// it; 0 when a later frame is to be shown instead.
EM_JS(int, vrk_page_wait_for_frame, (double due, double next),
      { return Asyncify.handleSleep(function(wakeUp) { Module.vrkWaitForFrame(due, next, wakeUp); }); });
// The picture, 720 x 400 RGBA bytes at rgba, of which lines first..last-1
// are new.
EM_JS(void, vrk_page_picture, (const uint8_t* rgba, int first, int last),
      { Module.vrkPicture(rgba, first, last); });
// The 25 rows of 80 cells shown: their characters as Unicode, their
// attributes, and the cursor (row on the screen, column, whether shown).
EM_JS(void, vrk_page_text, (const uint16_t* chars, const uint8_t* attrs, int row, int column, int shown),
      { Module.vrkText(chars, attrs, row, column, shown); });
// Keyboard service call number has begun; true when the page wants the
// picture of this moment, which then follows.
EM_JS(int, vrk_page_service, (uint32_t number), { return Module.vrkService(number) ? 1 : 0; });
EM_JS(void, vrk_page_capture, (uint32_t number, const uint8_t* rgba), { Module.vrkCapture(number, rgba); });
EM_JS(void, vrk_page_sound, (const int16_t* samples, size_t count), { Module.vrkSound(samples, count); });
EM_JS(void, vrk_page_exit, (int code), { Module.vrkExit(code); });
// The machine stopped the program: what it was.
EM_JS(void, vrk_page_fault, (const char* what), { Module.vrkFault(UTF8ToString(what)); });
// The program's console text, UTF-8, to show under the picture.
EM_JS(void, vrk_page_console, (const char* text), { Module.vrkConsole(UTF8ToString(text)); });
// Offers the application file at path (in the page's memory file system).
EM_JS(void, vrk_page_offer_file, (const char* path), { Module.vrkFile(FS.readFile(UTF8ToString(path))); });
// The line that says where the application file went, at the end of the run.
EM_JS(void, vrk_page_file_report, (const char* line), { Module.vrkFileReport(UTF8ToString(line)); });

namespace {

constexpr int kKeyStroke = 1;    // data: ascii << 8 | scan
constexpr int kKeyText = 2;      // data: a Unicode character
constexpr int kKeyBreak = 3;     // Ctrl-C, Ctrl-Break
constexpr int kKeyPaste = 4;     // data: the next Unicode character of a paste
constexpr int kKeyPasteEnd = 5;  // the paste is complete
constexpr int kKeyRedraw = 6;    // the page lost its picture: all of it again
constexpr int kKeySound = 7;     // data 1: the page wants the sound, 0: not
constexpr int kKeyHidden = 8;    // data 1: the page is hidden, 0: shown

// What the page told the machine besides keys.
struct PageState {
    bool soundWanted = true;
    bool hidden = false;
    bool redraw = true;
};
PageState state;

constexpr size_t kPicturePixels = static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight;
// The lines of the adapter's picture as they are drawn, and the page's
// picture (which the page shows from this memory), both as the bytes R, G,
// B, 255 of each pixel.
alignas(8) uint32_t pixels[kPicturePixels];
alignas(8) uint32_t shownPixels[kPicturePixels];
// The tests' pictures, apart from the one shown, as the same bytes.
alignas(8) uint32_t capturePixels[kPicturePixels];

// Two pixels at a time: every line of a moving picture is looked at in
// every frame.
bool SameLine(const uint32_t* a, const uint32_t* b) {
    static_assert(pc::kPictureWidth % 2 == 0, "lines of whole pairs of pixels");
    for (int x = 0; x < pc::kPictureWidth; x += 2) {
        uint64_t u, v;
        std::memcpy(&u, a + x, sizeof u);
        std::memcpy(&v, b + x, sizeof v);
        if (u != v) return false;
    }
    return true;
}

const uint32_t* Line(const uint32_t* picture, int y) {
    return picture + static_cast<size_t>(y) * pc::kPictureWidth;
}

// Every key the page has, into the machine's key queue: a burst (from an
// on-screen keyboard, typed while the page was busy, a paste) waits there
// for the program.
void PumpKeys() {
    static frontend::PasteKeys paste;
    static std::vector<pc::Keystroke> pasted;
    for (int key; (key = vrk_page_next_key()) >= 0;) {
        int data = key & 0xFFFFFF;
        pc::Keystroke keystroke;
        switch (key >> 24) {
            case kKeyStroke:
                frontend::TypeKey(pc::Keystroke{static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)});
                break;
            case kKeyText:
                if (frontend::TextKeystroke(static_cast<uint32_t>(data), &keystroke))
                    frontend::TypeKey(keystroke);
                break;
            case kKeyBreak: pc::RequestBreak(); break;
            case kKeyPaste:
                if (paste.Next(static_cast<uint32_t>(data), &keystroke)) pasted.push_back(keystroke);
                break;
            case kKeyPasteEnd:
                if (!pasted.empty()) frontend::TypeKeys(pasted.data(), pasted.size());
                pasted.clear();
                paste = frontend::PasteKeys();
                break;
            case kKeyRedraw: state.redraw = true; break;
            case kKeySound: state.soundWanted = data != 0; break;
            case kKeyHidden: state.hidden = data != 0; break;
            default: break;
        }
    }
}

// The screen's text as the page last got it.
constexpr int kTextRows = 25;
constexpr int kTextColumns = 80;
constexpr int kTextCells = kTextRows * kTextColumns;
uint16_t shownCells[kTextCells];
uint16_t textChars[kTextCells];
uint8_t textAttrs[kTextCells];
int shownCursor = -2;  // row * 80 + column, -1 hidden

// The 25 rows on the screen from the display start, and the cursor on them;
// to the page when anything of it changed.
void SendText() {
    const pc::PictureTop top = pc::GetPictureTop();
    const uint16_t pitch = top.rowPitch ? top.rowPitch : kTextColumns;
    uint8_t row = 0, column = 0;
    pc::BiosCursor(&row, &column);
    const int screenRow = static_cast<int>(row) - top.startAddress / pitch;
    const bool cursorShown = pc::CursorEnabled() && screenRow >= 0 && screenRow < kTextRows;
    const int cursor = cursorShown ? screenRow * kTextColumns + column : -1;
    bool changed = cursor != shownCursor;
    for (int r = 0; r < kTextRows; ++r) {
        for (int c = 0; c < kTextColumns; ++c) {
            const uint16_t cell = pc::VgaReadCell(static_cast<uint16_t>(top.startAddress + r * pitch + c));
            const int i = r * kTextColumns + c;
            if (cell != shownCells[i]) changed = true;
            shownCells[i] = cell;
        }
    }
    if (!changed) return;
    shownCursor = cursor;
    for (int i = 0; i < kTextCells; ++i) {
        const uint32_t unicode = pc::Cp437ToUnicode(static_cast<uint8_t>(shownCells[i]));
        textChars[i] = static_cast<uint16_t>(unicode && unicode < 0x10000 ? unicode : 0x20);
        textAttrs[i] = static_cast<uint8_t>(shownCells[i] >> 8);
    }
    vrk_page_text(textChars, textAttrs, screenRow, column, cursorShown ? 1 : 0);
}

// The changes of the picture the page has shown, up to this one.
uint64_t shownChange = 0;

bool PictureChanged() {
    if (state.redraw) return true;
    int first, last;
    pc::ChangedPictureLines(shownChange, &first, &last);
    return first != last;
}

// The lines that changed since the page's picture, to the page: the span
// of those that differ from what it shows.
void Present() {
    int first = 0, last = pc::kPictureHeight;
    const bool whole = state.redraw;
    if (!whole) pc::ChangedPictureLines(shownChange, &first, &last);
    state.redraw = false;
    shownChange = pc::GetPictureChanges().count;
    if (first == last) return;
    pc::RenderPictureLinesRgba(pixels, first, last);
    int newFirst = last, newLast = first;
    for (int y = first; y < last; ++y) {
        if (!whole && SameLine(Line(pixels, y), Line(shownPixels, y))) continue;
        if (y < newFirst) newFirst = y;
        newLast = y + 1;
    }
    if (newFirst >= newLast) return;
    const size_t from = static_cast<size_t>(newFirst) * pc::kPictureWidth;
    std::memcpy(shownPixels + from, pixels + from,
                static_cast<size_t>(newLast - newFirst) * pc::kPictureWidth * sizeof(uint32_t));
    vrk_page_picture(reinterpret_cast<const uint8_t*>(shownPixels), newFirst, newLast);
    SendText();
}

// The sound of a slice goes to the page in one piece.
int16_t sound[8192];
size_t soundCount = 0;

void SendSound() {
    if (soundCount) vrk_page_sound(sound, soundCount);
    soundCount = 0;
}

void TakeSound(const int16_t* samples, size_t count) {
    while (count) {
        size_t n = sizeof sound / sizeof sound[0] - soundCount;
        if (n > count) n = count;
        for (size_t i = 0; i < n; ++i) sound[soundCount + i] = samples[i];
        soundCount += n;
        samples += n;
        count -= n;
        if (soundCount == sizeof sound / sizeof sound[0]) SendSound();
    }
}

// The page's clock (ms) for a moment of virtual time. Far behind (the page
// was busy), the pacer gives up the lost time; but a hidden page, whose
// browser wakes it seldom, catches up, so that the program's clock keeps
// going as the wall clock's.
constexpr double kGiveUpAfterMs = 100;
// The browser gets a turn at least this often, even while the machine is behind.
constexpr double kLongestTurnMs = 50;

class PagePacer {
 public:
    double Due(pc::Picos at) {
        if (!started_ || at < virtualBase_) Restart(at);
        return wallBase_ + static_cast<double>(at - virtualBase_) / static_cast<double>(pc::kPicosPerMs);
    }

    // The moment of a slice at virtual time at.
    double SliceDue(pc::Picos at, bool catchUp) {
        double due = Due(at);
        if (!catchUp && emscripten_get_now() > due + kGiveUpAfterMs) {
            Restart(at);
            due = Due(at);
        }
        return due;
    }

    // Waits until the wall clock reaches due, letting the browser in at
    // least every kLongestTurnMs.
    void WaitUntil(double due, pc::Picos at) {
        bool mustYield = emscripten_get_now() - lastTurn_ > kLongestTurnMs;
        if (vrk_page_wait_until(due, mustYield ? 1 : 0, static_cast<double>(at / pc::kPicosPerUs) / 1000.0))
            Turned();
    }

    void Turned() { lastTurn_ = emscripten_get_now(); }

 private:
    void Restart(pc::Picos at) {
        started_ = true;
        wallBase_ = emscripten_get_now();
        virtualBase_ = at;
    }

    bool started_ = false;
    double wallBase_ = 0;
    pc::Picos virtualBase_ = 0;
    double lastTurn_ = 0;
};

// A window run's slice: the page wakes no more often than the window does.
constexpr pc::Picos kPageSlice = 20 * pc::kPicosPerMs;
// At the frames between slices, the sound goes on in pieces of 15 ms or more.
constexpr size_t kFrameSoundPiece = pc::kChipClockHz / pc::kChipSampleDivider * 15 / 1000;

class WebPage final : public pc::FrontEnd {
 public:
    void RealTimeSlice(pc::Picos at) override {
        HandOn();
        pacer_.WaitUntil(pacer_.SliceDue(at, state.hidden), at);
        PumpKeys();
    }

    pc::Picos RealTimeSliceLength() const override { return kPageSlice; }

    // A frame that shows a change waits for the animation frame that is to
    // show it, and is shown there; one that a later frame overtakes is not.
    void FrameStart(const pc::FrameInfo& frame) override {
        const pc::Picos now = pc::Now();
        if (lastFrame_ + 1 == frame.number && now > lastFrameAt_) framePeriod_ = now - lastFrameAt_;
        lastFrame_ = frame.number;
        lastFrameAt_ = now;
        if (state.hidden || !PictureChanged()) return;
        HandOn(kFrameSoundPiece);
        const int show = vrk_page_wait_for_frame(pacer_.Due(now), pacer_.Due(now + framePeriod_));
        pacer_.Turned();
        PumpKeys();
        if (show) Present();
    }

    bool WantsSound() const override { return state.soundWanted; }
    void Sound(const int16_t* samples, size_t count) override { TakeSound(samples, count); }

    void KeyboardService(uint32_t number) override {
        if (!vrk_page_service(number)) return;
        // The picture the program leaves on the screen while it waits, as
        // vrkapp --screens takes it: the next frame.
        pc::RenderNextFrameRgba(capturePixels);
        vrk_page_capture(number, reinterpret_cast<const uint8_t*>(capturePixels));
    }

    void ConsoleOutput(const uint8_t* text, size_t count) override {
        vrk_page_console(frontend::ConsoleText(text, count).c_str());
    }

    // After the run: the last sound and picture, the file, and how it ended.
    void Finish(const pc::ProgramEnd& end) {
        pc::FlushSound();
        SendSound();
        state.redraw = true;
        Present();
        OfferFile();
        if (end.fault) {
            vrk_page_fault(end.fault);
            return;
        }
        vrk_page_file_report(frontend::FileReportLine(pc::LastFileReport()).c_str());
        vrk_page_exit(end.code);
    }

 private:
    // Before the browser has its turn: the keys it has, the sound so far
    // (at a frame, once there is a piece of at least soundPiece samples),
    // the file once it is complete.
    void HandOn(size_t soundPiece = 0) {
        PumpKeys();
        pc::FlushSound();
        if (soundCount >= soundPiece) SendSound();
        OfferFile();
    }

    // The page offers the application file as soon as it is complete.
    void OfferFile() {
        const pc::FileReport& report = pc::LastFileReport();
        if (offered_ || report.outcome != pc::FileOutcome::kWritten) return;
        offered_ = true;
        vrk_page_offer_file(report.path);
    }

    PagePacer pacer_;
    bool offered_ = false;
    uint64_t lastFrame_ = ~0ull;
    pc::Picos lastFrameAt_ = 0;
    pc::Picos framePeriod_ = 14268 * pc::kPicosPerUs;  // mode 3's 70 Hz, until measured
};

WebPage page;

uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0xFF;
}

// For tests, the page may pass a key script as the headless run takes it:
// --key-script HEX (the key file's bytes in hexadecimal) and --key-delay MS.
// The machine then reaches each keystroke at the same virtual time as
// vrkapp --headless --keys does.
bool ParseArguments(int argc, char** argv, pc::MachineOptions* options, bool* scripted, uint8_t* script,
                    size_t* length, size_t capacity) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (std::strcmp(argv[i], "--key-delay") == 0) {
            char* end = nullptr;
            unsigned long ms = std::strtoul(value, &end, 10);
            if (!*value || *end || ms > 3600000) return false;
            options->keyDelayMs = static_cast<uint32_t>(ms);
        } else if (std::strcmp(argv[i], "--key-script") == 0) {
            size_t n = std::strlen(value);
            if (n % 2 || n / 2 > capacity) return false;
            for (size_t k = 0; k < n; k += 2) {
                uint8_t high = HexDigit(value[k]);
                uint8_t low = HexDigit(value[k + 1]);
                if (high > 15 || low > 15) return false;
                script[k / 2] = static_cast<uint8_t>(high << 4 | low);
            }
            *length = n / 2;
            *scripted = true;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

uint8_t keyScript[4096];

}  // namespace

int main(int argc, char** argv) {
    pc::MachineOptions options;
    options.realTime = true;
    size_t scriptLength = 0;
    bool scripted = false;
    if (!ParseArguments(argc, argv, &options, &scripted, keyScript, &scriptLength, sizeof keyScript)) {
        std::fprintf(stderr, "vrkapp: bad arguments; the page takes --key-script HEX and --key-delay MS\n");
        return 2;
    }
    pc::MachineReset(options);
    if (scripted) pc::KeyboardLoadScript(keyScript, scriptLength);
    pc::SetFrontEnd(&page);
    page.Finish(pc::Run(RunProgram));
    return 0;
}
