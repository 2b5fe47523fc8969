#include "frontends/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#if VRK_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frontends/host_keys.h"
#include "frontends/picture_copy.h"
#include "frontends/picture_scaler.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"

namespace frontend {
namespace {

// The window shows the adapter's picture in its own pixels: the adapter
// draws the lines that changed into the window's copy of the picture, the
// scaler blows them up to the 4:3 area they are shown in, and only that
// band goes to the display. The host's
// display server does nothing else, so a software renderer costs no more
// than a GPU.
struct Window {
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;  // the window's pixels, as last set up
    int surfaceWidth = 0, surfaceHeight = 0;
    bool direct = false;           // the surface is 0xRRGGBB in 32 bits
    SDL_Rect area = {};            // where the picture goes in it
    PictureCopy picture;           // the adapter's picture
    std::vector<uint32_t> scaled;  // the area, where the surface is not direct
    PictureScaler scaler;
    bool everything = true;  // the whole surface is to be drawn and sent
    int topLine = 0;         // the page's scan line at the picture's top
    bool exposed = false;    // the display lost what was shown
    bool fullScreen = false;
    bool toggleWanted = false;  // Alt+Enter came; done at the next WindowPrepare
    SDL_Rect windowed = {};     // the window's place before full screen
    bool hidden = false;
    FILE* presentLog = nullptr;  // VRK_PRESENT_LOG: one line per presented frame
    void* x11Display = nullptr;  // the X connection, where the window is on X11
    int x11Socket = -1;
    bool lost = false;    // the display went away: nothing more is asked of it
    int quietSlices = 0;  // waits since SDL last took its events
};

Window win;

// Extended keys: DOS delivers 00h and then the scan code.
struct ExtendedKey {
    SDL_Keycode key;
    uint8_t scan;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {SDLK_UP, kScanUp},         {SDLK_DOWN, kScanDown},
    {SDLK_LEFT, kScanLeft},     {SDLK_RIGHT, kScanRight},
    {SDLK_HOME, kScanHome},     {SDLK_END, kScanEnd},
    {SDLK_PAGEUP, kScanPageUp}, {SDLK_PAGEDOWN, kScanPageDown},
    {SDLK_INSERT, kScanInsert}, {SDLK_DELETE, kScanDelete},
    {SDLK_F1, kScanF1},         {SDLK_F2, kScanF1 + 1},
    {SDLK_F3, kScanF1 + 2},     {SDLK_F4, kScanF1 + 3},
    {SDLK_F5, kScanF1 + 4},     {SDLK_F6, kScanF1 + 5},
    {SDLK_F7, kScanF1 + 6},     {SDLK_F8, kScanF1 + 7},
    {SDLK_F9, kScanF1 + 8},     {SDLK_F10, kScanF10},
};

// Keys that DOS delivers as one control character, with their scan codes.
struct ControlKey {
    SDL_Keycode key;
    uint8_t ascii;
    uint8_t scan;
};

constexpr ControlKey kControlKeys[] = {
    {SDLK_RETURN, kKeyEnter, kScanEnter},
    {SDLK_KP_ENTER, kKeyEnter, kScanEnter},
    {SDLK_BACKSPACE, kKeyBackspace, kScanBackspace},
    {SDLK_ESCAPE, kKeyEscape, kScanEscape},
    {SDLK_TAB, kKeyTab, kScanTab},
};

// Takes the window's surface as it is now; a new size starts the picture
// afresh. False when there is none to draw on.
bool TakeSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(win.window);
    if (!surface) return false;
    if (surface == win.surface && surface->w == win.surfaceWidth && surface->h == win.surfaceHeight)
        return true;
    win.surface = surface;
    win.surfaceWidth = surface->w;
    win.surfaceHeight = surface->h;
    const Uint32 format = surface->format->format;
    win.direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
    // The 720 x 400 picture fills the largest 4:3 area, centred, as on the
    // monitor; the rest is black.
    int width = surface->w, height = surface->w * 3 / 4;
    if (height > surface->h) {
        height = surface->h;
        width = surface->h * 4 / 3;
    }
    win.area = SDL_Rect{(surface->w - width) / 2, (surface->h - height) / 2, width, height};
    win.scaler.Resize(pc::kPictureWidth, pc::kPictureHeight, width, height);
    if (!win.direct) win.scaled.assign(static_cast<size_t>(width) * height, 0);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    win.picture.Invalidate();  // everything again
    win.everything = true;
    return true;
}

// Which adapter frame is on the screen, where the page stands and how its
// colours sum up: enough to follow the scroll and the fade frame by frame.
void LogPresent(uint64_t frame) {
    const pc::PictureTop top = pc::GetPictureTop();
    unsigned dacSum = 0;
    for (int i = 0; i < 256; ++i) {
        uint8_t r, g, b;
        pc::DacEntry(static_cast<uint8_t>(i), &r, &g, &b);
        dacSum += r + g + b;
    }
    std::fprintf(win.presentLog, "%llu %u %u %u\n", static_cast<unsigned long long>(frame), top.startAddress,
                 top.presetRowScan, dacSum);
}

}  // namespace

namespace {

// Whether the window's size has moved away from its pixels' since they
// were set up.
bool SizeChanged() {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(win.window, &width, &height);
    return width != win.surfaceWidth || height != win.surfaceHeight;
}

bool PreparePending() { return win.toggleWanted || (win.surface && SizeChanged()); }

}  // namespace

bool WindowWantsPresent() {
    return win.window && !win.hidden && !win.lost && !PreparePending() &&
           (win.picture.Stale() || win.exposed);
}

// Shows what changed in frame.
void WindowPresent(uint64_t frame) {
    if (!WindowWantsPresent() || !TakeSurface()) return;
    if (SDL_MUSTLOCK(win.surface) && SDL_LockSurface(win.surface) != 0) return;  // again next frame
    const bool everything = win.everything;
    win.everything = false;
    int first = 0, last = 0;
    win.picture.Update(&first, &last);
    if (first < last) {
        const pc::PictureTop top = pc::GetPictureTop();
        const int topLine =
            top.rowPitch ? top.startAddress / top.rowPitch * top.charHeight + top.presetRowScan : 0;
        const int moved = topLine - win.topLine;
        win.topLine = topLine;
        int firstRow = 0, lastRow = 0;
        if (win.direct) {
            uint32_t* pixels = static_cast<uint32_t*>(win.surface->pixels);
            const int pitch = win.surface->pitch / 4;
            win.scaler.Scale(win.picture.Pixels(), first, last, moved,
                             pixels + win.area.y * pitch + win.area.x, pitch, &firstRow, &lastRow);
        } else {
            win.scaler.Scale(win.picture.Pixels(), first, last, moved, win.scaled.data(), win.area.w,
                             &firstRow, &lastRow);
            uint8_t* pixels = static_cast<uint8_t*>(win.surface->pixels);
            SDL_ConvertPixels(win.area.w, lastRow - firstRow, SDL_PIXELFORMAT_RGB888,
                              win.scaled.data() + static_cast<size_t>(firstRow) * win.area.w, win.area.w * 4,
                              win.surface->format->format,
                              pixels + (win.area.y + firstRow) * win.surface->pitch +
                                  win.area.x * win.surface->format->BytesPerPixel,
                              win.surface->pitch);
        }
        first = firstRow;
        last = lastRow;
    }
    if (SDL_MUSTLOCK(win.surface)) SDL_UnlockSurface(win.surface);
    if (everything || win.exposed) {
        SDL_UpdateWindowSurface(win.window);
    } else if (first < last) {
        const SDL_Rect band{win.area.x, win.area.y + first, win.area.w, last - first};
        SDL_UpdateWindowSurfaceRects(win.window, &band, 1);
    }
    win.exposed = false;
    if (win.presentLog) LogPresent(frame);
}

namespace {

// Whether a window manager runs that can take the window full screen. On
// X11 one announces itself on the root window; elsewhere the system does it.
bool HasWindowManager() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win.window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
#if VRK_HAVE_X11
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return found;
#else
    return false;
#endif
}

// Full screen through the window manager where one runs. Without one
// nobody would answer that request and the window would keep its size
// while the picture took the screen's; instead the window itself is laid
// over the whole display, and put back where it was after.
void ToggleFullScreen() {
    win.fullScreen = !win.fullScreen;
    if (HasWindowManager()) {
        SDL_SetWindowFullscreen(win.window, win.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return;
    }
    if (win.fullScreen) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(win.window), &bounds) != 0) {
            win.fullScreen = false;
            return;
        }
        SDL_GetWindowPosition(win.window, &win.windowed.x, &win.windowed.y);
        SDL_GetWindowSize(win.window, &win.windowed.w, &win.windowed.h);
        SDL_SetWindowBordered(win.window, SDL_FALSE);
        SDL_SetWindowPosition(win.window, bounds.x, bounds.y);
        SDL_SetWindowSize(win.window, bounds.w, bounds.h);
    } else {
        SDL_SetWindowSize(win.window, win.windowed.w, win.windowed.h);
        SDL_SetWindowPosition(win.window, win.windowed.x, win.windowed.y);
        SDL_SetWindowBordered(win.window, SDL_TRUE);
    }
}

// Text from the clipboard or the selection, as SDL hands it over (its to
// free), typed in as the keys that type it.
void Paste(char* text) {
    if (!text) return;
    PasteText(text, std::strlen(text));
    SDL_free(text);
}

void OnKeyDown(const SDL_KeyboardEvent& event) {
    SDL_Keycode key = event.keysym.sym;
    Uint16 mod = event.keysym.mod;
    if ((mod & KMOD_ALT) && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
        win.toggleWanted = !win.toggleWanted;  // two before the next slice undo each other
        return;
    }
    if ((mod & KMOD_CTRL) && (key == SDLK_c || key == SDLK_PAUSE)) {
        pc::RequestBreak();  // Ctrl-C, Ctrl-Break
        return;
    }
    // Ctrl+Shift+V and Shift+Insert paste the clipboard.
    if (((mod & KMOD_CTRL) && (mod & KMOD_SHIFT) && key == SDLK_v) ||
        ((mod & KMOD_SHIFT) && !(mod & (KMOD_CTRL | KMOD_ALT)) && key == SDLK_INSERT)) {
        Paste(SDL_GetClipboardText());
        return;
    }
    pc::Keystroke keystroke;
    if (MapHostKey(key, mod, &keystroke)) TypeKey(keystroke);
}

void OnText(const char* utf8) {
    // Characters without a code page 437 form are dropped.
    for (uint32_t c : DecodeUtf8(utf8, std::strlen(utf8))) {
        pc::Keystroke key;
        if (TextKeystroke(c, &key)) TypeKey(key);
    }
}

}  // namespace

bool MapHostKey(int32_t key, uint16_t mod, pc::Keystroke* keystroke) {
    if (mod & KMOD_ALT) return false;
    if (mod & KMOD_CTRL) {
        if (key < SDLK_a || key > SDLK_z) return false;
        *keystroke = pc::Keystroke{static_cast<uint8_t>(key - SDLK_a + 1), 0};
        return true;
    }
    for (const ExtendedKey& k : kExtendedKeys) {
        if (k.key == key) {
            *keystroke = pc::Keystroke{0, k.scan};
            return true;
        }
    }
    for (const ControlKey& k : kControlKeys) {
        if (k.key == key) {
            *keystroke = pc::Keystroke{k.ascii, k.scan};
            return true;
        }
    }
    return false;  // characters arrive as text input
}

namespace {

#if VRK_HAVE_X11
// The display server went away (it was stopped, or the connection broke).
// Xlib calls these instead of ending the process: the run ends the orderly
// way, as after a break, and the window asks nothing more of the display.
int OnDisplayError(Display*) { return 0; }  // the report line says the rest

void OnDisplayLost(Display*, void*) {
    win.lost = true;
    pc::RequestBreak();
}
#endif

}  // namespace

bool WindowOpen(std::string* error) {
    // Without a Wayland session, asking its library would only print noise.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        *error = SDL_GetError();
        return false;
    }
    // Where no real display answers, SDL falls back to drivers that show
    // nothing; unless one was asked for by name, that is no display.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) &&
        !(wanted && SDL_strcasecmp(wanted, driver) == 0)) {
        *error = "no display found";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    // On X11 the window's own shared-memory pixels are the cheapest way
    // to the screen; a texture (SDL_FRAMEBUFFER_ACCELERATION=1) would run
    // every band through the OpenGL driver.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    win.window = SDL_CreateWindow("vRK application", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win.window || !SDL_GetWindowSurface(win.window)) {
        *error = SDL_GetError();
        WindowClose();
        return false;
    }
    if (const char* log = SDL_getenv("VRK_PRESENT_LOG")) {
        win.presentLog = std::fopen(log, "w");
        if (win.presentLog) std::setvbuf(win.presentLog, nullptr, _IOLBF, 0);
    }
#if VRK_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(win.window, &info) && info.subsystem == SDL_SYSWM_X11) {
        win.x11Display = info.info.x11.display;
        win.x11Socket = ConnectionNumber(info.info.x11.display);
        XSetIOErrorHandler(OnDisplayError);
        XSetIOErrorExitHandler(info.info.x11.display, OnDisplayLost, nullptr);
    }
#endif
    SDL_StartTextInput();
    return true;
}

namespace {

// SDL's event pump costs more than anything else in an idle slice, and on
// X11 it only has work when the display connection has sent something (or
// Xlib already holds it). So the window sleeps on that connection: it pumps
// when something comes, and otherwise only a few times a second for SDL's
// own periodic duties.
constexpr int kMostQuietSlices = 15;
// A connection that stays readable after a pump (which should not happen)
// wakes the wait no more often than this in one slice.
constexpr int kMostWakesPerWait = 8;

bool XlibHoldsEvents() {
#if VRK_HAVE_X11
    return win.x11Display && XEventsQueued(static_cast<Display*>(win.x11Display), QueuedAlready) > 0;
#else
    return false;
#endif
}

void TakeEvents() {
    SDL_Event event;
    SDL_PumpEvents();
    win.quietSlices = 0;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (event.type) {
            case SDL_QUIT: pc::RequestBreak(); break;
            case SDL_KEYDOWN: OnKeyDown(event.key); break;
            case SDL_TEXTINPUT: OnText(event.text.text); break;
            case SDL_MOUSEBUTTONDOWN:  // the middle button pastes the selection
                if (event.button.button == SDL_BUTTON_MIDDLE) Paste(SDL_GetPrimarySelectionText());
                break;
            case SDL_WINDOWEVENT:
                // A new size is seen at the next present; what was shown is
                // put back at once.
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) win.exposed = true;
                break;
            default: break;
        }
    }
}

// Sleeps until due on the X connection, taking host events in as they
// come; SDL's pump runs when something came, or now and then.
void WaitOnDisplay(std::chrono::steady_clock::time_point due) {
    bool took = false;
    if (XlibHoldsEvents()) {
        TakeEvents();
        took = true;
    }
    // At least one look at the connection, also when the moment has passed.
    for (int wakes = 0;;) {
        const auto left =
            std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd socket{win.x11Socket, POLLIN, 0};
        const int ready = ppoll(&socket, 1, &timeout, nullptr);
        if (ready == 0) break;                      // the moment has come, and nothing meanwhile
        if (ready < 0 && errno == EINTR) continue;  // a signal: its break is seen below
        if (ready > 0) {                            // host events: keys take effect from the slice's moment
            TakeEvents();
            took = true;
            if (win.lost) return;
        }
        if (ready < 0 || ++wakes == kMostWakesPerWait) {
            std::this_thread::sleep_until(due);
            break;
        }
    }
    if (!took && (XlibHoldsEvents() || ++win.quietSlices > kMostQuietSlices)) TakeEvents();
}

}  // namespace

void WindowWaitUntil(std::chrono::steady_clock::time_point due) {
    if (win.lost) {
        // Nobody is watching any more: no wait.
    } else if (win.x11Display) {
        WaitOnDisplay(due);
    } else {
        std::this_thread::sleep_until(due);
        TakeEvents();
    }
    if (pc::BreakRequested() && !win.hidden) WindowHide();
}

// One of the two at a time: each costs up to a slice's lead.
void WindowPrepare() {
    if (!win.window || win.hidden || win.lost) return;
    if (win.toggleWanted) {
        win.toggleWanted = false;
        ToggleFullScreen();
    } else if (win.surface && SizeChanged()) {
        TakeSurface();
    }
}

void WindowHide() {
    win.hidden = true;
    if (win.window && !win.lost) SDL_HideWindow(win.window);
    // The rest of the run goes as fast as it can: nobody is watching.
    pc::SetRealTime(false);
}

void WindowClose() {
    if (win.presentLog) std::fclose(win.presentLog);
    // A display that went away takes its window with it; what SDL holds of
    // them is left to the process's end.
    const bool lost = win.lost;
    if (win.window && !lost) SDL_DestroyWindow(win.window);
    win = Window();
    if (!lost) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace frontend
