/*
 * Writes down what a run shows and plays: numbered screen dumps, changed frames as PNG, a WAV file
 * and a log of FM writes. Start and RecordFrames turn on the recordings asked for, the callbacks
 * feed them during the run, and Finish completes those still open. Each recording has its own
 * on/off state (a directory name, soundOn_ or the open log), so one that fails is reported and
 * switched off while the others go on.
 */
#include "frontends/recorder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "frontends/console_text.h"
#include "frontends/file_report.h"
#include "frontends/png_writer.h"
#include "frontends/sound_output.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

constexpr size_t kPicturePixels = static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight;

// Makes only the last part of the path. Where a file already has that name, mkdir fails and its
// error is the one given.
bool MakeDirectory(const std::string& dir, std::string* error) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (mkdir(dir.c_str(), 0777) == 0) return true;
    *error = dir + ": " + std::strerror(errno);
    return false;
}

// Running out of memory is thrown on to the caller instead of being reported as a dump that could
// not be written.
void Encode(const uint32_t* pixels, std::vector<uint8_t>* png) {
    if (!EncodePng(pixels, pc::kPictureWidth, pc::kPictureHeight, png)) throw std::bad_alloc();
}

}  // namespace

// An empty name leaves that recording off. The first failure returns false with error set, and
// what was turned on before it stays on.
bool Recorder::Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav,
                     uint32_t rate, std::string* error) {
    if (!screensDir.empty()) {
        if (!MakeDirectory(screensDir, error)) return false;
        screensDir_ = screensDir;
    }
    if (!fmLog.empty() && !fmLog_.Open(fmLog, error)) return false;
    if (!wav.empty()) {
        sound_ = SoundOutput::ToWav(wav, rate, error);
        if (!sound_) return false;
        soundOn_ = true;
    }
    return true;
}

bool Recorder::RecordFrames(const std::string& framesDir, std::string* error) {
    if (!MakeDirectory(framesDir, error)) return false;
    framesDir_ = framesDir;
    return true;
}

// Standard output is flushed first so that the message comes after what was already printed there.
void Recorder::ReportFailure(const char* option, const char* what, const std::string& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vrkapp: %s %s: %s\n", option, what, error.c_str());
}

// A failed write clears *dir, which is what the callbacks test, so the option stops after one
// message instead of repeating it for each dump.
bool Recorder::WriteDump(std::string* dir, const char* option, const std::string& path, const void* data,
                         size_t size) {
    std::string error;
    if (WriteWholeFile(path, data, size, &error)) return true;
    ReportFailure(option, "stopped", error);
    dir->clear();
    return false;
}

void Recorder::KeyboardService(uint32_t number) {
    if (screensDir_.empty()) return;
    // Four digits up to 9999, then as many as the number takes.
    char name[16];
    std::snprintf(name, sizeof name, "/%04u", static_cast<unsigned>(number));
    const std::string base = screensDir_ + name;
    // Rows 0-49 of the text window, each cell its character then attribute.
    uint8_t cells[8000];
    // 50 rows of 80 cells, two bytes each, fill the 8000. A cell of 0x0741 is stored as 41 07.
    for (uint16_t i = 0; i < 4000; ++i) {
        uint16_t cell = pc::VgaReadCell(i);
        cells[2 * i] = static_cast<uint8_t>(cell);
        cells[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    if (!WriteDump(&screensDir_, "--screens", base + ".bin", cells, sizeof cells)) return;
    uint8_t row, column, start, end;
    pc::BiosCursor(&row, &column);
    pc::BiosCursorShape(&start, &end);
    char text[96];
    // The start address is put together from two registers: high 0x01 and low 0x40 print as
    // start=320.
    int length =
        std::snprintf(text, sizeof text, "start=%u preset=%u cursor=%u,%u shape=%u,%u\n",
                      static_cast<unsigned>(pc::CrtcRegister(kCrtcStartAddressHigh) << 8 |
                                            pc::CrtcRegister(kCrtcStartAddressLow)),
                      static_cast<unsigned>(pc::CrtcRegister(kCrtcPresetRowScan) & kCrtcScanLineMask), row,
                      column, start, end);
    if (!WriteDump(&screensDir_, "--screens", base + ".txt", text, static_cast<size_t>(length))) return;
    // The picture the program leaves on the screen while it waits: the next
    // frame, with the display state the .txt gives.
    screen_.resize(kPicturePixels);
    pc::RenderNextFrame(screen_.data());
    // An unchanged picture is not encoded again, but its kept PNG bytes are still written under
    // the new number. The swap leaves the older buffer in screen_ for the next call to draw into.
    if (screen_ != lastScreen_) {
        Encode(screen_.data(), &lastScreenPng_);
        lastScreen_.swap(screen_);
    }
    WriteDump(&screensDir_, "--screens", base + ".png", lastScreenPng_.data(), lastScreenPng_.size());
}

// The frames are drawn as the window draws them: only the lines that
// changed, into the picture kept from the frame before. That picture is
// the one written, once a frame.
void Recorder::FrameStart(const pc::FrameInfo& frame) {
    // A frame that changed nothing gets no file, so the numbers in the file names can have gaps;
    // the picture before a gap holds through it.
    if (framesDir_.empty() || !frame_.Stale()) return;
    int first, last;
    frame_.Update(&first, &last);
    if (first == last) return;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame.number));
    Encode(frame_.Pixels(), &framePng_);
    WriteDump(&framesDir_, "--frames", framesDir_ + name, framePng_.data(), framePng_.size());
}

void Recorder::Sound(const int16_t* samples, size_t count) {
    if (!soundOn_) return;
    sound_->Push(samples, count);
    // A failed recording is finished and reported at once; later sound is then dropped at the test
    // above.
    if (sound_->Failed()) FinishSound();
}

// Clearing soundOn_ first means neither Sound nor Finish comes here a second time.
void Recorder::FinishSound() {
    soundOn_ = false;
    std::string error;
    if (!sound_->Finish(&error)) ReportFailure("--wav", "not written", error);
}

// One line per write, the ticks in decimal, then register and value in hex: ticks 100, register A0
// and value 5 give "100 A0 05". A failed write ends the log early.
void Recorder::FmWritten(const pc::FmWrite& write) {
    if (!fmLog_.IsOpen()) return;
    char line[24];
    const int length = std::snprintf(line, sizeof line, "%u %02X %02X\n", static_cast<unsigned>(write.ticks),
                                     write.reg, write.value);
    if (!fmLog_.Write(line, static_cast<size_t>(length))) FinishFmLog();
}

void Recorder::FinishFmLog() {
    std::string error;
    if (!fmLog_.Commit(&error)) ReportFailure("--fm-log", "not written", error);
}

void Recorder::ConsoleOutput(const uint8_t* text, size_t count) { WriteConsoleText(text, count); }

// A recording that failed has been said; the run's status is the program's.
int Recorder::Finish(const pc::ProgramEnd& end) {
    // The flush has to come before FinishSound, because Sound ignores whatever arrives once
    // soundOn_ is false.
    pc::FlushSound();
    if (soundOn_) FinishSound();
    if (fmLog_.IsOpen()) FinishFmLog();
    // The file report is left out when the program ended in a fault.
    if (reportFile_ && !end.fault) std::fprintf(stderr, "%s\n", FileReportLine(pc::LastFileReport()).c_str());
    return EndOfRun(end);
}

}  // namespace frontend
