// Keys from the host to the emulated PC, as every front end hands them on:
// a key typed, a character typed as text, or text pasted as the keys that
// would type it. The PC's key queue takes them without waiting (machine.h);
// the first time in a run that it is full and keys are dropped, one line on
// standard error says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"

namespace frontend {

// One keystroke to the PC.
void TypeKey(pc::Keystroke key);
// Keystrokes to the PC in one push, in order (a paste).
void TypeKeys(const pc::Keystroke* keys, size_t count);

// The keystroke of a character typed as text (a Unicode scalar): its code
// page 437 code; false for a character without one (and for U+0000).
bool TextKeystroke(uint32_t character, pc::Keystroke* key);

// Pasted text turned into keystrokes, one character after another: a
// character as it is typed (TextKeystroke), a line break (CR, LF or CR LF)
// as Enter, a Tab as Tab. Other control characters give nothing, nor do
// characters whose code page 437 code is a control code: a paste never
// brings a break or a control key.
class PasteKeys {
 public:
    // The keystroke for the next character of the paste; false when it
    // gives none.
    bool Next(uint32_t character, pc::Keystroke* key);

 private:
    bool afterCr_ = false;
};

// The Unicode scalars of UTF-8 text; broken sequences are dropped.
std::vector<uint32_t> DecodeUtf8(const char* text, size_t size);

// A whole paste of UTF-8 text to the PC, in one push.
void PasteText(const char* utf8, size_t size);

}  // namespace frontend
