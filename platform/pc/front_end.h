// The boundary between the emulated PC and the host program that shows it
// (a window, a terminal, a browser page, a headless recorder).
//
// The PC never looks at the wall clock and never sleeps: its clock is
// virtual. Where real time matters it calls the front end, and the front end
// does the host's part there. All calls come on the PC's own thread, from
// inside a platform operation; a hook may use the PC's inspection functions
// (RenderPicture, FlushSound, ...) and feed it (KeyboardPush, RequestBreak,
// SetRealTime), but must not reset it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/machine.h"

namespace pc {

// How often, in virtual time, a PC running in real time calls
// FrontEnd::RealTimeSlice, unless its front end asks otherwise
// (FrontEnd::RealTimeSliceLength).
constexpr Picos kRealTimeSlice = 8 * kPicosPerMs;

class FrontEnd {
 public:
    virtual ~FrontEnd() = default;

    // The PC calls this when its virtual clock reaches a real-time slice:
    // every RealTimeSliceLength() while it runs in real time (MachineOptions::
    // realTime, SetRealTime), never otherwise. at is the slice's virtual
    // time. The front end's responsibility: take the host's events (keys as
    // KeyboardPush, a close or Ctrl-C as RequestBreak), show the picture if
    // it changed, pass on the sound (FlushSound), and pace: return no
    // earlier than the wall clock's own moment for at, sleeping until then
    // (a browser build yields there, as with emscripten_sleep). A front end
    // that falls far behind gives up the lost time rather than racing.
    virtual void RealTimeSlice(Picos at) { (void)at; }

    // The virtual time from one real-time slice to the next, asked at each
    // slice. Between two slices the PC runs ahead of the wall clock by up to
    // this much: a key takes effect up to a slice after it came, and the
    // sound of a slice can be handed on before it is due. Longer slices
    // wake the host less often.
    virtual Picos RealTimeSliceLength() const { return kRealTimeSlice; }

    // The PC calls this when the CPU idles waiting for a key: the keyboard
    // service found the type-ahead buffer empty and will let the virtual
    // clock run from now to until before it looks again (real-time slices
    // fall in between as usual). The front end's responsibility: none is
    // required; one whose host input only comes when asked for (a terminal
    // reading its input) looks for keys here.
    virtual void Idle(Picos now, Picos until) {
        (void)now;
        (void)until;
    }

    // The PC calls this when the adapter begins a displayed frame (line 0),
    // in virtual time, with what it latched for the frame. The front end's
    // responsibility: nothing that takes long; a recorder may take the
    // picture here (RenderPicture, VgaTakeDirty).
    virtual void FrameStart(const FrameInfo& frame) { (void)frame; }

    // Whether the front end wants the sound. While it does not (and no sound
    // sink is set), the FM chip runs on without working out its output.
    virtual bool WantsSound() const { return false; }

    // The PC calls this with the next count mono 16-bit samples at the
    // chip's rate (kChipClockHz / kChipSampleDivider), the PC speaker mixed
    // in, as its clock passes them or at FlushSound. The front end's
    // responsibility: take them at once (queue them for the audio device, or
    // write them); samples is valid only during the call.
    virtual void Sound(const int16_t* samples, size_t count) {
        (void)samples;
        (void)count;
    }

    // The PC calls this when the program terminates (DOS function 4Ch) with
    // its return code, before the process exits with that code. The front
    // end's responsibility: finish its outputs (recordings, the window, the
    // audio device); the process exits with code once it returns.
    virtual void Terminate(uint8_t code) { (void)code; }
};

// The front end the PC calls; null for none. It is no part of the PC and
// stays across MachineReset.
void SetFrontEnd(FrontEnd* frontEnd);

}  // namespace pc
