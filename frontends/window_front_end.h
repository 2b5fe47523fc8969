// The front end of a window run: the window (frontends/window.h) shows the
// picture and takes the keys, the sound goes to the audio device, and the
// virtual clock follows the wall clock in 20 ms slices.
#pragma once

#include <cstdint>

#include "frontends/pacer.h"
#include "platform/pc/front_end.h"

namespace frontend {

class SoundOutput;

class WindowFrontEnd : public pc::FrontEnd {
 public:
    // Live sound for the window (already open, WindowOpen). False when
    // there is no audio device and the run is silent.
    bool Start();
    // After the run: the sound finished, the window closed, the line on the
    // application file on standard error; gives the process's exit status.
    int Finish(const pc::ProgramEnd& end);

    void RealTimeSlice(pc::Picos at) override;
    pc::Picos RealTimeSliceLength() const override;
    void FrameStart(const pc::FrameInfo& frame) override;
    bool WantsSound() const override;
    void Sound(const int16_t* samples, size_t count) override;
    void ConsoleOutput(const uint8_t* text, size_t count) override;

 private:
    void HandOnSound();

    Pacer pacer_;
    bool presented_ = false;  // the window showed its first picture
    SoundOutput* sound_ = nullptr;
};

}  // namespace frontend
