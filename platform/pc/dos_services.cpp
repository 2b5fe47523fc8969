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

namespace host {
namespace {

Dos& dos = pc.dos;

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

}  // namespace host

uint8_t DosReadKey() {
    host::NotifyKeyboardService();
    host::Spend(host::kServiceCost);
    if (host::dos.scanPending) {
        host::dos.scanPending = false;
        return host::dos.pendingScan;
    }
    host::Keystroke key{};
    if (!host::KeyboardWait(&key)) host::RunBreakHandler();
    if (key.ascii == 0) {
        host::dos.scanPending = true;
        host::dos.pendingScan = key.scan;
    }
    return key.ascii;
}

void DosPrintString(const char* text) {
    std::string console;
    for (const char* p = text; *p != '$'; ++p) {
        uint8_t ch = static_cast<uint8_t>(*p);
        host::BiosTeletype(ch);
        if (ch == 0x0D) continue;  // the host's console ends lines with LF alone
        host::AppendUtf8(console, ch);
    }
    std::fwrite(console.data(), 1, console.size(), stdout);
    std::fflush(stdout);
    host::Spend(host::kServiceCost);
}

void DosTerminate(uint8_t returnCode) {
    if (host::attached.terminate) host::attached.terminate(host::attached.terminateContext, returnCode);
    if (host::attached.frontEnd) host::attached.frontEnd->Terminate(returnCode);
    std::fflush(stdout);
    std::exit(returnCode);
}

void DosSetBreakHandler(void (*handler)()) {
    host::dos.breakHandler = handler;
    host::Spend(host::kServiceCost);
}
