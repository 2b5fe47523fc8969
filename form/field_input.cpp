// Field input: the shared line-input record, ReadField and the common
// section with its 18 fields.
#include "form/form.h"
#include "platform/dos.h"
#include "platform/video_bios.h"

LineInput LineInputRecord = kLineInputAtLoad;

// Runs of zero bytes for the slots.
#define VRK_Z1 "\0"
#define VRK_Z2 VRK_Z1 VRK_Z1
#define VRK_Z3 VRK_Z2 VRK_Z1
#define VRK_Z4 VRK_Z2 VRK_Z2
#define VRK_Z8 VRK_Z4 VRK_Z4
#define VRK_Z16 VRK_Z8 VRK_Z8
#define VRK_Z17 VRK_Z16 VRK_Z1
#define VRK_Z20 VRK_Z16 VRK_Z4
#define VRK_Z21 VRK_Z20 VRK_Z1
#define VRK_Z31 VRK_Z16 VRK_Z8 VRK_Z4 VRK_Z3

// The section's bytes, labels and slots in file order. The last slot (21
// bytes) is written as 20 zeros: the literal's terminating zero is its 21st
// byte, so the literal is exactly the 606 bytes of the section.
#define VRK_COMMON_SECTION                                                         \
    "Name: " VRK_Z31                                                /*   0,   6 */ \
    "\r\nHandle: " VRK_Z31                                          /*  37,  47 */ \
    "\r\nE-mail: " VRK_Z31                                          /*  78,  88 */ \
    "\r\nCountry: " VRK_Z17                                         /* 119, 130 */ \
    "\r\nArea Code: " VRK_Z4                                        /* 147, 160 */ \
    "\r\nAge: " VRK_Z3                                              /* 164, 171 */ \
    "\r\n\r\nPast Affiliates\r\n1. " VRK_Z31                        /* 174, 198 */ \
    "\r\n2. " VRK_Z31                                               /* 229, 234 */ \
    "\r\n3. " VRK_Z31                                               /* 265, 270 */ \
    "\r\n\r\nPresent Affiliates\r\n1. " VRK_Z31                     /* 301, 328 */ \
    "\r\n2. " VRK_Z31                                               /* 359, 364 */ \
    "\r\n3. " VRK_Z31                                               /* 395, 400 */ \
    "\r\n\r\nReferences              e-mail\r\n1. " VRK_Z21 VRK_Z21 /* 431 */      \
    "\r\n2. " VRK_Z21 VRK_Z21                                       /* 512, 517 */ \
    "\r\n3. " VRK_Z21 VRK_Z20                                       /* 559, 564 */

static_assert(sizeof(VRK_COMMON_SECTION) == kCommonSectionSize, "the common section is 606 bytes");

uint8_t CommonSection[kCommonSectionSize] = VRK_COMMON_SECTION;

#define VRK_COMMON_FIELD(row, column, limit, offset) \
    { row, column, limit, limit, CommonSection + (offset) }

const FieldSpec CommonFields[kCommonFieldCount] = {
    VRK_COMMON_FIELD(5, 33, 31, 6),     // Real Name
    VRK_COMMON_FIELD(6, 33, 31, 47),    // Handle/IRC Nick
    VRK_COMMON_FIELD(7, 33, 31, 88),    // Email (required)
    VRK_COMMON_FIELD(9, 24, 17, 130),   // State/Country
    VRK_COMMON_FIELD(9, 55, 4, 160),    // Area Code
    VRK_COMMON_FIELD(9, 67, 3, 171),    // Age
    VRK_COMMON_FIELD(12, 6, 31, 198),   // Past Affils 1
    VRK_COMMON_FIELD(13, 6, 31, 234),   // Past Affils 2
    VRK_COMMON_FIELD(14, 6, 31, 270),   // Past Affils 3
    VRK_COMMON_FIELD(12, 46, 31, 328),  // Present Affils 1
    VRK_COMMON_FIELD(13, 46, 31, 364),  // Present Affils 2
    VRK_COMMON_FIELD(14, 46, 31, 400),  // Present Affils 3
    VRK_COMMON_FIELD(18, 18, 21, 470),  // References 1, name
    VRK_COMMON_FIELD(18, 43, 21, 491),  // References 1, email
    VRK_COMMON_FIELD(19, 18, 21, 517),  // References 2, name
    VRK_COMMON_FIELD(19, 43, 21, 538),  // References 2, email
    VRK_COMMON_FIELD(20, 18, 21, 564),  // References 3, name
    VRK_COMMON_FIELD(20, 43, 21, 585),  // References 3, email
};

void ReadLineIntoSlot(uint8_t* slot) {
    DosReadLine(reinterpret_cast<uint8_t*>(&LineInputRecord));
    uint8_t count = LineInputRecord.count;
    for (uint8_t i = 0; i < count; ++i) {
        slot[i] = LineInputRecord.characters[i];
    }
}

void ReadField(uint8_t row, uint8_t column, uint8_t* slot) {
    VideoSetCursorPosition(0, row, column);
    ReadLineIntoSlot(slot);
}

void ReadCommonFields() {
    for (uint8_t i = 0; i < kCommonFieldCount; ++i) {
        const FieldSpec& field = CommonFields[i];
        if (i >= kCommonFieldsWithHeldLimit) {
            LineInputRecord.limit = field.limit;
        }
        ReadField(field.row, field.column, field.slot);
    }
}
