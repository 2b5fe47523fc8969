// The application file: the common section, then the chosen position's
// labels and slots, each written as it stands.
#include "common/shared.h"
#include "form/form.h"
#include "platform/dos.h"

// Writes the applicant's answers to disk as one sequential file: the common section as a single
// block, then the section for the chosen position. WriteApplicationFile owns the handle from
// creation to close and passes it down. Labels come from the constant tables here, answers from
// the shared PositionSlots, so the form must have filled those before the call.
const char ApplicationFileName[] = "vRK-new.app";

// sizeof counts the literal's closing NUL, so one is taken off: "\r\nNUP: " gives 8 - 1 = 7 bytes.
// This needs a string literal; a pointer would yield the pointer's size.
#define VRK_LABEL(text) \
    { text, sizeof(text) - 1 }

const PositionLabel AnythingElseLabel = VRK_LABEL("\r\nAnything else? \r\n");

namespace {

const uint8_t kCrLf[2] = {0x0D, 0x0A};

const PositionLabel kSupplierLabels[] = {
    VRK_LABEL("\r\n\r\nNet Connection: "),
    VRK_LABEL("\r\nCan supply how often? "),
    VRK_LABEL("\r\nCan supply what type? "),
};

const PositionLabel kCoderLabels[] = {
    VRK_LABEL("\r\n\r\nYears Coding: "),
    VRK_LABEL("\r\nExperience Cracking? "),
    VRK_LABEL("\r\nLanguages: "),
};

const PositionLabel kArtistLabels[] = {
    VRK_LABEL("\r\n\r\nVGA? "),
    VRK_LABEL("\r\nANSI? "),
    VRK_LABEL("\r\nAscii? "),
    VRK_LABEL("\r\nYears Experience: "),
};

const PositionLabel kTrackerLabels[] = {
    VRK_LABEL("\r\n\r\nRAD? "),
    VRK_LABEL("\r\nOther formats: "),
    VRK_LABEL("\r\nYears Experience: "),
};

const PositionLabel kDistroLabels[] = {
    VRK_LABEL("\r\n\r\nBoard Name: "), VRK_LABEL("\r\nPhone #: "),  VRK_LABEL("\r\nSysop: "),
    VRK_LABEL("\r\nNodes: "),          VRK_LABEL("\r\nHD Space: "), VRK_LABEL("\r\nSpeeds: "),
    VRK_LABEL("\r\nUsers: "),          VRK_LABEL("\r\nSoftware: "), VRK_LABEL("\r\nNUP: "),
};

const PositionLabel kFtpSiteOpLabels[] = {
    VRK_LABEL("\r\n\r\nIP: "),      VRK_LABEL("\r\nPrivate? "),    VRK_LABEL("\r\nCreate Accounts? "),
    VRK_LABEL("\r\nIP Checking? "), VRK_LABEL("\r\nHD Space: "),   VRK_LABEL("\r\nConnection Speed: "),
    VRK_LABEL("\r\nSystem type: "), VRK_LABEL("\r\n# of Users: "),
};

void WriteLabel(uint16_t handle, const PositionLabel& label) {
    DosWriteFile(handle, reinterpret_cast<const uint8_t*>(label.text), label.length);
}

// Writes the slot at its full fixed size, however short the answer in it.
void WriteSlot(uint16_t handle, uint8_t k) { DosWriteFile(handle, PositionSlots[k], kPositionSlotSize); }

}  // namespace

#undef VRK_LABEL

// Indexed by position less one, so the order must follow the kPosition values: 3 (Artist) picks
// entry 2.
const PositionLabel* const PositionLabels[6] = {
    kSupplierLabels, kCoderLabels, kArtistLabels, kTrackerLabels, kDistroLabels, kFtpSiteOpLabels,
};

// Position must be 1 to 6. One index k runs through all the slots: for Supplier, with three
// labels, slots 0 to 2 follow their questions, slot 3 follows the shared label, and any further
// slots continue that answer on lines of their own.
void WritePositionSection(uint8_t position, uint16_t handle) {
    const PositionForm& form = PositionForms[position - 1];
    const PositionLabel* labels = PositionLabels[position - 1];
    uint8_t k = 0;
    // questionCount must not exceed the entries in this position's label table.
    for (; k < form.questionCount; ++k) {
        WriteLabel(handle, labels[k]);
        WriteSlot(handle, k);
    }
    WriteLabel(handle, AnythingElseLabel);
    WriteSlot(handle, k);
    for (++k; k < form.fieldCount; ++k) {
        DosWriteFile(handle, kCrLf, 2);
        WriteSlot(handle, k);
    }
    DosWriteFile(handle, kCrLf, 2);
}

void WriteApplicationFile() {
    uint16_t handle = 0;
    // Without a handle there is nothing to write to: the answers are lost
    // and the run goes on.
    if (DosCreateFile(ApplicationFileName, 0, &handle) == 0) {
        return;
    }
    DosWriteFile(handle, CommonSection, kCommonSectionSize);
    WritePositionSection(Position, handle);
    DosCloseFile(handle);
}
