// The timer hook: PlayerTick on every system timer tick, then the tick goes
// on to the handler that was installed before.
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/vectors.h"
#include "player/player_internal.h"

FarPointer savedTimerVector = kSavedTimerVectorAtLoad;

void InstallTimerHook() {
    InterruptsOff();
    savedTimerVector = ReadInterruptVector(kTimerVector);
    WriteInterruptVector(kTimerVector, InterruptEntryAddress(TimerInterruptHandler));
    InterruptsOn();
}

// Entered with interrupts disabled, and they stay so: the tick runs whole
// and is never re-entered. The saved handler acknowledges the interrupt
// and returns from it.
void TimerInterruptHandler() {
    PlayerTick();
    ChainToInterrupt(&savedTimerVector);
}

void RemoveTimerHook() {
    InterruptsOff();
    WriteInterruptVector(kTimerVector, savedTimerVector);
    ResetTimerRate();
    InterruptsOn();
}

// Channel 0, low then high byte, mode 3, binary; reload 0 counts as 65,536.
void ResetTimerRate() {
    PortWrite(kPitCommandPort, kPitTimerCommand);
    PortWrite(kPitChannel0Port, 0x00);
    PortWrite(kPitChannel0Port, 0x00);
}
