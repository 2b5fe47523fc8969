// The application form: the line input every answer passes through, the
// common section, the six position sections and the application file.
#pragma once

#include "platform/types.h"

// --- Field input and common section ---------------------------------------

enum {
    kLineCharacters = 73,  // the largest limit any field uses
    kCommonSectionSize = 606,
    kCommonFieldCount = 18,
    kPositionSlotCount = 13,
    kPositionSlotSize = 73,
    kOverlayWidth = 74,
    kOverlayHeight = 12,
    kOverlayCells = kOverlayWidth * kOverlayHeight,
    kOverlayRow = 24,
    kOverlayColumn = 3
};

// The one record every line is read into, laid out as the DOS buffered line
// input expects it. Never cleared: it keeps the last line read.
struct LineInput {
    uint8_t limit;                        // most bytes the line may hold, the closing CR included
    uint8_t count;                        // characters typed in the last line, CR not counted
    uint8_t characters[kLineCharacters];  // the characters, then the CR
};
static_assert(sizeof(LineInput) == 2 + kLineCharacters, "DOS record layout");

// Limit 31, count 0, characters zero at program start.
extern LineInput LineInputRecord;
constexpr LineInput kLineInputAtLoad = {31, 0, {}};

// One field of the form: the place of its first character cell on the form
// page (form rows, unaffected by the scroll), the limit stored into the
// record before its line is read, and the slot that receives the answer.
struct FieldSpec {
    uint8_t row;
    uint8_t column;
    uint8_t limit;
    uint8_t slotWidth;
    uint8_t* slot;
};

// The labelled template of the 18 common answers: 15 labels and 18
// zero-filled slots, written unchanged as the first 606 bytes of the file.
extern uint8_t CommonSection[kCommonSectionSize];

// The 18 common fields in reading order. Fields 1 to 3 read with the limit
// the record holds from program start; the others store their own.
extern const FieldSpec CommonFields[kCommonFieldCount];
enum { kCommonFieldsWithHeldLimit = 3 };

// Places the cursor at row, column (page 0), reads one line into
// LineInputRecord with the limit it holds, and copies exactly count bytes
// of it into the first bytes of slot.
void ReadField(uint8_t row, uint8_t column, uint8_t* slot);

// Steps 2 and 3 of ReadField: the line read at the cursor where it stands,
// copied into slot.
void ReadLineIntoSlot(uint8_t* slot);

// Reads the 18 common fields in table order into CommonSection.
void ReadCommonFields();

// --- Position sections -----------------------------------------------------

// 13 shared slots of 73 bytes; the chosen position's field k fills slot k
// (PositionSlots[k - 1]).
extern uint8_t PositionSlots[kPositionSlotCount][kPositionSlotSize];

// A label of the application file, with its exact length.
struct PositionLabel {
    const char* text;
    uint8_t length;
};

// Everything that belongs to one position.
struct PositionForm {
    const FieldSpec* fields;  // in reading order; field k fills slot k
    uint8_t fieldCount;
    uint8_t questionCount;  // the fields before the free-text lines
    uint8_t overlayIndex;   // which image of PositionOverlays
};

// Indexed by Position - 1.
extern const PositionForm PositionForms[6];

// The file labels of the six sections, indexed by Position - 1, one per
// question field; the free-text lines follow AnythingElseLabel.
extern const PositionLabel* const PositionLabels[6];
extern const PositionLabel AnythingElseLabel;

// Draws the chosen Position's overlay, 74 x 12, at form row 24, column 3.
void DrawPositionOverlay();

// Reads the fields of position (1 to 6) into PositionSlots, showing the
// cursor again once it stands in the first box.
void ReadPositionFields(uint8_t position);

// The form's whole input stage: the common fields, the 13-row scroll with
// the cursor hidden, the chosen position's fields; ends with the cursor
// hidden.
void ReadAnswers();

// --- Application file -------------------------------------------------------

// "vRK-new.app", zero-terminated.
extern const char ApplicationFileName[];

// Creates the application file and writes the common section and the chosen
// position's section. When the file cannot be created nothing is written.
// Reports nothing.
void WriteApplicationFile();

// Writes the section of position (1 to 6) to the open file handle: each
// question's label and slot, the free-text lines, the closing CR LF.
void WritePositionSection(uint8_t position, uint16_t handle);

// --- Reset (host tools and tests) ---------------------------------------------

// The form's globals as at program load: the line record as it starts, the
// answer slots zero again (the labels around them never change).
inline void ResetFormState() {
    LineInputRecord = kLineInputAtLoad;
    for (const FieldSpec& field : CommonFields)
        for (uint8_t i = 0; i < field.slotWidth; ++i) field.slot[i] = 0;
    for (auto& slot : PositionSlots)
        for (uint8_t& b : slot) b = 0;
}
