// See module_check.h.
#include "apps/radplay/module_check.h"

#include <cstdarg>
#include <cstdio>

namespace radcheck {

namespace {

// Declared apart from its definition to carry the attribute, which makes the compiler check the
// arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    // Longer text is cut to 255 characters, not overrun. FormatFault passes through here as well,
    // so the limit covers its offset prefix and the message together.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Goes through the module once, front to back, filling info as it reads, and stops at the first
// fault. Each step bounds-checks bytes before reading them and relies on the steps before it: the
// instruments must be listed before the patterns that name them, and the order list gives the
// place of the pattern table. Oddities that do not stop play go to info's notes and are no fault.
class Checker {
 public:
    Checker(const uint8_t* data, size_t size, ModuleInfo* info, Fault* fault)
        : data_(data), size_(size), info_(info), fault_(fault) {}

    bool Run();

 private:
    // Always false, so that a check can end with "return Fail(...)".
    bool Fail(size_t offset, std::string message) {
        fault_->offset = offset;
        fault_->message = std::move(message);
        return false;
    }
    bool CheckHeader();
    bool CheckInstruments(size_t* p);
    bool CheckOrders(size_t p);
    bool CheckPattern(uint8_t number);
    bool CheckEntry(uint8_t pattern, uint8_t line, size_t q, Entry* entry);

    const uint8_t* data_;
    size_t size_;
    ModuleInfo* info_;
    Fault* fault_;
};

bool Checker::CheckHeader() {
    if (size_ > kMaxModuleSize) {
        return Fail(kMaxModuleSize, Format("file is %zu bytes long; a module has at most 65536", size_));
    }
    static const uint8_t kSignature[4] = {'R', 'A', 'D', ' '};
    // Goes byte by byte so that the offset names the first wrong or missing one: "RAX " fails at
    // 2, and so does a file that holds just "RA".
    for (size_t i = 0; i < 4; ++i) {
        if (i >= size_) return Fail(i, "file ends inside the signature");
        if (data_[i] != kSignature[i]) {
            return Fail(i, "signature does not begin with \"RAD \"");
        }
    }
    // The offset reported is the first one missing, which is the file's size.
    if (size_ < 17) return Fail(size_, "file ends before the version byte (offset 16)");
    if (data_[16] != 0x10) {
        return Fail(16, Format("version byte is %02Xh, not 10h (version 1.0)", data_[16]));
    }
    if (size_ < 18) return Fail(17, "file ends before the flags byte");
    // One byte holds both: 86h means speed 6 with a description following at offset 18.
    info_->flags = data_[17];
    info_->speed = data_[17] & 0x1F;
    info_->hasDescription = (data_[17] & 0x80) != 0;
    return true;
}

// p comes in at the first record and, on success, goes out just past the closing 0 byte, where the
// order count is.
bool Checker::CheckInstruments(size_t* p) {
    bool seen[32] = {};
    for (;;) {
        if (*p >= size_) {
            return Fail(*p, "instrument list runs past the end of the file (no closing 0 byte)");
        }
        uint8_t n = data_[*p];
        if (n == 0) {
            ++*p;
            return true;
        }
        // Must come before seen[n], which has 32 places.
        if (n > 31) return Fail(*p, Format("instrument number %u is above 31", n));
        // A record is 12 bytes, the number and 11 of data. The closing 0 is not counted here; the
        // next round looks for it.
        if (*p + 12 > size_) {
            return Fail(*p, Format("record of instrument %u runs past the end of the file", n));
        }
        Instrument instrument;
        instrument.offset = *p;
        instrument.number = n;
        for (int i = 0; i < 11; ++i) instrument.bytes[i] = data_[*p + 1 + i];
        // Both records are kept in the list, in file order; a repeated number is only noted.
        if (seen[n]) {
            info_->notes.push_back(
                Format("instrument %u is listed twice; the record at offset %zu counts", n, *p + 1));
        }
        seen[n] = true;
        info_->instruments.push_back(instrument);
        *p += 12;
    }
}

bool Checker::CheckOrders(size_t p) {
    if (p >= size_) return Fail(p, "file ends before the order count");
    info_->orderCountOffset = p;
    uint8_t count = data_[p];
    if (count == 0) return Fail(p, "order count is 0");
    info_->orderListOffset = p + 1;
    // With the count at offset 100 and 3 entries, the list is at 101-103 and the pattern table at
    // 104-167, so the file needs at least 168 bytes.
    if (p + 1 + count > size_) {
        return Fail(p + 1, Format("order list of %u entries runs past the end of the file", count));
    }
    info_->orders.assign(data_ + p + 1, data_ + p + 1 + count);
    info_->patternTableOffset = p + 1 + count;
    if (info_->patternTableOffset + 64 > size_) {
        return Fail(info_->patternTableOffset, "pattern table runs past the end of the file");
    }
    const std::vector<uint8_t>& orders = info_->orders;
    if (orders[0] & 0x80) {
        return Fail(info_->orderListOffset, "first order entry is a jump");
    }
    // All jump targets are proved to be inside the list first, because the loop below follows them
    // without a test of its own.
    for (size_t i = 0; i < count; ++i) {
        uint8_t entry = orders[i];
        size_t at = info_->orderListOffset + i;
        if ((entry & 0x80) == 0 && entry > 31) {
            return Fail(at, Format("order entry %zu plays pattern %u; patterns are 0-31", i, entry));
        }
        if ((entry & 0x80) != 0 && (entry & 0x7F) >= count) {
            return Fail(at, Format("order entry %zu jumps to position %u, at or past the order count %u", i,
                                   entry & 0x7F, count));
        }
    }
    // Follows the jumps from each entry to a pattern. A chain of more jumps than there are entries
    // must have come back to one, so it never ends: in 00h, 82h, 81h the entries 1 and 2 jump to
    // each other, and the fourth step exceeds 3.
    for (size_t i = 0; i < count; ++i) {
        size_t position = i;
        size_t steps = 0;
        while (orders[position] & 0x80) {
            position = orders[position] & 0x7F;
            if (++steps > count) {
                return Fail(info_->orderListOffset + i,
                            Format("jumps from order entry %zu never reach a pattern entry", i));
            }
        }
    }
    for (uint8_t n = 0; n < 32; ++n) {
        size_t at = info_->patternTableOffset + 2u * n;
        // Low byte first: 34h 12h is offset 1234h.
        info_->patterns[n].tableWord = static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8));
    }
    return true;
}

bool Checker::CheckEntry(uint8_t pattern, uint8_t line, size_t q, Entry* entry) {
    if (q + 3 > size_) {
        return Fail(q, Format("entry of pattern %u, line %u runs past the end of the file", pattern, line));
    }
    entry->offset = q;
    entry->channel = data_[q];
    entry->note = data_[q + 1];
    entry->instrumentCommand = data_[q + 2];
    entry->parameter = 0;
    // The command decides the entry's length, so the fourth byte is looked for only when there is
    // one; CheckPattern steps on by the same rule.
    if (entry->Command() != 0) {
        if (q + 4 > size_) {
            return Fail(q,
                        Format("entry of pattern %u, line %u runs past the end of the file", pattern, line));
        }
        entry->parameter = data_[q + 3];
    }
    // The top bit marks the line's last entry and is no part of the channel number.
    uint8_t channel = entry->channel & 0x7F;
    if (channel > 8) {
        return Fail(q, Format("pattern %u, line %u: channel %u is above 8", pattern, line, channel));
    }
    if (entry->note != 0) {
        uint8_t value = entry->NoteValue();
        if (value == 0 || value == 13 || value == 14) {
            return Fail(q + 1, Format("pattern %u, line %u, channel %u: note value %u (a note byte "
                                      "that is not 0 holds a note 1-12 or a key-off 15)",
                                      pattern, line, channel, value));
        }
        uint8_t instrument = entry->InstrumentNumber();
        if (instrument != 0) {
            // A missing instrument is noted and not refused. Entries without a note are not looked
            // at for this.
            bool listed = false;
            for (const Instrument& i : info_->instruments) listed = listed || i.number == instrument;
            if (!listed) {
                info_->notes.push_back(
                    Format("pattern %u, line %u, channel %u: instrument %u is not "
                           "in the module; the note sounds with the channel's "
                           "current registers",
                           pattern, line, channel, instrument));
            }
        }
    }
    return true;
}

bool Checker::CheckPattern(uint8_t number) {
    Pattern& pattern = info_->patterns[number];
    size_t q = pattern.tableWord;
    // A table word of 0 means that the module has no such pattern.
    if (q == 0) return true;
    if (q >= size_) {
        return Fail(info_->patternTableOffset + 2u * number,
                    Format("pattern %u starts at offset %zu, outside the file", number, q));
    }
    int previous = -1;
    for (;;) {
        if (q >= size_) {
            return Fail(q, Format("data of pattern %u runs past the end of the file", number));
        }
        uint8_t lineByte = data_[q];
        uint8_t lineNumber = lineByte & 0x7F;
        if (lineNumber > 63) {
            return Fail(q, Format("pattern %u: line number %u is above 63", number, lineNumber));
        }
        if (lineNumber <= previous) {
            return Fail(q, Format("pattern %u: line %u follows line %d (lines out of order)", number,
                                  lineNumber, previous));
        }
        previous = lineNumber;
        Line line;
        line.offset = q;
        line.number = lineNumber;
        ++q;
        // A line has at least one entry: the mark that ends it sits in an entry's own channel
        // byte.
        for (;;) {
            Entry entry;
            if (!CheckEntry(number, lineNumber, q, &entry)) return false;
            line.entries.push_back(entry);
            q += entry.Command() != 0 ? 4 : 3;
            if (entry.channel & 0x80) break;
        }
        pattern.lines.push_back(std::move(line));
        // The top bit of the line byte, read before the entries, marks the pattern's last line.
        if (lineByte & 0x80) return true;
    }
}

bool Checker::Run() {
    if (!CheckHeader()) return false;
    size_t p = 18;
    if (info_->hasDescription) {
        while (p < size_ && data_[p] != 0) info_->description.push_back(static_cast<char>(data_[p++]));
        // Reported at the description's first byte, not at the end of the file where the search
        // stopped.
        if (p >= size_) return Fail(18, "description has no closing 0 byte before the end of the file");
        ++p;
    }
    if (!CheckInstruments(&p)) return false;
    if (!CheckOrders(p)) return false;
    // All 32 table words are followed, also those of patterns that the order list does not name.
    for (uint8_t n = 0; n < 32; ++n) {
        if (!CheckPattern(n)) return false;
    }
    return true;
}

}  // namespace

// Goes by the order list as written, so a pattern that a jump passes over counts too. Orders 3, 1,
// 3, 80h give 1, 3: ascending, each once. The test against 32 matters for a list that failed the
// check, since orders is filled before its entries are tested.
std::vector<uint8_t> ModuleInfo::PatternsInUse() const {
    bool used[32] = {};
    for (uint8_t entry : orders) {
        if ((entry & 0x80) == 0 && entry < 32) used[entry] = true;
    }
    std::vector<uint8_t> result;
    for (uint8_t n = 0; n < 32; ++n) {
        if (used[n]) result.push_back(n);
    }
    return result;
}

bool CheckModule(const uint8_t* data, size_t size, ModuleInfo* info, Fault* fault) {
    *info = ModuleInfo();
    *fault = Fault();
    // Both results were reset above, so a caller may reuse them. After a failure info keeps what
    // was read before the fault.
    return Checker(data, size, info, fault).Run();
}

std::string FormatFault(const Fault& fault) {
    // Offset 16 reads "offset 0x0010 (16): ...".
    return Format("offset 0x%04zX (%zu): %s", fault.offset, fault.offset, fault.message.c_str());
}

}  // namespace radcheck
