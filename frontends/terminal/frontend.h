// The terminal front end: the emulated PC's picture in the terminal that
// started the program, keys from it, sound through the audio device as in
// the window, paced to the wall clock. Used where there is no display, or
// by choice (vrkapp --terminal). The terminal is taken as its terminfo
// entry and the locale describe it (codes.h, charset.h); the picture goes
// out without waiting for it (link.h), the size is looked at every frame,
// and a stop (SIGTSTP) gives the terminal back until the process goes on.
#pragma once

#include <cstdint>
#include <string>

#include "frontends/pacer.h"
#include "frontends/terminal/charset.h"
#include "frontends/terminal/codes.h"
#include "frontends/terminal/keys.h"
#include "frontends/terminal/link.h"
#include "frontends/terminal/picture.h"
#include "platform/pc/front_end.h"

namespace frontend {
class SoundOutput;
}

namespace term {

class TerminalFrontEnd : public pc::FrontEnd {
 public:
    TerminalFrontEnd();
    // Takes over the terminal (raw keys, alternate screen) and becomes the
    // PC's front end; false with a reason where standard input and output
    // are not a terminal, or the terminal cannot place its cursor (TERM=dumb).
    // Called after MachineReset, before the program runs. The terminal is
    // restored however the process ends.
    bool Open(std::string* error);

    // Keys as they come until the wall clock reaches at, then the sound.
    void RealTimeSlice(pc::Picos at) override;
    // Keys that are there already.
    void Idle(pc::Picos now, pc::Picos until) override;
    // The picture, when it changed and the frame rate allows.
    void FrameStart(const pc::FrameInfo& frame) override;
    bool WantsSound() const override { return sound_ != nullptr; }
    void Sound(const int16_t* samples, size_t count) override;
    // Kept until the terminal is restored, then printed below the picture,
    // as DOS leaves its console output after the program's screen.
    void ConsoleOutput(const uint8_t* text, size_t count) override;

    // After the run: the sound finished, the terminal restored, then the
    // console's text and the line on the application file; gives the
    // process's exit status.
    int Finish(const pc::ProgramEnd& end);

 private:
    void ReadKeys(int64_t timeoutNs);
    void ReadPage(const pc::FrameInfo& frame, TextPage* page) const;
    void Pump();
    // A stop request, a continuation, a new size.
    void WatchTerminal();
    // What must still go to the terminal, and the answer to the last
    // status request, waiting up to waitNs.
    void Settle(uint64_t waitNs);
    static void OnStatus(void* self);

    Codes codes_;
    Charset charset_;
    Picture picture_{codes_, charset_};
    Link link_{&picture_, false};
    KeyDecoder keys_;
    FrameLimiter limiter_;
    frontend::Pacer pacer_;
    frontend::SoundOutput* sound_ = nullptr;
    uint64_t lastInputNs_ = 0;
    int columns_ = 0, rows_ = 0;  // the terminal's size at the last look
    bool stopped_ = false;        // a break: the picture is no longer needed
    std::string console_;         // the console's text, until the terminal is restored
    TextPage page_;
};

}  // namespace term
