// The run sequence: start-up, title, menu, form, file, fade, restore and
// farewell, shut-down. Nothing here looks at the result of any call.

#include "assets/assets.h"
#include "display/display.h"
#include "form/form.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/video_bios.h"
#include "player/player.h"
#include "shell/shell.h"

static const char SignatureLine[] = "  -Quillmark    [19]vRK[96]\r\n$";

enum {
    kTextMode = 3,
    kFontBlock = 0,
    kUserGlyphs = 255,
    kBytesPerGlyph = 16,
    kTitleCells = 2000,
    kFormCells = 3440
};

// Steps 16 to 21: restore the screen, say goodbye, stop the music, exit.
[[noreturn]] static void RestoreAndExit() {
    VideoSetMode(kTextMode);
    VideoLoadRomFont8x16(kFontBlock);
    DosPrintString(SignatureLine);
    RemoveTimerHook();
    PlayerSilence();
    DosTerminate(0);
}

// A break (Ctrl-C or Ctrl-Break at a keyboard service) ends the run the
// orderly way: the timer hook never outlives the program.
static void BreakToShutDown() { RestoreAndExit(); }

void RunProgram() {
    PlayerInit(ModuleImage);
    InstallTimerHook();
    DosSetBreakHandler(BreakToShutDown);
    VideoSetMode(kTextMode);
    VideoLoadUserFont(ScreenFont, kUserGlyphs, 0, kBytesPerGlyph, kFontBlock);
    VideoSetCursorShape(kHiddenCursorStart, kHiddenCursorEnd);
    ShowScreen(TitleScreen, kTitleCells);
    DosReadKey();
    ChoosePosition();
    ShowScreen(FormScreen, kFormCells);
    VideoSetCursorShape(kUnderlineCursorStart, kUnderlineCursorEnd);
    DrawPositionOverlay();
    ReadAnswers();
    CapturePalette();
    WriteApplicationFile();
    FadeToBlack();
    RestoreAndExit();
}
