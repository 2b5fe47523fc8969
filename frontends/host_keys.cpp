/*
 * Turns typed characters and pasted UTF-8 text into keystrokes for the machine's keyboard queue. A
 * paste runs through DecodeUtf8, then PasteKeys, then one TypeKeys call, while a single key goes
 * through TypeKey. Both hand the push's result to Taken, which warns of dropped keys once per
 * process.
 */
#include "frontends/host_keys.h"

#include <cstdio>

#include "platform/hardware.h"
#include "platform/pc/cp437.h"

namespace frontend {
namespace {

bool reportedFull = false;

void Taken(bool all) {
    if (all || reportedFull) return;
    reportedFull = true;
    std::fprintf(stderr,
                 "vrkapp: more than %zu keys waiting for the program; the keys past them were dropped\n",
                 pc::kKeyQueueCapacity);
}

}  // namespace

void TypeKey(pc::Keystroke key) { Taken(pc::KeyboardPush(key)); }

void TypeKeys(const pc::Keystroke* keys, size_t count) { Taken(pc::KeyboardPushMany(keys, count)); }

bool TextKeystroke(uint32_t character, pc::Keystroke* key) {
    int code = pc::UnicodeToCp437(character);
    if (code <= 0) return false;
    *key = pc::Keystroke{static_cast<uint8_t>(code), 0};
    return true;
}

bool PasteKeys::Next(uint32_t character, pc::Keystroke* key) {
    const bool afterCr = afterCr_;
    // Kept between calls so that CR LF gives one Enter: the CR makes it, and the LF after it falls
    // through to the last line, which refuses control codes.
    afterCr_ = character == '\r';
    if (character == '\r' || (character == '\n' && !afterCr)) {
        *key = pc::Keystroke{kKeyEnter, kScanEnter};
        return true;
    }
    if (character == '\t') {
        *key = pc::Keystroke{kKeyTab, kScanTab};
        return true;
    }
    return TextKeystroke(character, key) && key->ascii >= 0x20;
}

std::vector<uint32_t> DecodeUtf8(const char* text, size_t size) {
    std::vector<uint32_t> characters;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + size;
    while (p < end) {
        uint32_t c = *p++;
        int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (c >= 0x80 && extra == 0) continue;  // a stray continuation or an impossible lead byte
        // Keeps the lead byte's payload bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        if (extra) c &= 0x3Fu >> extra;
        int got = 0;
        while (got < extra && p < end && (*p & 0xC0) == 0x80) {
            c = c << 6 | (*p++ & 0x3F);
            ++got;
        }
        // A sequence cut short is dropped, but the byte that broke it was not consumed and is read
        // next as a lead byte.
        if (got == extra) characters.push_back(c);
    }
    return characters;
}

void PasteText(const char* utf8, size_t size) {
    PasteKeys paste;
    std::vector<pc::Keystroke> keys;
    for (uint32_t c : DecodeUtf8(utf8, size)) {
        pc::Keystroke key;
        if (paste.Next(c, &key)) keys.push_back(key);
    }
    if (!keys.empty()) TypeKeys(keys.data(), keys.size());
}

}  // namespace frontend
