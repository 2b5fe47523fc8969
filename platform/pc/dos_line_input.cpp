// DOS function 0Ah, buffered line input, on the emulated PC.
//
// The line is edited in place in the caller's record. The record's earlier
// contents (its count and characters, as the last line left them) are the
// template that F1, Right and F3 copy from. Echo goes through the BIOS
// character output at the cursor, which writes characters only, so typed
// text takes the attribute of the cells it lands on.
#include <cstdint>
#include <cstring>

#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/video_bios.h"

namespace {

constexpr uint8_t kCarriageReturn = kKeyEnter;

constexpr int kRecordCharacters = 256;  // more than a one-byte limit allows

// The short tone DOS gives for a refused character: PIT channel 2 as a
// square wave on the speaker, about 900 Hz for 100 ms of virtual time.
void Beep() {
    constexpr uint16_t kDivisor = kPitInputHz / 900;
    PortWrite(kPitCommandPort, kPitSpeakerCommand);
    PortWrite(kPitChannel2Port, static_cast<uint8_t>(kDivisor & 0xFF));
    PortWrite(kPitChannel2Port, static_cast<uint8_t>(kDivisor >> 8));
    uint8_t gate = PortRead(kSystemControlPort);
    PortWrite(kSystemControlPort, static_cast<uint8_t>(gate | kSpeakerOn));
    pc::IdleUntil(pc::Now() + 100 * pc::kPicosPerMs);
    PortWrite(kSystemControlPort, static_cast<uint8_t>(PortRead(kSystemControlPort) & ~kSpeakerOn));
}

class LineEditor {
 public:
    explicit LineEditor(uint8_t* record) : record_(record) {
        // The previous line is the template when the record still holds it
        // whole and it fits the limit: its count, then that many characters
        // and the CR.
        int previous = record[1];
        if (previous < record[0] && record[2 + previous] == kCarriageReturn) {
            templateLength_ = previous;
            std::memcpy(template_, record + 2, static_cast<size_t>(previous));
        }
    }

    // Room for one more character: the CR needs the last byte.
    bool Full() const { return length_ + 1 >= record_[0]; }

    void Type(uint8_t ch) {
        if (Full()) {
            Beep();
            return;
        }
        record_[2 + length_] = ch;
        ++length_;
        pc::BiosWriteCharAtCursor(ch);
    }

    void TakeBack() {
        if (length_ == 0) return;
        --length_;
        uint8_t row = 0;
        uint8_t column = 0;
        pc::BiosCursor(&row, &column);
        if (column > 0) {
            VideoSetCursorPosition(0, row, static_cast<uint8_t>(column - 1));
            pc::BiosWriteCharAtCursor(' ');
            VideoSetCursorPosition(0, row, static_cast<uint8_t>(column - 1));
        }
    }

    // F1 and Right: the template's character at the current place.
    void CopyOne() {
        if (length_ < templateLength_) Type(template_[length_]);
    }

    // F3: the rest of the template, as far as the line has room.
    void CopyRest() {
        while (length_ < templateLength_ && !Full()) Type(template_[length_]);
    }

    void Finish() {
        record_[2 + length_] = kCarriageReturn;
        record_[1] = static_cast<uint8_t>(length_);
        uint8_t row = 0;
        uint8_t column = 0;
        pc::BiosCursor(&row, &column);
        VideoSetCursorPosition(0, row, 0);  // CR echoed, no line feed
    }

 private:
    uint8_t* record_;
    int length_ = 0;
    uint8_t template_[kRecordCharacters] = {};
    int templateLength_ = 0;
};

}  // namespace

void DosReadLine(uint8_t* record) {
    pc::NotifyKeyboardService();
    pc::Spend(pc::kServiceCost);
    if (record[0] == 0) return;  // no room even for the CR
    LineEditor editor(record);
    for (;;) {
        pc::Keystroke key = {};
        // A break (also Ctrl-C typed into the line) runs the break handler
        // and ends the program: the line is never finished.
        if (!pc::KeyboardWait(&key) || key.ascii == kKeyCtrlC) pc::RunBreakHandler();
        if (key.ascii == 0) {
            switch (key.scan) {
                case kScanF1:
                case kScanRight: editor.CopyOne(); break;
                case kScanF3: editor.CopyRest(); break;
                case kScanLeft: editor.TakeBack(); break;
                default: break;  // other extended keys do nothing here
            }
            continue;
        }
        if (key.ascii == kCarriageReturn) {
            editor.Finish();
            return;
        }
        if (key.ascii == kKeyBackspace) {
            editor.TakeBack();
            continue;
        }
        if (key.ascii < 0x20 || key.ascii == kKeyDelete) continue;  // Esc, Tab, ...
        editor.Type(key.ascii);
    }
}
