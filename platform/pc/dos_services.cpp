// DOS (INT 21h) services of the emulated PC: key input without echo, the
// "$"-terminated print, program termination and the break handler. The line
// input and the file calls have units of their own. The console's text and
// the program's end go to the front end (front_end.h, Run), never to the
// host's own streams.

#include <cstddef>

#include "platform/dos.h"
#include "platform/pc/devices.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace pc {
namespace {

Dos& dos = machine.dos;

}  // namespace

void RunBreakHandler() {
    if (dos.breakHandler && !dos.inBreakHandler) {
        dos.inBreakHandler = true;
        dos.breakHandler();
    }
    DosTerminate(0);
}

}  // namespace pc

uint8_t DosReadKey() {
    pc::NotifyKeyboardService();
    pc::Spend(pc::kServiceCost);
    if (pc::dos.scanPending) {
        pc::dos.scanPending = false;
        return pc::dos.pendingScan;
    }
    pc::Keystroke key{};
    if (!pc::KeyboardWait(&key)) pc::RunBreakHandler();
    if (key.ascii == 0) {
        pc::dos.scanPending = true;
        pc::dos.pendingScan = key.scan;
    }
    return key.ascii;
}

void DosPrintString(const char* text) {
    size_t length = 0;
    for (const char* p = text; *p != '$'; ++p, ++length) pc::BiosTeletype(static_cast<uint8_t>(*p));
    if (pc::attached.frontEnd)
        pc::attached.frontEnd->ConsoleOutput(reinterpret_cast<const uint8_t*>(text), length);
    pc::Spend(pc::kServiceCost);
}

void DosTerminate(uint8_t returnCode) {
    pc::ProgramEnd end;
    end.code = returnCode;
    pc::EndProgram(end);
}

void DosSetBreakHandler(void (*handler)()) {
    pc::dos.breakHandler = handler;
    pc::Spend(pc::kServiceCost);
}
