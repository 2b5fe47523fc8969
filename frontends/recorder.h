// The front end of a headless vrkapp run: what a run leaves behind besides
// the program's own effects (screen dumps at each keyboard service call, the
// FM register log, every changed frame, a sound recording), the console's
// text on standard output, and at the end, when asked, the line on the
// application file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/output_file.h"
#include "frontends/picture_copy.h"
#include "platform/pc/front_end.h"

namespace frontend {

class SoundOutput;

// Each recording is complete or absent (frontends/output_file.h): --wav and
// --fm-log as a whole, each file of --screens and --frames by itself. A
// recording that fails during the run (a full disk, a file-size limit, an
// I/O error) is said in one line on standard error and stops there; the run
// goes on to its end as if it were not recorded.
class Recorder : public pc::FrontEnd {
 public:
    // The outputs; empty names are not made. rate 0 keeps the chip's.
    bool Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
               std::string* error);
    // Every displayed frame whose picture changed, as DIR/frame-NNNNNN.png
    // (the frame's number since power-on; more digits past 999999).
    bool RecordFrames(const std::string& framesDir, std::string* error);
    // At the end of the run, one line on standard error on the application
    // file: where it was written, or why not (frontends/file_report.h).
    void ReportFile(bool on) { reportFile_ = on; }
    // After the run: completes the outputs and gives the process's exit
    // status (the program's return code, whatever became of a recording).
    int Finish(const pc::ProgramEnd& end);

    void FrameStart(const pc::FrameInfo& frame) override;
    bool WantsSound() const override { return soundOn_; }
    void Sound(const int16_t* samples, size_t count) override;
    void FmWritten(const pc::FmWrite& write) override;
    void KeyboardService(uint32_t number) override;
    void ConsoleOutput(const uint8_t* text, size_t count) override;

 private:
    // The one line on a recording that failed.
    void ReportFailure(const char* option, const char* what, const std::string& error);
    // One file of --screens or --frames (dir); false when it could not be
    // written, and that recording ends (dir cleared).
    bool WriteDump(std::string* dir, const char* option, const std::string& path, const void* data,
                   size_t size);
    void FinishSound();
    void FinishFmLog();

    std::string screensDir_;  // empty: not recorded, or no more
    std::string framesDir_;
    OutputFile fmLog_;  // open while recorded
    SoundOutput* sound_ = nullptr;
    bool soundOn_ = false;           // sound_ still takes the samples
    PictureCopy frame_;              // the frames as --frames draws them
    std::vector<uint8_t> framePng_;  // the last frame's PNG file, its room kept for the next
    // The screen's picture at the last keyboard service call, and its PNG
    // file: a run that waits at the same picture encodes it once.
    std::vector<uint32_t> screen_;
    std::vector<uint32_t> lastScreen_;
    std::vector<uint8_t> lastScreenPng_;
    bool reportFile_ = false;
};

}  // namespace frontend
