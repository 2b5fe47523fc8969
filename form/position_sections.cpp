// Position sections: the 13 shared slots, each position's fields, its
// overlay and the input stage that reads the whole form.
#include "assets/assets.h"
#include "common/shared.h"
#include "display/display.h"
#include "form/form.h"
#include "platform/hardware.h"
#include "platform/video_bios.h"

uint8_t PositionSlots[kPositionSlotCount][kPositionSlotSize] = {};

namespace {

enum { kScrollRows = 13 };

// Field k of a position fills slot k.
#define VRK_FIELD(row, column, limit, k) \
    { row, column, limit, kPositionSlotSize, PositionSlots[(k)-1] }
// A full-width free-text line: inside columns 4 to 75.
#define VRK_FREE_TEXT(row, k) VRK_FIELD(row, 4, 73, k)

const FieldSpec kSupplierFields[] = {
    VRK_FIELD(26, 47, 26, 1),  // Type of connection to the net
    VRK_FIELD(27, 47, 26, 2),  // How often can you supply
    VRK_FIELD(28, 47, 26, 3),  // What types of software
    VRK_FREE_TEXT(30, 4),     VRK_FREE_TEXT(31, 5), VRK_FREE_TEXT(32, 6),
    VRK_FREE_TEXT(33, 7),     VRK_FREE_TEXT(34, 8), VRK_FREE_TEXT(35, 9),
};

const FieldSpec kCoderFields[] = {
    VRK_FIELD(26, 32, 3, 1),  // Years coding
    VRK_FIELD(26, 61, 2, 2),  // Experience cracking
    VRK_FIELD(28, 9, 62, 3),  // Languages (box below the question)
    VRK_FREE_TEXT(30, 4),    VRK_FREE_TEXT(31, 5), VRK_FREE_TEXT(32, 6), VRK_FREE_TEXT(33, 7),
};

const FieldSpec kArtistFields[] = {
    VRK_FIELD(26, 30, 2, 1),  // VGA
    VRK_FIELD(26, 41, 2, 2),  // ANSI
    VRK_FIELD(26, 53, 2, 3),  // Ascii
    VRK_FIELD(27, 47, 3, 4),  // Years experience
    VRK_FREE_TEXT(30, 5),    VRK_FREE_TEXT(31, 6), VRK_FREE_TEXT(32, 7), VRK_FREE_TEXT(33, 8),
};

const FieldSpec kTrackerFields[] = {
    VRK_FIELD(26, 47, 2, 1),   // Do you use RAD
    VRK_FIELD(27, 44, 16, 2),  // If not, what format(s)
    VRK_FIELD(28, 47, 3, 3),   // Years experience
    VRK_FREE_TEXT(30, 4),     VRK_FREE_TEXT(31, 5), VRK_FREE_TEXT(32, 6), VRK_FREE_TEXT(33, 7),
};

const FieldSpec kDistroFields[] = {
    VRK_FIELD(26, 21, 21, 1),  // Board Name
    VRK_FIELD(26, 54, 16, 2),  // Board #
    VRK_FIELD(27, 21, 21, 3),  // Board Sysop
    VRK_FIELD(27, 54, 4, 4),   // # Nodes
    VRK_FIELD(28, 17, 8, 5),   // HD Space
    VRK_FIELD(28, 42, 9, 6),   // Modem Speeds
    VRK_FIELD(28, 66, 6, 7),   // # of Users
    VRK_FIELD(29, 28, 16, 8),  // Board Software
    VRK_FIELD(29, 52, 16, 9),  // NUP
    VRK_FREE_TEXT(32, 10),    VRK_FREE_TEXT(33, 11), VRK_FREE_TEXT(34, 12), VRK_FREE_TEXT(35, 13),
};

const FieldSpec kFtpSiteOpFields[] = {
    VRK_FIELD(26, 35, 21, 1),  // IP Address
    VRK_FIELD(27, 21, 2, 2),   // Private Site
    VRK_FIELD(27, 52, 2, 3),   // Can you create accounts
    VRK_FIELD(27, 71, 2, 4),   // IP checking
    VRK_FIELD(28, 29, 6, 5),   // How much HD space
    VRK_FIELD(28, 64, 6, 6),   // How fast net connection
    VRK_FIELD(29, 32, 11, 7),  // What kind of system
    VRK_FIELD(29, 63, 6, 8),   // How many users
    VRK_FREE_TEXT(32, 9),     VRK_FREE_TEXT(33, 10), VRK_FREE_TEXT(34, 11), VRK_FREE_TEXT(35, 12),
};

#undef VRK_FREE_TEXT
#undef VRK_FIELD

template <typename T, unsigned N>
constexpr uint8_t CountOf(const T (&)[N]) {
    return static_cast<uint8_t>(N);
}

// The overlays are stored Artist, Coder, Distro, FTP Site Op, Supplier,
// Tracker.
enum {
    kArtistOverlay = 0,
    kCoderOverlay = 1,
    kDistroOverlay = 2,
    kFtpSiteOpOverlay = 3,
    kSupplierOverlay = 4,
    kTrackerOverlay = 5
};

}  // namespace

const PositionForm PositionForms[6] = {
    {kSupplierFields, CountOf(kSupplierFields), 3, kSupplierOverlay},
    {kCoderFields, CountOf(kCoderFields), 3, kCoderOverlay},
    {kArtistFields, CountOf(kArtistFields), 4, kArtistOverlay},
    {kTrackerFields, CountOf(kTrackerFields), 3, kTrackerOverlay},
    {kDistroFields, CountOf(kDistroFields), 9, kDistroOverlay},
    {kFtpSiteOpFields, CountOf(kFtpSiteOpFields), 8, kFtpSiteOpOverlay},
};

void DrawPositionOverlay() {
    const PositionForm& form = PositionForms[Position - 1];
    BlitBlock(PositionOverlays + form.overlayIndex * kOverlayCells, kOverlayWidth, kOverlayHeight,
              kOverlayRow, kOverlayColumn);
}

void ReadPositionFields(uint8_t position) {
    const PositionForm& form = PositionForms[position - 1];
    const FieldSpec& first = form.fields[0];
    VideoSetCursorPosition(0, first.row, first.column);
    // The cursor was hidden for the scroll; it shows again already standing
    // in the first box.
    VideoSetCursorShape(kUnderlineCursorStart, kUnderlineCursorEnd);
    LineInputRecord.limit = first.limit;
    ReadLineIntoSlot(first.slot);
    for (uint8_t k = 1; k < form.fieldCount; ++k) {
        const FieldSpec& field = form.fields[k];
        LineInputRecord.limit = field.limit;
        ReadField(field.row, field.column, field.slot);
    }
}

void ReadAnswers() {
    ReadCommonFields();
    VideoSetCursorShape(kHiddenCursorStart, kHiddenCursorEnd);
    for (uint8_t row = 0; row < kScrollRows; ++row) {
        ScrollOneRow();
    }
    ReadPositionFields(Position);
    VideoSetCursorShape(kHiddenCursorStart, kHiddenCursorEnd);
}
