// The program in a web page: the emulated PC runs on the page's own thread
// and follows the page's clock. At each real-time slice keys come in from
// the page, the picture and the sound go out to it (frontends/web/page.js),
// and while the machine is ahead of the page's clock the browser has its
// turn (emscripten_sleep: asyncify puts the program's stack aside and
// brings it back).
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
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/shell.h"

// --- The page's side (page.js) ------------------------------------------------

// The next key the page has for the machine: -1 for none, else kind << 24
// and its data (see PumpKeys).
EM_JS(int, vrk_page_next_key, (), { return Module.vrkNextKey(); });
// A new picture, 720 x 400 RGBA bytes at rgba.
EM_JS(void, vrk_page_picture, (const uint8_t* rgba), { Module.vrkPicture(rgba); });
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

constexpr int kKeyStroke = 1;  // data: ascii << 8 | scan
constexpr int kKeyText = 2;    // data: a Unicode character
constexpr int kKeyBreak = 3;   // Ctrl-C, Ctrl-Break
constexpr int kKeyPaste = 4;   // data: the next Unicode character of a paste
constexpr int kKeyPasteEnd = 5;  // the paste is complete

constexpr size_t kPicturePixels = static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight;
alignas(4) uint8_t rgba[kPicturePixels * 4];
uint32_t pixels[kPicturePixels];
uint64_t shownFrame = ~0ull;

void RenderRgba(void (*render)(uint32_t*)) {
    render(pixels);
    for (size_t i = 0; i < kPicturePixels; ++i) {
        uint32_t p = pixels[i];
        rgba[4 * i] = static_cast<uint8_t>(p >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(p);
        rgba[4 * i + 3] = 0xFF;
    }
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
                if (frontend::TextKeystroke(static_cast<uint32_t>(data), &keystroke)) frontend::TypeKey(keystroke);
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
            default: break;
        }
    }
}

void Present() {
    uint64_t frame = pc::VgaFrameNumber(pc::Now());
    if (frame == shownFrame || !pc::VgaTakeDirty()) return;
    shownFrame = frame;
    RenderRgba(pc::RenderPicture);
    vrk_page_picture(rgba);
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

// Keeps the virtual clock in step with the page's clock (milliseconds),
// sleeping while it is ahead. Far behind (the page was busy or hidden), it
// gives up the lost time; and it lets the browser in at least every
// kLongestTurnMs even then, so that the page never stops answering.
constexpr double kGiveUpAfterMs = 100;
constexpr double kLongestTurnMs = 50;

class PagePacer {
public:
    void Pace(pc::Picos at) {
        double now = emscripten_get_now();
        if (!started_ || at < virtualBase_ || now > Due(at) + kGiveUpAfterMs) {
            started_ = true;
            wallBase_ = now;
            virtualBase_ = at;
        }
        double ahead = Due(at) - now;
        if (ahead >= 1) {
            emscripten_sleep(static_cast<unsigned>(ahead + 0.5));
            lastTurn_ = emscripten_get_now();
        } else if (now - lastTurn_ > kLongestTurnMs) {
            emscripten_sleep(0);
            lastTurn_ = emscripten_get_now();
        }
    }

private:
    double Due(pc::Picos at) const {
        return wallBase_ + static_cast<double>(at - virtualBase_) / static_cast<double>(pc::kPicosPerMs);
    }

    bool started_ = false;
    double wallBase_ = 0;
    pc::Picos virtualBase_ = 0;
    double lastTurn_ = 0;
};

class WebPage final : public pc::FrontEnd {
public:
    void RealTimeSlice(pc::Picos at) override {
        PumpKeys();
        Present();
        pc::FlushSound();
        SendSound();
        OfferFile();
        pacer_.Pace(at);
    }

    bool WantsSound() const override { return true; }
    void Sound(const int16_t* samples, size_t count) override { TakeSound(samples, count); }

    // The program waits for a key: the page shows the picture as it stands
    // now, and keeps it when it asks for it.
    void KeyboardService(uint32_t number) override {
        shownFrame = ~0ull;
        pc::VgaMarkDirty();
        Present();
        if (!vrk_page_service(number)) return;
        // The picture the program leaves on the screen while it waits, as
        // vrkapp --screens takes it: the next frame.
        RenderRgba(pc::RenderNextFrame);
        vrk_page_capture(number, rgba);
    }

    void ConsoleOutput(const uint8_t* text, size_t count) override {
        vrk_page_console(frontend::ConsoleText(text, count).c_str());
    }

    // After the run: the last sound and picture, the file, and how it ended.
    void Finish(const pc::ProgramEnd& end) {
        pc::FlushSound();
        SendSound();
        shownFrame = ~0ull;
        pc::VgaMarkDirty();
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
    // The page offers the application file as soon as it is complete.
    void OfferFile() {
        const pc::FileReport& report = pc::LastFileReport();
        if (offered_ || report.outcome != pc::FileOutcome::kWritten) return;
        offered_ = true;
        vrk_page_offer_file(report.path);
    }

    PagePacer pacer_;
    bool offered_ = false;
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
