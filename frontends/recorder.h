// The front end of a headless vrkapp run: what a run leaves behind besides
// the program's own effects (screen dumps at each keyboard service call, the
// FM register log, every changed frame, a sound recording), the console's
// text on standard output, and at the end, when asked, the line on the
// application file.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/picture_copy.h"
#include "platform/pc/front_end.h"

namespace frontend {

class SoundOutput;

class Recorder : public pc::FrontEnd {
 public:
    // The outputs; empty names are not made. rate 0 keeps the chip's.
    bool Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
               std::string* error);
    // Every displayed frame whose picture changed, as DIR/frame-NNNNNN.png
    // (the frame's number since power-on).
    bool RecordFrames(const std::string& framesDir, std::string* error);
    // At the end of the run, one line on standard error on the application
    // file: where it was written, or why not (frontends/file_report.h).
    void ReportFile(bool on) { reportFile_ = on; }
    // After the run: completes the outputs and gives the process's exit
    // status (the program's return code).
    int Finish(const pc::ProgramEnd& end);

    void FrameStart(const pc::FrameInfo& frame) override;
    bool WantsSound() const override { return sound_ != nullptr; }
    void Sound(const int16_t* samples, size_t count) override;
    void FmWritten(const pc::FmWrite& write) override;
    void KeyboardService(uint32_t number) override;
    void ConsoleOutput(const uint8_t* text, size_t count) override;

 private:
    std::string screensDir_;
    std::string framesDir_;
    FILE* fmLog_ = nullptr;
    SoundOutput* sound_ = nullptr;
    PictureCopy frame_;  // the frames as --frames draws them
    bool reportFile_ = false;
};

}  // namespace frontend
