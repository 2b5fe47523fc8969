// The boundary between the emulated PC and the host program that shows it
// (a window, a terminal, a browser page, a headless recorder; a host tool or
// a test that watches what the PC does). It is the only way out of the PC:
// the PC calls its one front end at the moments below, and never writes to a
// host stream, looks at the wall clock, sleeps or ends the process itself.
//
// All calls come on the PC's own thread, from inside a platform operation;
// a hook may use the PC's inspection functions (RenderPicture, FlushSound,
// ...) and feed it (KeyboardPush, RequestBreak, SetRealTime), but must not
// reset it. Every hook has a default that does nothing, so a front end
// overrides only what it needs.
//
//   hook                  called by                 when
//   RealTimeSlice         the scheduler             each slice of virtual time, in real time only
//   Idle                  the keyboard services     a key wait finds no key (real time only)
//   FrameStart            the adapter               a displayed frame begins (line 0)
//   Sound                 the FM device             the clock passes samples, and at FlushSound
//   FmWritten             the FM device             the program wrote a chip register
//   PortAccessed          the port decoder          every port access (WantsPortAccesses)
//   KeyboardService       DOS functions 08h, 0Ah    a keyboard service call begins
//   ConsoleOutput         DOS function 09h          the program printed to the console
//
// The program's end is no hook: Run (machine.h) returns it.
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

    // --- Real time ----------------------------------------------------------

    // The PC calls this when its virtual clock reaches a real-time slice:
    // every RealTimeSliceLength() while it runs in real time (MachineOptions::
    // realTime, SetRealTime), never otherwise. at is the slice's virtual
    // time. The front end's responsibility: take the host's events (keys as
    // KeyboardPush, a paste as KeyboardPushMany, a close or Ctrl-C as
    // RequestBreak), show the picture if it changed, pass on the sound
    // (FlushSound), and pace: return no earlier than the wall clock's own
    // moment for at, sleeping until then (a browser build yields there, as
    // with emscripten_sleep). A front end that falls far behind gives up the
    // lost time rather than racing.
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

    // --- Picture --------------------------------------------------------------

    // The PC calls this when the adapter begins a displayed frame (line 0),
    // in virtual time, with what it latched for the frame. The front end's
    // responsibility: nothing that takes long; a recorder may take the
    // picture here (RenderPictureLines, ChangedPictureLines).
    virtual void FrameStart(const FrameInfo& frame) { (void)frame; }

    // --- Sound ------------------------------------------------------------------

    // Whether the front end wants the sound, asked each time the sound is
    // brought up to the clock. While it does not, the FM chip runs on
    // without working out its output (its timers and status still count).
    virtual bool WantsSound() const { return false; }

    // The PC calls this with the next count mono 16-bit samples at the
    // chip's rate (kChipClockHz / kChipSampleDivider), the PC speaker mixed
    // in, as its clock passes them or at FlushSound, while WantsSound(). The
    // front end's responsibility: take them at once (queue them for the
    // audio device, or write them); samples is valid only during the call.
    virtual void Sound(const int16_t* samples, size_t count) {
        (void)samples;
        (void)count;
    }

    // The PC calls this after the program wrote write.value into chip
    // register write.reg, stamped with the virtual time and the timer ticks
    // taken. The front end's responsibility: nothing that takes long (a log
    // line, a record for a test).
    virtual void FmWritten(const FmWrite& write) { (void)write; }

    // --- The bus ----------------------------------------------------------------

    // Whether the front end is told of every port access (PortAccessed).
    // Asked once, by SetFrontEnd: a front end that says no costs the port
    // decoder nothing. While it does, a program polling input status 1 makes
    // each of its reads one by one; otherwise the clock moves over the reads
    // that see nothing new at once (StatusReadsPassed), with the same timing.
    virtual bool WantsPortAccesses() const { return false; }

    // The PC calls this at every port access of the program, in order, a
    // read with the value it returned (for tests of what a routine does on
    // the bus).
    virtual void PortAccessed(const PortAccess& access) { (void)access; }

    // --- DOS --------------------------------------------------------------------

    // The PC calls this when the program enters a keyboard service (DOS
    // function 08h or 0Ah), before anything is read; number counts the
    // calls from 0 since the machine's reset. The front end's
    // responsibility: none required; a recorder takes the screen here
    // (--screens), a page shows the picture the program waits on.
    virtual void KeyboardService(uint32_t number) { (void)number; }

    // The PC calls this when the program prints to the DOS console
    // (function 09h), with the text as written: code page 437 bytes, lines
    // ended by CR LF, without the closing "$". The characters are on the
    // adapter's screen already. The front end's responsibility: show them
    // its own way (standard output, after the terminal is restored, under
    // the page's picture); text is valid only during the call.
    virtual void ConsoleOutput(const uint8_t* text, size_t count) {
        (void)text;
        (void)count;
    }
};

// The front end the PC calls; null for none. It is no part of the PC and
// stays across MachineReset.
void SetFrontEnd(FrontEnd* frontEnd);

}  // namespace pc
