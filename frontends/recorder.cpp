#include "frontends/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontends/console_text.h"
#include "frontends/file_report.h"
#include "frontends/png_writer.h"
#include "frontends/sound_output.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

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

void WritePngOrFail(const std::string& path, const uint32_t* pixels) {
    std::string error;
    if (!WritePng(path, pixels, pc::kPictureWidth, pc::kPictureHeight, &error)) Fail(error);
}

bool MakeDirectory(const std::string& dir, std::string* error) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (mkdir(dir.c_str(), 0777) == 0) return true;
    *error = dir + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool Recorder::Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
                     std::string* error) {
    if (!screensDir.empty()) {
        if (!MakeDirectory(screensDir, error)) return false;
        screensDir_ = screensDir;
    }
    if (!fmLog.empty()) {
        fmLog_ = std::fopen(fmLog.c_str(), "w");
        if (!fmLog_) {
            *error = fmLog + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!wav.empty()) {
        sound_ = SoundOutput::ToWav(wav, rate, error);
        if (!sound_) return false;
    }
    return true;
}

bool Recorder::RecordFrames(const std::string& framesDir, std::string* error) {
    if (!MakeDirectory(framesDir, error)) return false;
    framesDir_ = framesDir;
    return true;
}

void Recorder::KeyboardService(uint32_t number) {
    if (screensDir_.empty()) return;
    char name[16];
    std::snprintf(name, sizeof name, "/%04u", static_cast<unsigned>(number % 10000));
    std::string base = screensDir_ + name;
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
    std::vector<uint32_t> pixels(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight);
    pc::RenderNextFrame(pixels.data());
    WritePngOrFail(base + ".png", pixels.data());
}

// The frames are drawn as the window draws them: only the lines that
// changed, into the picture kept from the frame before. That picture is
// the one written, once a frame.
void Recorder::FrameStart(const pc::FrameInfo& frame) {
    if (framesDir_.empty() || !frame_.Stale()) return;
    int first, last;
    frame_.Update(&first, &last);
    if (first == last) return;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame.number));
    WritePngOrFail(framesDir_ + name, frame_.Pixels());
}

void Recorder::Sound(const int16_t* samples, size_t count) { sound_->Push(samples, count); }

void Recorder::FmWritten(const pc::FmWrite& write) {
    if (fmLog_) std::fprintf(fmLog_, "%u %02X %02X\n", static_cast<unsigned>(write.ticks), write.reg, write.value);
}

void Recorder::ConsoleOutput(const uint8_t* text, size_t count) { WriteConsoleText(text, count); }

int Recorder::Finish(const pc::ProgramEnd& end) {
    pc::FlushSound();
    if (sound_) {
        std::string error;
        if (!sound_->Finish(&error)) Fail(error);
    }
    if (fmLog_ && std::fclose(fmLog_) != 0) Fail(std::string("FM log: ") + std::strerror(errno));
    fmLog_ = nullptr;
    if (reportFile_ && !end.fault) std::fprintf(stderr, "%s\n", FileReportLine(pc::LastFileReport()).c_str());
    return EndOfRun(end);
}

}  // namespace frontend
