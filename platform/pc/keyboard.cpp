// The keyboard as the BIOS keeps it: a type-ahead buffer of keystrokes
// (character code and scan code), fed from the queue of the host's keys at
// the moments the keyboard's interrupt could come, or a script of DOS-level
// key bytes in headless runs.

#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/devices.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace pc {
namespace {

Keyboard& keyboard = machine.keyboard;

// How often a key wait in real time looks for a key.
constexpr Picos kPollInterval = 10 * kPicosPerMs;

bool BufferFull() { return (keyboard.tail + 1) % kKeyBufferWords == keyboard.head; }

// The keyboard's interrupt request: keys waiting, and room for them.
void RequestInterrupt() {
    if (keyboard.queued != 0 && !BufferFull()) machine.pic.irr |= kIrq1Mask;
}

}  // namespace

bool KeyboardPush(Keystroke key) { return KeyboardPushMany(&key, 1); }

bool KeyboardPushMany(const Keystroke* keys, size_t count) {
    size_t room = kKeyQueueCapacity - keyboard.queued;
    size_t taken = count < room ? count : room;
    for (size_t i = 0; i < taken; ++i)
        keyboard.queue[(keyboard.queueHead + keyboard.queued + i) % kKeyQueueCapacity] = keys[i];
    keyboard.queued += taken;
    keyboard.dropped += count - taken;
    RequestInterrupt();
    return taken == count;
}

size_t KeyboardQueued() { return keyboard.queued; }

uint64_t KeyboardDropped() { return keyboard.dropped; }

void KeyboardInterrupt() {
    if (!machine.cpu.interruptFlag || (machine.pic.imr & kIrq1Mask)) return;
    while (keyboard.queued != 0 && !BufferFull()) {
        keyboard.buffer[keyboard.tail] = keyboard.queue[keyboard.queueHead];
        keyboard.tail = (keyboard.tail + 1) % kKeyBufferWords;
        keyboard.queueHead = (keyboard.queueHead + 1) % kKeyQueueCapacity;
        --keyboard.queued;
    }
    machine.pic.irr &= static_cast<uint8_t>(~kIrq1Mask);
}

void KeyboardLoadScript(const uint8_t* bytes, size_t count) {
    keyboard.scripted = true;
    keyboard.script.assign(bytes, bytes + count);
    keyboard.scriptPosition = 0;
}

bool KeyboardWait(Keystroke* key) {
    // The BIOS waits for a key with interrupts enabled.
    bool wasEnabled = InterruptsEnabled();
    if (!wasEnabled) InterruptsOn();
    bool got = false;
    for (;;) {
        if (BreakRequested()) break;
        if (machine.pic.irr & kIrq1Mask) KeyboardInterrupt();
        if (keyboard.head != keyboard.tail) {
            *key = keyboard.buffer[keyboard.head];
            keyboard.head = (keyboard.head + 1) % kKeyBufferWords;
            RequestInterrupt();  // room for the next waiting key
            got = true;
            break;
        }
        if (keyboard.scripted) {
            if (keyboard.scriptPosition >= keyboard.script.size()) break;
            IdleUntil(Now() + MachineOptionsKeyDelay());
            uint8_t first = keyboard.script[keyboard.scriptPosition++];
            if (first == 0 && keyboard.scriptPosition < keyboard.script.size()) {
                *key = Keystroke{0, keyboard.script[keyboard.scriptPosition++]};
            } else {
                *key = Keystroke{first, 0};
            }
            got = true;
            break;
        }
        if (!RealTime()) break;  // nothing can ever arrive
        // Keys arrive at real-time slices: the wait looks again right after
        // the next one, as the BIOS sees a key at its interrupt.
        Picos until = Now() + kPollInterval;
        const Picos slice = NextRealTimeSlice();
        if (slice > Now() && slice < until) until = slice;
        if (attached.frontEnd) attached.frontEnd->Idle(Now(), until);
        IdleUntil(until);
    }
    if (!wasEnabled) InterruptsOff();
    return got;
}

void NotifyKeyboardService() {
    uint32_t number = keyboard.serviceCalls++;
    if (attached.frontEnd) attached.frontEnd->KeyboardService(number);
}

}  // namespace pc
