#include "frontends/terminal/keys.h"

#include "platform/pc/cp437.h"

namespace term {
namespace {

constexpr uint8_t kEsc = 0x1B;
// What ends a bracketed paste.
constexpr char kPasteEnd[] = "\x1b[201~";
constexpr uint8_t kPasteEndLength = sizeof kPasteEnd - 1;

constexpr KeyEvent Key(uint8_t ascii, uint8_t scan) { return KeyEvent{false, ascii, scan}; }
constexpr KeyEvent Extended(uint8_t scan) { return KeyEvent{false, 0, scan}; }

constexpr uint8_t kUp = 0x48, kDown = 0x50, kRight = 0x4D, kLeft = 0x4B, kHome = 0x47, kEnd = 0x4F;
constexpr uint8_t kPgUp = 0x49, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kF1 = 0x3B, kF6 = 0x40;

// The letter that ends a cursor key's sequence (CSI or SS3), or 0.
uint8_t LetterKey(uint8_t final) {
    switch (final) {
        case 'A': return kUp;
        case 'B': return kDown;
        case 'C': return kRight;
        case 'D': return kLeft;
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'P': return kF1;
        case 'Q': return kF1 + 1;
        case 'R': return kF1 + 2;
        case 'S': return kF1 + 3;
        default: return 0;
    }
}

// The key of a "CSI n ~" sequence, or 0.
uint8_t TildeKey(unsigned n) {
    switch (n) {
        case 1:
        case 7: return kHome;  // VT220 and Linux console, rxvt
        case 4:
        case 8: return kEnd;
        case 2: return kIns;
        case 3: return kDel;
        case 5: return kPgUp;
        case 6: return kPgDn;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return static_cast<uint8_t>(kF1 + (n - 11));
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return static_cast<uint8_t>(kF6 + (n - 17));
        default: return 0;
    }
}

// xterm's modifier parameter is 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8. The
// window gives nothing for these keys with Alt or Ctrl.
bool ModifierAllowed(unsigned modifier) { return modifier <= 1 || ((modifier - 1) & ~1u) == 0; }

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t count, KeySink sink, void* context) {
    for (size_t i = 0; i < count; ++i) Byte(bytes[i], sink, context);
}

void KeyDecoder::Timeout(KeySink sink, void* context) {
    if (!Pending()) return;
    uint8_t rest[sizeof sequence_];
    uint8_t count = length_;
    for (uint8_t i = 0; i < count; ++i) rest[i] = sequence_[i];
    state_ = State::kGround;
    length_ = 0;
    sink(context, Key(0x1B, 0x01));
    for (uint8_t i = 0; i < count; ++i) Ground(rest[i], sink, context);
}

void KeyDecoder::Byte(uint8_t b, KeySink sink, void* context) {
    switch (state_) {
        case State::kGround: Ground(b, sink, context); return;
        case State::kPaste: PasteByte(b, sink, context); return;
        case State::kUtf8:
            if ((b & 0xC0) != 0x80) {  // a broken character is dropped
                state_ = State::kGround;
                Ground(b, sink, context);
                return;
            }
            code_ = code_ << 6 | (b & 0x3F);
            if (--needed_ == 0) {
                state_ = State::kGround;
                int code = pc::UnicodeToCp437(code_);
                if (code > 0) sink(context, Key(static_cast<uint8_t>(code), 0));
            }
            return;
        case State::kEsc:
            if (b == '[') {
                state_ = State::kCsi;
                sequence_[length_++] = b;
            } else if (b == 'O') {
                state_ = State::kSs3;
                sequence_[length_++] = b;
            } else if (b == kEsc) {
                sink(context, Key(0x1B, 0x01));  // the first of two Escs; the second waits
            } else {
                state_ = State::kGround;  // Alt with a key: nothing, as in the window
                length_ = 0;
                if (b < 0x20 || b == 0x7F) Ground(b, sink, context);
            }
            return;
        case State::kCsi:
            if (length_ == 1 && b == '[') {
                state_ = State::kCsiLinux;
                sequence_[length_++] = b;
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                FinishCsi(b, sink, context);
                return;
            }
            if (b < 0x20 || b > 0x7E || length_ == sizeof sequence_) {
                state_ = State::kGround;  // not a sequence after all
                length_ = 0;
                if (b < 0x20) Ground(b, sink, context);
                return;
            }
            sequence_[length_++] = b;
            return;
        case State::kCsiLinux:
            // The Linux console's F1-F5: Esc [ [ A to Esc [ [ E.
            state_ = State::kGround;
            length_ = 0;
            if (b >= 'A' && b <= 'E') sink(context, Extended(static_cast<uint8_t>(kF1 + (b - 'A'))));
            else if (b < 0x20) Ground(b, sink, context);
            return;
        case State::kSs3:
            if (b >= '0' && b <= '9' && length_ < sizeof sequence_) {  // a modifier
                sequence_[length_++] = b;
                return;
            }
            FinishSs3(b, sink, context);
            return;
    }
}

void KeyDecoder::Ground(uint8_t b, KeySink sink, void* context) {
    if (b >= 0x20 && b < 0x7F) {
        sink(context, Key(b, 0));
        return;
    }
    if (b >= 0x80 && input_) {
        if (input_[b - 0x80]) sink(context, Key(input_[b - 0x80], 0));
        return;
    }
    if (b >= 0x80) {
        // UTF-8 lead bytes of two to four byte characters; anything else is dropped.
        if (b >= 0xC2 && b <= 0xDF) needed_ = 1, code_ = b & 0x1Fu;
        else if (b >= 0xE0 && b <= 0xEF) needed_ = 2, code_ = b & 0x0Fu;
        else if (b >= 0xF0 && b <= 0xF4) needed_ = 3, code_ = b & 0x07u;
        else return;
        state_ = State::kUtf8;
        return;
    }
    switch (b) {
        case kEsc:
            state_ = State::kEsc;
            length_ = 0;
            return;
        case 0x03: sink(context, KeyEvent{true, 0, 0}); return;
        case 0x0D: sink(context, Key(0x0D, 0x1C)); return;
        case 0x08:
        case 0x7F: sink(context, Key(0x08, 0x0E)); return;
        case 0x09: sink(context, Key(0x09, 0x0F)); return;
        default:
            // Ctrl with a letter; Ctrl with anything else gives nothing.
            if (b >= 0x01 && b <= 0x1A) sink(context, Key(b, 0));
            return;
    }
}

void KeyDecoder::FinishCsi(uint8_t final, KeySink sink, void* context) {
    // Parameters: numbers separated by ';' after the '['.
    unsigned params[4] = {0, 0, 0, 0};
    int count = 0;
    bool plain = true;  // only digits and ';'
    for (uint8_t i = 1; i < length_; ++i) {
        uint8_t c = sequence_[i];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && params[count - 1] < 1000)
                params[count - 1] = params[count - 1] * 10 + (c - '0');
        } else if (c == ';') {
            count = count == 0 ? 2 : count + 1;
        } else {
            plain = false;
        }
    }
    state_ = State::kGround;
    length_ = 0;
    if (!plain) return;
    if (final == 'n' && count == 1 && params[0] == 0) {  // the terminal's status: all is well
        if (status_) status_(context);
        return;
    }
    if (final == '~' && count == 1 && params[0] == 200) {  // a paste begins
        state_ = State::kPaste;
        paste_ = frontend::PasteKeys();
        pasteNeeded_ = 0;
        pasteEnd_ = 0;
        return;
    }
    unsigned modifier = count >= 2 ? params[1] : 1;
    if (!ModifierAllowed(modifier)) return;
    uint8_t scan = 0;
    if (final == '~') scan = TildeKey(params[0]);
    else if (count == 0 || params[0] == 1) scan = LetterKey(final);
    if (final == 'Z' && count == 0) {
        sink(context, Key(0x09, 0x0F));  // Shift+Tab, a Tab as in the window
        return;
    }
    if (scan) sink(context, Extended(scan));
}

void KeyDecoder::FinishSs3(uint8_t final, KeySink sink, void* context) {
    unsigned modifier = 0;
    for (uint8_t i = 1; i < length_; ++i) modifier = modifier * 10 + (sequence_[i] - '0');
    state_ = State::kGround;
    length_ = 0;
    if (!ModifierAllowed(modifier)) return;
    if (final == 'M') {
        sink(context, Key(0x0D, 0x1C));  // keypad Enter in application mode
        return;
    }
    uint8_t scan = LetterKey(final);
    if (scan) sink(context, Extended(scan));
    else if (final < 0x20) Ground(final, sink, context);
}

// A byte of a paste: the closing bracket, or the paste's text.
void KeyDecoder::PasteByte(uint8_t b, KeySink sink, void* context) {
    if (static_cast<uint8_t>(kPasteEnd[pasteEnd_]) == b) {
        if (++pasteEnd_ == kPasteEndLength) state_ = State::kGround;
        return;
    }
    if (pasteEnd_ > 0) {  // not the closing bracket after all: what came of it was text
        const uint8_t matched = pasteEnd_;
        pasteEnd_ = 0;
        for (uint8_t i = 0; i < matched; ++i) PasteText(static_cast<uint8_t>(kPasteEnd[i]), sink, context);
        PasteByte(b, sink, context);
        return;
    }
    PasteText(b, sink, context);
}

// A byte of the paste's UTF-8 text.
void KeyDecoder::PasteText(uint8_t b, KeySink sink, void* context) {
    if (pasteNeeded_ > 0 && (b & 0xC0) == 0x80) {
        pasteCode_ = pasteCode_ << 6 | (b & 0x3F);
        if (--pasteNeeded_ == 0) PasteCharacter(pasteCode_, sink, context);
        return;
    }
    pasteNeeded_ = 0;  // a broken character is dropped
    if (b >= 0x80 && input_) {
        if (input_[b - 0x80]) PasteCharacter(pc::Cp437ToUnicode(input_[b - 0x80]), sink, context);
        return;
    }
    if (b >= 0xC2 && b <= 0xDF) pasteNeeded_ = 1, pasteCode_ = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) pasteNeeded_ = 2, pasteCode_ = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) pasteNeeded_ = 3, pasteCode_ = b & 0x07u;
    else if (b < 0x80) PasteCharacter(b, sink, context);
}

void KeyDecoder::PasteCharacter(uint32_t c, KeySink sink, void* context) {
    pc::Keystroke key;
    if (paste_.Next(c, &key)) sink(context, Key(key.ascii, key.scan));
}

}  // namespace term
