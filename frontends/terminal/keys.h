// The terminal front end's keyboard: raw terminal input bytes turned into
// the keystrokes DOS delivers, as the window gives them: characters as
// their code page 437 codes (UTF-8 in), Enter 0Dh, Backspace 08h (from 7Fh
// or 08h), Esc 1Bh, Tab 09h, Ctrl+letter as its control code, and the
// cursor, editing and function keys as 00h and their scan code, from the
// escape sequences of xterm, VT220 terminals and the Linux console. Keys
// with Alt, or Ctrl on anything but a letter, give nothing, as in the
// window. Ctrl-C is a break.
//
// A paste the terminal brackets (Esc [ 200 ~ before it, Esc [ 201 ~ after
// it) comes as the keys that type its text (frontend::PasteKeys): line
// breaks as Enter, no control key, no break and no escape sequence, and
// the brackets themselves as nothing.
//
// A lone Esc and the start of a sequence look alike; the caller calls
// Timeout when no byte followed an Esc for a short while (kEscTimeoutMs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/host_keys.h"

namespace term {

constexpr int kEscTimeoutMs = 50;

struct KeyEvent {
    bool isBreak;   // Ctrl-C: the keys carry no keystroke
    uint8_t ascii;  // 0 for an extended key
    uint8_t scan;
};

typedef void (*KeySink)(void* context, const KeyEvent& key);

class KeyDecoder {
 public:
    void Feed(const uint8_t* bytes, size_t count, KeySink sink, void* context);
    // table: 128 code page 437 codes (0: no key) for bytes 80h-FFh; null: UTF-8.
    void SetInputTable(const uint8_t* table) { input_ = table; }
    // Called (with context) for each status answer.
    void SetStatusSink(void (*sink)(void* context)) { status_ = sink; }
    // An Esc waits for what follows it.
    bool Pending() const {
        return state_ != State::kGround && state_ != State::kUtf8 && state_ != State::kPaste;
    }
    // Nothing came after an Esc: it was a key of its own; what followed it
    // in an unfinished sequence is taken as keys again.
    void Timeout(KeySink sink, void* context);

 private:
    enum class State : uint8_t { kGround, kUtf8, kEsc, kCsi, kCsiLinux, kSs3, kPaste };
    void Byte(uint8_t b, KeySink sink, void* context);
    void PasteByte(uint8_t b, KeySink sink, void* context);
    void PasteText(uint8_t b, KeySink sink, void* context);
    void PasteCharacter(uint32_t c, KeySink sink, void* context);
    void Ground(uint8_t b, KeySink sink, void* context);
    void FinishCsi(uint8_t final, KeySink sink, void* context);
    void FinishSs3(uint8_t final, KeySink sink, void* context);

    const uint8_t* input_ = nullptr;
    void (*status_)(void* context) = nullptr;
    State state_ = State::kGround;
    uint32_t code_ = 0;     // UTF-8 character so far
    uint8_t needed_ = 0;    // continuation bytes still to come
    uint8_t sequence_[16];  // the escape sequence so far, after the Esc
    uint8_t length_ = 0;
    // In a paste: its text so far, the UTF-8 character under way, and how
    // much of the closing bracket has come.
    frontend::PasteKeys paste_;
    uint32_t pasteCode_ = 0;
    uint8_t pasteNeeded_ = 0;
    uint8_t pasteEnd_ = 0;
};

}  // namespace term
