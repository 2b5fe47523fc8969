// The screen copies and the position menu.

#include <gtest/gtest.h>

#include <string>

#include "assets/assets.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "shell/shell.h"

namespace {

// The size is passed along because scripts contain zero bytes: an extended key is a 0 followed by
// its scan code.
void LoadKeys(const std::string& keys) {
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
}

TEST(Menu, KeysMoveTheBarAsTheTableSays) {
    struct Case {
        const char* name;
        // Scripts with a zero byte give their length, or the string would end at it. When the
        // title key is extended, the single title read takes only the 0 and the menu meets the
        // scan code as a plain character: 0x50 is P and moves to 2, 0x48 is H and wraps to 6, 0x3b
        // and 0x4d do nothing.
        std::string keys;  // the title screen's key first, then the menu's
        uint8_t position;
    } cases[] = {
        {"Enter at once", std::string("x\r"), 1},
        {"Down arrow", std::string("x\0\x50\r", 5), 2},
        {"Up arrow wraps from 1 to 6", std::string("x\0\x48\r", 5), 6},
        {"Down from 6 wraps to 1", std::string("x\0\x48\0\x50\r", 7), 1},
        {"H and P act as the arrows", std::string("xPPPH\r"), 3},
        {"h, p, digits and other keys do nothing", std::string("xhp12 \x1b\0\x3b\r", 10), 1},
        {"extended key on the title: Down", std::string("\0\x50\r", 3), 2},
        {"extended key on the title: Up", std::string("\0\x48\r", 3), 6},
        {"extended key on the title: F1", std::string("\0\x3b\r", 3), 1},
        {"extended key on the title: Right", std::string("\0\x4d\0\x50\r", 5), 2},
    };
    for (const Case& c : cases) {
        pc::MachineReset();
        LoadKeys(c.keys);
        // No case expects 4, so a value left over from before the menu fails; the menu has to
        // start from 1 itself.
        Position = 4;
        DosReadKey();  // the title screen's one read
        ChoosePosition();
        EXPECT_EQ(Position, c.position) << c.name;
    }
}

// The attributes of the menu's 21 inner cells on box rows 1 to 6.
std::string MenuAttributes() {
    std::string rows;
    for (int row = 10; row <= 15; ++row) {
        for (int column = 30; column <= 50; ++column)
            rows += static_cast<char>(TextWindowRead(static_cast<uint16_t>(row * 80 + column)) >> 8);
    }
    return rows;
}

TEST(Menu, BoxIsRedrawnAndOnlyTheChosenEntryHighlighted) {
    pc::MachineReset();
    ShowScreen(TitleScreen, 2000);
    // No title read here: both Down keys reach the menu and move it from 1 to 3, and z changes
    // nothing.
    LoadKeys(
        std::string("\0\x50\0\x50"
                    "z\r",
                    6));
    ChoosePosition();
    ASSERT_EQ(Position, 3);
    std::string attributes = MenuAttributes();
    for (int entry = 1; entry <= 6; ++entry) {
        for (int i = 0; i < 21; ++i) {
            // The highlight swaps the two halves of the attribute, foreground and background.
            uint8_t expected = entry == 3 ? 0x50 : 0x05;
            EXPECT_EQ(static_cast<uint8_t>(attributes[(entry - 1) * 21 + i]), expected) << entry << "," << i;
        }
    }
    // The box covers rows 9-16, columns 29-51; the title shows around it.
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            uint16_t cell = static_cast<uint16_t>(row * 80 + column);
            bool inBox = row >= 9 && row <= 16 && column >= 29 && column <= 51;
            Cell expected = inBox ? MenuBox[(row - 9) * 23 + column - 29] : TitleScreen[cell];
            // Entry 3 lies on row 9 + 3. Only the attribute byte differs there; the character in
            // the low byte must survive the highlight.
            if (inBox && row == 12 && column >= 30 && column <= 50)
                expected = static_cast<Cell>((expected & 0xFF) | 0x5000);
            ASSERT_EQ(TextWindowRead(cell), expected) << row << "," << column;
        }
    }
}

TEST(Screens, BlitBlockKeepsTheRowPitch) {
    pc::MachineReset();
    const Cell block[6] = {0x1141, 0x1142, 0x1143, 0x2244, 0x2245, 0x2246};
    // The first row fills cells 3278 to 3280, the last being column 0 of row 41. The second starts
    // at 3358, a full 80 cells after the first, and leaves the cell before it blank.
    BlitBlock(block, 3, 2, 40, 78);  // runs past the row end into the next row
    EXPECT_EQ(TextWindowRead(40 * 80 + 78), 0x1141);
    EXPECT_EQ(TextWindowRead(40 * 80 + 80), 0x1143);
    EXPECT_EQ(TextWindowRead(41 * 80 + 78), 0x2244);
    EXPECT_EQ(TextWindowRead(41 * 80 + 77), 0x0720);
}

TEST(Screens, FormCopiesAllFortyThreeRows) {
    pc::MachineReset();
    ShowScreen(FormScreen, 3440);
    for (uint16_t i = 0; i < 3440; ++i) ASSERT_EQ(TextWindowRead(i), FormScreen[i]) << i;
    // The first cell after 43 * 80 is still blank, so the copy stops in time.
    EXPECT_EQ(TextWindowRead(3440), 0x0720);
}

}  // namespace
