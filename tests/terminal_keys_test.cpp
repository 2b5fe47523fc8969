// The terminal front end's keyboard: terminal bytes to the keystrokes the
// window gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/terminal/keys.h"

namespace {

using term::KeyDecoder;
using term::KeyEvent;

// Each keystroke as "aa:ss" in hex, a break as "break".
void Collect(void* context, const KeyEvent& key) {
    // Both forms need five characters and the terminating zero. A break is recorded without its
    // codes, so no case depends on what they hold.
    char text[8];
    if (key.isBreak) std::snprintf(text, sizeof text, "break");
    else std::snprintf(text, sizeof text, "%02x:%02x", key.ascii, key.scan);
    // The context is the caller's vector, which must outlive the Feed or Timeout call that reports
    // into it.
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// No keystrokes give an empty string, which is how the tables express input that must be
// swallowed.
std::string Join(const std::vector<std::string>& keys) {
    std::string s;
    for (const std::string& k : keys) s += (s.empty() ? "" : " ") + k;
    return s;
}

// Decodes bytes, then lets the Esc timeout pass.
std::string Decode(const std::string& bytes, bool timeout = true) {
    // A new decoder for each call keeps a half-read sequence or an open paste from leaking into
    // the next case.
    KeyDecoder decoder;
    std::vector<std::string> keys;
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Collect, &keys);
    if (timeout) decoder.Timeout(Collect, &keys);
    return Join(keys);
}

TEST(TerminalKeys, BytesAndSequencesBecomeTheWindowsKeystrokes) {
    struct Case {
        const char* name;
        // Some literals are split after a hex escape because the escape would take in a following
        // a or b as another digit: \x03b is the single byte 0x3b, not Ctrl-C and b.
        std::string bytes;
        const char* keys;
    } cases[] = {
        {"printable", "aZ0 ~", "61:00 5a:00 30:00 20:00 7e:00"},
        {"Enter", "\r", "0d:1c"},
        {"Backspace as DEL and as BS", "\x7f\x08", "08:0e 08:0e"},
        {"Tab, Shift+Tab", "\t\x1b[Z", "09:0f 09:0f"},
        {"Ctrl+letters, Ctrl+J", "\x01\x1a\n", "01:00 1a:00 0a:00"},
        {"Ctrl with no letter", std::string("\x00\x1c\x1d\x1e\x1f", 5), ""},
        {"Ctrl-C",
         "a\x03"
         "b",
         "61:00 break 62:00"},
        {"UTF-8 with a code page 437 form", "\xc3\xa9\xe2\x94\x80\xe2\x98\xba\xc3\x9f",
         "82:00 c4:00 01:00 e1:00"},
        {"UTF-8 without one", "\xe2\x82\xac\xf0\x9f\x98\x80x", "78:00"},
        {"broken UTF-8",
         "\xc3"
         "a\x80\xff"
         "b",
         "61:00 62:00"},
        {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", "00:48 00:50 00:4d 00:4b"},
        {"application arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", "00:48 00:50 00:4d 00:4b"},
        {"xterm Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", "00:47 00:4f 00:47 00:4f"},
        {"VT220 Home End", "\x1b[1~\x1b[4~", "00:47 00:4f"},
        {"rxvt Home End", "\x1b[7~\x1b[8~", "00:47 00:4f"},
        {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "00:52 00:53 00:49 00:51"},
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", "00:3b 00:3c 00:3d 00:3e"},
        {"VT220 F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "00:3b 00:3c 00:3d 00:3e 00:3f"},
        {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "00:40 00:41 00:42 00:43 00:44"},
        {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "00:3b 00:3c 00:3d 00:3e 00:3f"},
        {"F11, F12 and unknown sequences", "\x1b[23~\x1b[24~\x1b[199~\x1b[?1;2cx", "78:00"},
        {"Shift with a key", "\x1b[1;2A\x1b[3;2~\x1b[1;2P", "00:48 00:53 00:3b"},
        {"Ctrl or Alt with a key", "\x1b[1;5A\x1b[1;3C\x1b[5;5~\x1bO5P", ""},
        {"Alt with a letter",
         "\x1b"
         "a"
         "b",
         "62:00"},
        {"keypad Enter", "\x1bOM", "0d:1c"},
        {"a lone Esc", "\x1b", "1b:01"},
        {"two Escs", "\x1b\x1b", "1b:01 1b:01"},
        {"Esc then an arrow", "\x1b\x1b[A", "1b:01 00:48"},
        {"a sequence cut by Enter", "\x1b[1\r", "0d:1c"},
    };
    // Dropped input must not take its neighbours along. In the broken UTF-8 case 0xC3 waits for a
    // continuation byte, gets a, and is discarded while a still counts. Likewise Enter ends an
    // unfinished sequence and is itself kept. In the modifier cases the parameter 2 is Shift and
    // leaves the key as it is, while 3 (Alt) and 5 (Ctrl) suppress it.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

// A bracketed paste: its text as typed keys, line breaks as Enter; the
// brackets, control characters (Ctrl-C too), escape sequences and
// characters whose code is a control code give nothing.
TEST(TerminalKeys, ABracketedPasteIsItsTextAsKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* keys;
    } cases[] = {
        {"text", "\x1b[200~ab c\x1b[201~", "61:00 62:00 20:00 63:00"},
        {"line breaks: CR, LF, CR LF", "\x1b[200~a\rb\nc\r\nd\x1b[201~",
         "61:00 0d:1c 62:00 0d:1c 63:00 0d:1c 64:00"},
        {"two LFs are two Enters", "\x1b[200~\n\n\x1b[201~", "0d:1c 0d:1c"},
        {"Tab", "\x1b[200~\t\x1b[201~", "09:0f"},
        {"control characters and Ctrl-C",
         "\x1b[200~a\x03\x01\x7f"
         "b\x1b[201~",
         "61:00 62:00"},
        {"an escape sequence inside is text", "\x1b[200~\x1b[A\x1b[201~", "5b:00 41:00"},
        {"a broken closing bracket is text", "\x1b[200~\x1b[20x\x1b[201~", "5b:00 32:00 30:00 78:00"},
        {"UTF-8", "\x1b[200~\xc3\xa9\xe2\x82\xac\xe2\x99\xa5\xc3\x9f\x1b[201~", "82:00 e1:00"},
        {"keys after the paste", "\x1b[200~a\x1b[201~\x03\x1b[A", "61:00 break 00:48"},
    };
    // Inside a paste only the full closing bracket is special. For Esc [ 2 0 x the decoder has to
    // hold the bytes while they still match it, then release them as text without the Esc, giving
    // 5b 32 30 78. The heart in the UTF-8 case is code 03 and so gives nothing. The last case
    // shows that Ctrl-C and arrows work again once the paste is closed.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
    // A paste split anywhere across reads, the closing bracket too.
    const std::string paste = "\x1b[200~x\xc3\xa9\r\ny\x1b[201~\r";
    // Cuts 0 and size() make one of the two reads empty, which must be harmless. Cut 8 splits the
    // two-byte character, and cut 10 falls between CR and LF, where the decoder must remember the
    // CR or it would report a second Enter.
    for (size_t cut = 0; cut <= paste.size(); ++cut) {
        KeyDecoder decoder;
        std::vector<std::string> keys;
        decoder.Feed(reinterpret_cast<const uint8_t*>(paste.data()), cut, Collect, &keys);
        decoder.Feed(reinterpret_cast<const uint8_t*>(paste.data()) + cut, paste.size() - cut, Collect,
                     &keys);
        // Timeout is not called, so every key must already have come out of the two Feed calls.
        EXPECT_EQ(Join(keys), "78:00 82:00 0d:1c 79:00 0d:1c") << "cut at " << cut;
    }
}

TEST(TerminalKeys, SequencesAndCharactersSplitAcrossReads) {
    const std::string bytes = "\x1b[17~\xe2\x94\x80\x1bOP\x1b[[E";
    // Cut 1 leaves a lone Esc at the end of the first read. The end of a read is not a timeout, so
    // the Esc must be held and joined with [17~ to make F6 instead of being reported as a key.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        KeyDecoder decoder;
        std::vector<std::string> keys;
        decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), cut, Collect, &keys);
        decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + cut, bytes.size() - cut, Collect,
                     &keys);
        EXPECT_EQ(Join(keys), "00:40 c4:00 00:3b 00:3f") << "cut at " << cut;
        // Each sequence is complete at its final byte, so nothing may be left waiting for a
        // timeout.
        EXPECT_FALSE(decoder.Pending());
    }
}

TEST(TerminalKeys, AnEscWaitsForTheTimeout) {
    KeyDecoder decoder;
    std::vector<std::string> keys;
    const uint8_t esc = 0x1B;
    decoder.Feed(&esc, 1, Collect, &keys);
    // The byte alone cannot tell the Esc key from the start of a sequence, so Feed reports nothing
    // and Pending tells the caller that a timeout is needed.
    EXPECT_TRUE(decoder.Pending());
    EXPECT_TRUE(keys.empty());
    decoder.Timeout(Collect, &keys);
    EXPECT_FALSE(decoder.Pending());
    EXPECT_EQ(Join(keys), "1b:01");
    // An unfinished sequence that times out: the Esc and what followed it.
    EXPECT_EQ(Decode("\x1b["), "1b:01 5b:00");
    EXPECT_EQ(Decode("\x1bO"), "1b:01 4f:00");
    // These bytes could still become F2, which is Esc [12~. On timeout they are given back one by
    // one as four keys, unlike a sequence cut short by Enter, whose bytes are dropped.
    EXPECT_EQ(Decode("\x1b[12"), "1b:01 5b:00 31:00 32:00");
    // Nothing pending: the timeout does nothing.
    EXPECT_EQ(Decode("a\x1b[A"), "61:00 00:48");
}

}  // namespace
