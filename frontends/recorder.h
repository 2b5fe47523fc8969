// The front end of a vrkapp run, headless or in a window: what a run leaves
// behind besides the program's own effects (screen dumps at each keyboard
// service call, the FM register log, every changed frame, a sound
// recording), or the window and the live sound of a window run, paced to
// the wall clock. Finished when the program terminates.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/pacer.h"
#include "platform/pc/front_end.h"

namespace frontend {

class Recorder : public pc::FrontEnd {
 public:
    // Headless outputs; empty names are not made. rate 0 keeps the chip's.
    bool Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
               std::string* error);
    // Every displayed frame whose picture changed, as DIR/frame-NNNNNN.png
    // (the frame's number since power-on).
    bool RecordFrames(const std::string& framesDir, std::string* error);
    // The window (already open) and live sound for a window run. False when
    // there is no audio device and the run is silent.
    bool StartLive();
    // At the end of the run, one line on standard error on the application
    // file: where it was written, or why not (frontends/file_report.h).
    void ReportFile(bool on);
    // Hooks the outputs to the machine (after MachineReset).
    void Attach();

    void RealTimeSlice(pc::Picos at) override;
    pc::Picos RealTimeSliceLength() const override;
    void FrameStart(const pc::FrameInfo& frame) override;
    bool WantsSound() const override;
    void Sound(const int16_t* samples, size_t count) override;
    void Terminate(uint8_t code) override;

 private:
    Pacer pacer_;
};

}  // namespace frontend
