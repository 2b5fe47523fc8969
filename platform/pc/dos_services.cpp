// DOS (INT 21h) services of the emulated PC: key input without echo, the
// "$"-terminated print, program termination and the break handler. The line
// input and the file calls have units of their own.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "platform/pc/cp437.h"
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

void SetTerminateHook(TerminateHook hook, void* context) {
    attached.terminate = hook;
    attached.terminateContext = context;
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
    std::string console;
    for (const char* p = text; *p != '$'; ++p) {
        uint8_t ch = static_cast<uint8_t>(*p);
        pc::BiosTeletype(ch);
        if (ch == 0x0D) continue;  // the host's console ends lines with LF alone
        pc::AppendUtf8(console, ch);
    }
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);
    pc::Spend(pc::kServiceCost);
}

void DosTerminate(uint8_t returnCode) {
    if (pc::attached.terminate) pc::attached.terminate(pc::attached.terminateContext, returnCode);
    if (pc::attached.frontEnd) pc::attached.frontEnd->Terminate(returnCode);
    std::fflush(stdout);
    std::exit(returnCode);
}

void DosSetBreakHandler(void (*handler)()) {
    pc::dos.breakHandler = handler;
    pc::Spend(pc::kServiceCost);
}
