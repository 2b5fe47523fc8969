// Keys from the host as every front end hands them on (frontends/host_keys.h):
// pasted text as the keys that type it, and the one line a full key queue
// gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/host_keys.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace {

// The keystrokes a paste of utf8 gives, as "aa:ss" in hex.
std::string Pasted(const std::string& utf8) {
    // One object takes the whole paste, because what a character gives can depend on the one
    // before: CR LF is one Enter, LF LF is two.
    frontend::PasteKeys paste;
    std::string keys;
    for (uint32_t c : frontend::DecodeUtf8(utf8.data(), utf8.size())) {
        pc::Keystroke key;
        // False means that c types nothing, so key is read only after a true result.
        if (!paste.Next(c, &key)) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%02x:%02x", key.ascii, key.scan);
        keys += (keys.empty() ? "" : " ") + std::string(text);
    }
    return keys;
}

TEST(HostKeys, APasteIsTheKeysThatTypeItsText) {
    struct Case {
        const char* name;
        // A std::string built with an explicit length can carry a NUL; as a plain C string the
        // control character row would end before its x.
        std::string utf8;
        const char* keys;
    } cases[] = {
        {"text", "Ab 1", "41:00 62:00 20:00 31:00"},
        {"line breaks: CR, LF, CR LF, LF LF", "a\rb\nc\r\nd\n\n",
         "61:00 0d:1c 62:00 0d:1c 63:00 0d:1c 64:00 0d:1c 0d:1c"},
        {"CR CR is two Enters", "\r\r", "0d:1c 0d:1c"},
        {"Tab", "\t", "09:0f"},
        {"control characters, Ctrl-C and Esc give nothing", std::string("\x01\x03\x1b\x7f\0x", 6), "78:00"},
        {"code page 437 characters", "\xc3\xa9\xe2\x94\x80\xc3\x9f", "82:00 c4:00 e1:00"},
        {"characters whose code is a control code give nothing", "\xe2\x99\xa5\xe2\x98\xba!", "21:00"},
        {"characters without a code page 437 form give nothing", "\xe2\x82\xac\xf0\x9f\x98\x80z", "7a:00"},
        {"broken UTF-8 is dropped",
         "\xc3"
         "a\x80\xff"
         "b\xe2\x82",
         "61:00 62:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Pasted(c.utf8), c.keys) << c.name;
}

TEST(HostKeys, AFullQueueIsReportedOnceOnStandardError) {
    pc::MachineReset();
    InterruptsOff();  // nothing leaves the queue
    // Two keys more than the queue holds, so this first call already overflows it and brings the
    // report.
    std::vector<pc::Keystroke> keys(pc::kKeyQueueCapacity + 2, pc::Keystroke{'k', 0});
    ::testing::internal::CaptureStderr();
    frontend::TypeKeys(keys.data(), keys.size());
    // The queue is still full, so this key and the four pasted ones are dropped too, but without a
    // second line.
    frontend::TypeKey(pc::Keystroke{'k', 0});
    frontend::PasteText("more", 4);
    std::string said = ::testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so a repeated report would fail here as well.
    EXPECT_EQ(said,
              "vrkapp: more than 65536 keys waiting for the program; the keys past them were dropped\n");
    // Silent drops still count: 2 from the array, 1 single key and 4 pasted, 7 in all.
    EXPECT_EQ(pc::KeyboardDropped(), 2u + 1u + 4u);
    pc::MachineReset();
}

}  // namespace
