#include "frontends/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontends/file_report.h"
#include "frontends/png_writer.h"
#include "frontends/sound_output.h"
#include "frontends/window.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

struct Outputs {
    std::string screensDir;
    std::string framesDir;
    FILE* fmLog = nullptr;
    SoundOutput* sound = nullptr;
    bool window = false;
    std::vector<uint32_t> framePixels;  // the last frame written
    uint64_t framesSeen = 0;            // the picture change it shows
    bool reportFile = false;
    bool presented = false;  // the window showed its first picture
};

Outputs outputs;

// A window run wakes the host once a slice (and for each changed frame):
// 20 ms keeps a key's effect within a frame and a half of the adapter's
// 70 Hz, and the host idle.
constexpr pc::Picos kWindowSlice = 20 * pc::kPicosPerMs;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "vrkapp: %s\n", message.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

void WriteFileOrFail(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        Fail(path + ": " + std::strerror(errno));
}

void WritePicture(const std::string& path, void (*render)(uint32_t*)) {
    std::vector<uint32_t> pixels(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight);
    render(pixels.data());
    std::string error;
    if (!WritePng(path, pixels.data(), pc::kPictureWidth, pc::kPictureHeight, &error)) Fail(error);
}

void DumpScreen(void*, uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "/%04u", static_cast<unsigned>(number % 10000));
    std::string base = outputs.screensDir + name;
    // Rows 0-49 of the text window, each cell its character then attribute.
    uint8_t cells[8000];
    for (uint16_t i = 0; i < 4000; ++i) {
        uint16_t cell = pc::VgaReadCell(i);
        cells[2 * i] = static_cast<uint8_t>(cell);
        cells[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    WriteFileOrFail(base + ".bin", cells, sizeof cells);
    uint8_t row, column, start, end;
    pc::BiosCursor(&row, &column);
    pc::BiosCursorShape(&start, &end);
    char text[96];
    int length = std::snprintf(text, sizeof text, "start=%u preset=%u cursor=%u,%u shape=%u,%u\n",
                               static_cast<unsigned>(pc::CrtcRegister(kCrtcStartAddressHigh) << 8 | pc::CrtcRegister(kCrtcStartAddressLow)),
                               static_cast<unsigned>(pc::CrtcRegister(kCrtcPresetRowScan) & kCrtcScanLineMask), row, column, start, end);
    WriteFileOrFail(base + ".txt", text, static_cast<size_t>(length));
    // The picture the program leaves on the screen while it waits: the next
    // frame, with the display state the .txt gives.
    WritePicture(base + ".png", pc::RenderNextFrame);
}

// The frames are drawn as a front end draws them: only the lines that
// changed, into the picture kept from the frame before.
void DumpFrame(const pc::FrameInfo& frame) {
    if (pc::GetPictureChanges().count == outputs.framesSeen) return;
    int first, last;
    pc::ChangedPictureLines(outputs.framesSeen, &first, &last);
    outputs.framesSeen = pc::GetPictureChanges().count;
    if (first == last) return;
    pc::RenderPictureLines(outputs.framePixels.data(), first, last);
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame.number));
    std::string error;
    if (!WritePng(outputs.framesDir + name, outputs.framePixels.data(), pc::kPictureWidth, pc::kPictureHeight, &error))
        Fail(error);
    WritePicture(outputs.framesDir + name, pc::RenderPicture);
}

bool MakeDirectory(const std::string& dir, std::string* error) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (mkdir(dir.c_str(), 0777) == 0) return true;
    *error = dir + ": " + std::strerror(errno);
    return false;
}

void LogFmWrite(void*, const pc::FmWrite& write) {
    std::fprintf(outputs.fmLog, "%u %02X %02X\n", static_cast<unsigned>(write.ticks), write.reg, write.value);
}

}  // namespace

bool Recorder::Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
                     std::string* error) {
    if (!screensDir.empty()) {
        if (!MakeDirectory(screensDir, error)) return false;
        outputs.screensDir = screensDir;
    }
    if (!fmLog.empty()) {
        outputs.fmLog = std::fopen(fmLog.c_str(), "w");
        if (!outputs.fmLog) {
            *error = fmLog + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!wav.empty()) {
        outputs.sound = SoundOutput::ToWav(wav, rate, error);
        if (!outputs.sound) return false;
    }
    return true;
}

bool Recorder::RecordFrames(const std::string& framesDir, std::string* error) {
    if (!MakeDirectory(framesDir, error)) return false;
    outputs.framesDir = framesDir;
    outputs.framePixels.assign(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight, 0);
    return true;
}

bool Recorder::StartLive() {
    outputs.window = true;
    outputs.sound = SoundOutput::ToSpeakers();
    return !outputs.sound->Silent();
}

void Recorder::ReportFile(bool on) { outputs.reportFile = on; }

void Recorder::Attach() {
    if (!outputs.screensDir.empty()) pc::SetKeyboardServiceObserver(DumpScreen, nullptr);
    if (outputs.fmLog) pc::SetFmWriteObserver(LogFmWrite, nullptr);
    pc::SetFrontEnd(this);
}

pc::Picos Recorder::RealTimeSliceLength() const { return outputs.window ? kWindowSlice : pc::kRealTimeSlice; }

namespace {

// The sound made so far, up to the slice to come, on to the audio device.
void HandOnSound() {
    pc::FlushSound();
    if (outputs.sound) outputs.sound->Flush();
}

}  // namespace

// The sound of the slice to come is handed on first, then the window does
// what takes it a while (the device has a slice more than its margin ahead
// of it now), then sleeps until the slice's moment, taking keys in as they
// come.
void Recorder::RealTimeSlice(pc::Picos at) {
    if (!outputs.window) return;
    HandOnSound();
    WindowPrepare();
    WindowWaitUntil(pacer_.Due(at));
}

void Recorder::FrameStart(const pc::FrameInfo& frame) {
    if (!outputs.framesDir.empty()) DumpFrame(frame);
    // A changed picture is shown at its frame's own moment, each frame once:
    // the scroll and the fade move at the adapter's 70 Hz. The host wakes
    // for it anyway, so it does a slice's work there and the next slice
    // comes a whole slice later. (A window waiting to be set up anew shows
    // nothing until a slice has done that.)
    if (outputs.window && WindowWantsPresent()) {
        HandOnSound();
        WindowWaitUntil(pacer_.Due(pc::Now()));
        WindowPresent(frame.number);
        // The first picture takes long to show (all of it, and the
        // display's own set-up): the two clocks meet after it, so that the
        // run does not start late.
        if (!outputs.presented) {
            outputs.presented = true;
            pacer_.Restart();
        }
        pc::SetRealTime(true);
    }
}

// Live sound without an audio device wants no samples: the chip then runs
// on without working out its output.
bool Recorder::WantsSound() const { return outputs.sound != nullptr && !outputs.sound->Silent(); }

void Recorder::Sound(const int16_t* samples, size_t count) { outputs.sound->Push(samples, count); }

void Recorder::Terminate(uint8_t) {
    pc::FlushSound();
    if (outputs.sound) {
        std::string error;
        if (!outputs.sound->Finish(&error)) Fail(error);
    }
    if (outputs.fmLog && std::fclose(outputs.fmLog) != 0) Fail(std::string("FM log: ") + std::strerror(errno));
    outputs.fmLog = nullptr;
    if (outputs.window) WindowClose();
    if (outputs.reportFile) std::fprintf(stderr, "%s\n", FileReportLine(pc::LastFileReport()).c_str());
}

}  // namespace frontend
