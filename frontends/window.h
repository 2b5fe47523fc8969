// The window front end: shows the adapter's picture scaled to 4:3, turns
// host key events into keystrokes, and turns closing the window into a
// break. Alt+Enter toggles full screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/pc/machine.h"

namespace frontend {

// The keystroke DOS delivers for a host key that gives no text (SDL key
// code and modifier state): Enter, Backspace, Esc, Tab, Ctrl+letter, and
// the extended keys as 00h and their scan code. False for other keys.
bool MapHostKey(int32_t key, uint16_t mod, pc::Keystroke* keystroke);

// Opens the window. Returns false with a reason when no display can be had.
bool WindowOpen(std::string* error);

// Sleeps until due, taking host events in as they come (where the display
// lets the window wait on it; elsewhere once, at due).
void WindowWaitUntil(std::chrono::steady_clock::time_point due);

// The picture out, once a frame: whether the picture changed since it was
// last shown (or the window lost it), and showing it as it is in frame.
// Only the changed lines are drawn, scaled and sent to the display. While
// the window waits to be set up anew (below) it wants none.
bool WindowWantsPresent();
void WindowPresent(uint64_t frame);

// What takes the window a while is done here (tens of milliseconds on a
// busy display), one thing a call: Alt+Enter's change to or from full
// screen, then setting up the window's pixels anew where its size changed.
// Called right after a slice's sound was handed on, when the device has
// the most ahead of it.
void WindowPrepare();

// Hides the window at once (a break is being carried out).
void WindowHide();

void WindowClose();

}  // namespace frontend
