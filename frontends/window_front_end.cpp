#include "frontends/window_front_end.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/console_text.h"
#include "frontends/file_report.h"
#include "frontends/sound_output.h"
#include "frontends/window.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

// A window run wakes the host once a slice (and for each changed frame):
// 20 ms keeps a key's effect within a frame and a half of the adapter's
// 70 Hz, and the host idle.
constexpr pc::Picos kWindowSlice = 20 * pc::kPicosPerMs;

}  // namespace

bool WindowFrontEnd::Start() {
    sound_ = SoundOutput::ToSpeakers();
    return !sound_->Silent();
}

pc::Picos WindowFrontEnd::RealTimeSliceLength() const { return kWindowSlice; }

// The sound made so far, up to the slice to come, on to the audio device.
void WindowFrontEnd::HandOnSound() {
    pc::FlushSound();
    if (sound_) sound_->Flush();
}

// The sound of the slice to come is handed on first, then the window
// sleeps until the slice's moment, taking keys in as they come.
// The sound of the slice to come is handed on first, then the window does
// what takes it a while (the device has a slice more than its margin ahead
// of it now), then sleeps until the slice's moment, taking keys in as they
// come.
void WindowFrontEnd::RealTimeSlice(pc::Picos at) {
    HandOnSound();
    WindowPrepare();
    WindowWaitUntil(pacer_.Due(at));
}

void WindowFrontEnd::FrameStart(const pc::FrameInfo& frame) {
    // A changed picture is shown at its frame's own moment, each frame once:
    // the scroll and the fade move at the adapter's 70 Hz. The host wakes
    // for it anyway, so it does a slice's work there and the next slice
    // comes a whole slice later. (A window waiting to be set up anew shows
    // nothing until a slice has done that.)
    if (WindowWantsPresent()) {
        HandOnSound();
        WindowWaitUntil(pacer_.Due(pc::Now()));
        WindowPresent(frame.number);
        // The first picture takes long to show (all of it, and the
        // display's own set-up): the two clocks meet after it, so that the
        // run does not start late.
        if (!presented_) {
            presented_ = true;
            pacer_.Restart();
        }
        pc::SetRealTime(true);
    }
}

// Live sound without an audio device wants no samples: the chip then runs
// on without working out its output.
bool WindowFrontEnd::WantsSound() const { return sound_ != nullptr && !sound_->Silent(); }

void WindowFrontEnd::Sound(const int16_t* samples, size_t count) { sound_->Push(samples, count); }

void WindowFrontEnd::ConsoleOutput(const uint8_t* text, size_t count) { WriteConsoleText(text, count); }

int WindowFrontEnd::Finish(const pc::ProgramEnd& end) {
    pc::FlushSound();
    if (sound_) {
        std::string error;
        if (!sound_->Finish(&error)) {
            std::fprintf(stderr, "vrkapp: %s\n", error.c_str());
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    WindowClose();
    if (!end.fault) std::fprintf(stderr, "%s\n", FileReportLine(pc::LastFileReport()).c_str());
    return EndOfRun(end);
}

}  // namespace frontend
