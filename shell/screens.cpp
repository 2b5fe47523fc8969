// Screen copies and the position menu.

#include "assets/assets.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/text_window.h"
#include "shell/shell.h"

// Copies cell images into the text window and runs the position menu, which leaves its choice in
// the global Position. The menu loop draws the whole box again before it recolours one row, so the
// old highlight is wiped without being tracked. That order must stay: a highlight drawn first
// would be overwritten.
uint8_t Position = kPositionAtLoad;

void ShowScreen(const Cell* image, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) TextWindowWrite(i, image[i]);
}

void BlitBlock(const Cell* block, uint8_t width, uint8_t height, uint8_t row, uint8_t column) {
    uint16_t destination = (uint16_t)(row * kTextRowPitch + column);
    for (uint8_t y = 0; y < height; ++y) {
        for (uint8_t x = 0; x < width; ++x) TextWindowWrite(destination++, *block++);
        // After a row, destination stands width cells past where it began; adding the pitch less
        // width gives the same column one row down.
        destination = (uint16_t)(destination + kTextRowPitch - width);
    }
}

enum {
    kMenuRow = 9,
    kMenuColumn = 29,
    kMenuWidth = 23,
    kMenuHeight = 8,
    kHighlightFirstColumn = 30,
    kHighlightCells = 21,
    kHighlightAttribute = 0x50
};

void DrawMenuBox() { BlitBlock(MenuBox, kMenuWidth, kMenuHeight, kMenuRow, kMenuColumn); }

void HighlightPosition() {
    uint16_t cell = (uint16_t)((kMenuRow + Position) * kTextRowPitch + kHighlightFirstColumn);
    for (uint8_t i = 0; i < kHighlightCells; ++i, ++cell) {
        Cell c = TextWindowRead(cell);
        TextWindowWrite(cell, (Cell)((c & 0x00FF) | (kHighlightAttribute << 8)));
    }
}

uint8_t ReadMenuKey() {
    uint8_t key = DosReadKey();
    // DOS reports an extended key, such as an arrow, as 0 followed by its scan code, so a second
    // read is needed.
    if (key == 0) key = DosReadKey();
    return key;
}

void ChoosePosition() {
    Position = 1;
    for (;;) {
        DrawMenuBox();
        HighlightPosition();
        uint8_t key = ReadMenuKey();
        if (key == kScanUp) {
            Position = (uint8_t)(Position == 1 ? 6 : Position - 1);
        } else if (key == kScanDown) {
            Position = (uint8_t)(Position == 6 ? 1 : Position + 1);
        } else if (key == kKeyEnter) {
            return;
        }
    }
}
