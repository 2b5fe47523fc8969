// OPL2 register access and silencing: the player's only contact with the
// sound chip.
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "player/player_internal.h"

uint16_t fmBasePort = kFmBasePortAtLoad;

void FmWrite(uint8_t reg, uint8_t value) {
    PortWrite(fmBasePort, reg);
    // The chip needs time between accesses; the reads of the index port are
    // the only wait, their values are not looked at.
    for (uint8_t i = 0; i < 6; ++i) PortRead(fmBasePort);
    PortWrite((uint16_t)(fmBasePort + 1), value);
    for (uint8_t i = 0; i < 22; ++i) PortRead(fmBasePort);
}

void PlayerSilence() {
    for (uint16_t reg = kFmOperatorFlags; reg <= kFmLastRegister; ++reg) FmWrite((uint8_t)reg, 0);
}
