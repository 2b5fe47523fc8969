#include "frontends/terminal/codes.h"

#include <unistd.h>

#include <cstring>

// The terminfo library's calls, declared here: its header's own names
// (struct term, and macros for every capability) clash with this code's.
extern "C" {
int setupterm(const char* name, int fd, int* error);
char* tigetstr(const char* name);
int tigetnum(const char* name);
int tigetflag(const char* name);
char* tiparm(const char* format, ...);
void* set_curterm(void* terminal);
int del_curterm(void* terminal);
}

namespace term {
namespace {

// A capability's string without the padding delays of slow terminals
// ($<5>): the front end never waits by sending padding.
std::string Capability(const char* name) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return std::string();
    std::string out;
    for (const char* p = value; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

int Number(const char* name) { return tigetnum(name); }
bool Flag(const char* name) { return tigetflag(name) > 0; }

bool Load(const char* name) {
    int error = 0;
    return setupterm(name, STDOUT_FILENO, &error) == 0;
}

// ANSI terminals (their cursor addressing a control sequence) ignore the
// private modes they do not know.
bool SpeaksAnsi(const std::string& cup) { return cup.compare(0, 2, "\x1b[") == 0; }

}  // namespace

bool CodesFor(const char* termName, const char* colorterm, Codes* codes, std::string* error) {
    *codes = Codes();
    const char* name = termName && *termName ? termName : "xterm";
    if (!Load(name)) {
        name = "xterm";
        if (!Load(name)) {
            *error = std::string("the terminal type ") + (termName && *termName ? termName : "(none)") +
                     " is not in the terminfo database, nor is xterm";
            return false;
        }
    }
    codes->name = name;
    codes->cup = Capability("cup");
    codes->clear = Capability("clear");
    codes->sgr0 = Capability("sgr0");
    codes->setaf = Capability("setaf");
    codes->setab = Capability("setab");
    codes->bold = Capability("bold");
    codes->reverse = Capability("rev");
    codes->hideCursor = Capability("civis");
    codes->showCursor = Capability("cnorm");
    codes->cursorShape = Capability("Ss");
    codes->resetCursorShape = Capability("Se");
    if (codes->cursorShape.empty()) {
        std::string veryVisible = Capability("cvvis");
        // Only where the very visible cursor is another shape, as on the
        // Linux console; xterm's makes the cursor blink.
        if (veryVisible.find("?8c") != std::string::npos) codes->blockCursor = veryVisible;
    }
    codes->scrollRegion = Capability("csr");
    codes->clearToEnd = Capability("el");
    codes->backgroundErase = Flag("bce");
    codes->enterScreen = Capability("smcup");
    codes->leaveScreen = Capability("rmcup");
    codes->keypadOn = Capability("smkx");
    codes->keypadOff = Capability("rmkx");
    if (Flag("am")) {
        codes->wrapOff = Capability("rmam");
        codes->wrapOn = Capability("smam");
    }
    codes->lineDrawingOn = Capability("smacs");
    codes->lineDrawingOff = Capability("rmacs");
    if (!codes->lineDrawingOn.empty() && !codes->lineDrawingOff.empty()) {
        codes->lineDrawingEnable = Capability("enacs");
        std::string pairs = Capability("acsc");
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            unsigned char letter = static_cast<unsigned char>(pairs[i]);
            unsigned char shown = static_cast<unsigned char>(pairs[i + 1]);
            // A character the terminal shows as itself, in the 7-bit range.
            if (letter < 128 && shown >= 0x20 && shown < 0x7F)
                codes->lineDrawing[letter] = static_cast<char>(shown);
        }
    }
    codes->pasteOn = Capability("BE");
    codes->pasteOff = Capability("BD");
    if (codes->pasteOn.empty() && SpeaksAnsi(codes->cup)) {
        codes->pasteOn = "\x1b[?2004h";
        codes->pasteOff = "\x1b[?2004l";
    }
    // The cursor position request (u7) is a device status report; a
    // terminal that answers one answers the plain status request too.
    codes->answersStatus = Capability("u7") == "\x1b[6n";
    int colours = Number("colors");
    if (codes->setaf.empty() || codes->setab.empty()) colours = 0;
    codes->colours = colours >= 256  ? ColourMode::k256
                     : colours >= 16 ? ColourMode::k16
                     : colours >= 8  ? ColourMode::k8
                                     : ColourMode::kNone;
    if (codes->colours != ColourMode::kNone && colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        codes->colours = ColourMode::kTrue;
    del_curterm(set_curterm(nullptr));
    return true;
}

void AppendParam(std::string* out, const std::string& capability, int first, int second) {
    if (capability.empty()) return;
    const char* text = tiparm(capability.c_str(), first, second);
    if (text) *out += text;
}

}  // namespace term
