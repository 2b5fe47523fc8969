#include "frontends/window.h"

#include <SDL.h>

#include <vector>

#include "platform/hardware.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"

namespace host {
namespace {

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;  // the picture as the adapter makes it
    SDL_Texture* sharp = nullptr;    // the same, blown up by whole pixels
    int sharpFactor = 0;
    std::vector<uint32_t> pixels;
    uint64_t shownFrame = ~0ull;
    bool fullScreen = false;
    bool hidden = false;
};

Window win;

// Extended keys: DOS delivers 00h and then the scan code.
struct ExtendedKey {
    SDL_Keycode key;
    uint8_t scan;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {SDLK_UP, kScanUp},         {SDLK_DOWN, kScanDown},     {SDLK_LEFT, kScanLeft},
    {SDLK_RIGHT, kScanRight},   {SDLK_HOME, kScanHome},     {SDLK_END, kScanEnd},
    {SDLK_PAGEUP, kScanPageUp}, {SDLK_PAGEDOWN, kScanPageDown}, {SDLK_INSERT, kScanInsert},
    {SDLK_DELETE, kScanDelete}, {SDLK_F1, kScanF1},         {SDLK_F2, kScanF1 + 1},
    {SDLK_F3, kScanF1 + 2},     {SDLK_F4, kScanF1 + 3},     {SDLK_F5, kScanF1 + 4},
    {SDLK_F6, kScanF1 + 5},     {SDLK_F7, kScanF1 + 6},     {SDLK_F8, kScanF1 + 7},
    {SDLK_F9, kScanF1 + 8},     {SDLK_F10, kScanF10},
};

// Keys that DOS delivers as one control character, with their scan codes.
struct ControlKey {
    SDL_Keycode key;
    uint8_t ascii;
    uint8_t scan;
};

constexpr ControlKey kControlKeys[] = {
    {SDLK_RETURN, kKeyEnter, kScanEnter},       {SDLK_KP_ENTER, kKeyEnter, kScanEnter},
    {SDLK_BACKSPACE, kKeyBackspace, kScanBackspace}, {SDLK_ESCAPE, kKeyEscape, kScanEscape},
    {SDLK_TAB, kKeyTab, kScanTab},
};

// The picture is first blown up by a whole number of pixels, each pixel a
// square block, to at least the size it is shown at, and only then scaled
// smoothly to the window: the text stays crisp at any window size.
void PrepareSharpTexture() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(win.renderer, &width, &height);
    int factor = (height + kPictureHeight - 1) / kPictureHeight;
    int byWidth = (width + kPictureWidth - 1) / kPictureWidth;
    if (byWidth > factor) factor = byWidth;
    if (factor < 1) factor = 1;
    if (factor > 4) factor = 4;
    if (factor == win.sharpFactor && win.sharp) return;
    if (win.sharp) SDL_DestroyTexture(win.sharp);
    win.sharp = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                  kPictureWidth * factor, kPictureHeight * factor);
    win.sharpFactor = win.sharp ? factor : 0;
    if (win.sharp) SDL_SetTextureScaleMode(win.sharp, SDL_ScaleModeLinear);
}

void Present() {
    uint64_t frame = VgaFrameNumber(Now());
    if (frame == win.shownFrame) return;
    if (!VgaTakeDirty()) return;
    win.shownFrame = frame;
    RenderPicture(win.pixels.data());
    SDL_UpdateTexture(win.texture, nullptr, win.pixels.data(), kPictureWidth * 4);
    PrepareSharpTexture();
    if (win.sharp && SDL_SetRenderTarget(win.renderer, win.sharp) == 0) {
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
        SDL_SetRenderTarget(win.renderer, nullptr);
        SDL_RenderClear(win.renderer);
        SDL_RenderCopy(win.renderer, win.sharp, nullptr, nullptr);
    } else {
        SDL_RenderClear(win.renderer);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    }
    SDL_RenderPresent(win.renderer);
}

void OnKeyDown(const SDL_KeyboardEvent& event) {
    SDL_Keycode key = event.keysym.sym;
    Uint16 mod = event.keysym.mod;
    if ((mod & KMOD_ALT) && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
        win.fullScreen = !win.fullScreen;
        SDL_SetWindowFullscreen(win.window, win.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        win.shownFrame = ~0ull;
        VgaMarkDirty();
        return;
    }
    if ((mod & KMOD_CTRL) && (key == SDLK_c || key == SDLK_PAUSE)) {
        RequestBreak();  // Ctrl-C, Ctrl-Break
        return;
    }
    Keystroke keystroke;
    if (MapHostKey(key, mod, &keystroke)) KeyboardPush(keystroke);
}

void OnText(const char* utf8) {
    // Decode UTF-8; characters without a code page 437 form are dropped.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t u = *p++;
        int extra = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
        if (extra) u &= 0x3Fu >> extra;
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) u = u << 6 | (*p++ & 0x3F);
        int code = UnicodeToCp437(u);
        if (code > 0) KeyboardPush(Keystroke{static_cast<uint8_t>(code), 0});
    }
}

}  // namespace

bool MapHostKey(int32_t key, uint16_t mod, Keystroke* keystroke) {
    if (mod & KMOD_ALT) return false;
    if (mod & KMOD_CTRL) {
        if (key < SDLK_a || key > SDLK_z) return false;
        *keystroke = Keystroke{static_cast<uint8_t>(key - SDLK_a + 1), 0};
        return true;
    }
    for (const ExtendedKey& k : kExtendedKeys) {
        if (k.key == key) {
            *keystroke = Keystroke{0, k.scan};
            return true;
        }
    }
    for (const ControlKey& k : kControlKeys) {
        if (k.key == key) {
            *keystroke = Keystroke{k.ascii, k.scan};
            return true;
        }
    }
    return false;  // characters arrive as text input
}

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
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    win.window = SDL_CreateWindow("vRK application", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win.window) {
        *error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED);
    if (!win.renderer) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE);
    if (!win.renderer) {
        *error = SDL_GetError();
        WindowClose();
        return false;
    }
    // The 720 x 400 picture fills a 4:3 area, as on the monitor.
    SDL_RenderSetLogicalSize(win.renderer, 960, 720);
    win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                    kPictureWidth, kPictureHeight);
    if (!win.texture) {
        *error = SDL_GetError();
        WindowClose();
        return false;
    }
    SDL_SetTextureScaleMode(win.texture, SDL_ScaleModeNearest);
    win.pixels.assign(static_cast<size_t>(kPictureWidth) * kPictureHeight, 0);
    SDL_StartTextInput();
    return true;
}

void WindowPump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT: RequestBreak(); break;
            case SDL_KEYDOWN: OnKeyDown(event.key); break;
            case SDL_TEXTINPUT: OnText(event.text.text); break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    win.shownFrame = ~0ull;
                    VgaMarkDirty();
                }
                break;
            default: break;
        }
    }
    if (BreakRequested() && !win.hidden) WindowHide();
    if (!win.hidden) Present();
}

void WindowHide() {
    win.hidden = true;
    if (win.window) SDL_HideWindow(win.window);
    // The rest of the run goes as fast as it can: nobody is watching.
    SetRealTime(false);
}

void WindowClose() {
    if (win.sharp) SDL_DestroyTexture(win.sharp);
    if (win.texture) SDL_DestroyTexture(win.texture);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    if (win.window) SDL_DestroyWindow(win.window);
    win = Window();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace host
