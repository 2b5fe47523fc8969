// The adapter's record of which picture lines changed: a front end that
// draws only those lines, on top of the picture it drew before, must end up
// with the picture the adapter shows, after any mix of what a program does
// to the adapter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/picture_copy.h"
#include "platform/cpu.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "platform/video_bios.h"
#include "shell/program_reset.h"
#include "shell/shell.h"

namespace {

using pc::kPictureHeight;
using pc::kPictureWidth;

// Draws as a front end would: only the changed lines, into its own copy
// (and into one of R, G, B, 255 bytes, as the page keeps it).
struct FrontEnd {
    std::vector<uint32_t> pixels =
        std::vector<uint32_t>(static_cast<size_t>(kPictureWidth) * kPictureHeight, 0);
    std::vector<uint32_t> rgba = pixels;
    uint64_t seen = 0;

    // The number of lines drawn.
    int Draw() {
        int first, last;
        pc::ChangedPictureLines(seen, &first, &last);
        seen = pc::GetPictureChanges().count;
        pc::RenderPictureLines(pixels.data(), first, last);
        pc::RenderPictureLinesRgba(rgba.data(), first, last);
        return last - first;
    }
};

// The picture's pixels as the bytes R, G, B, 255 each.
std::vector<uint8_t> RgbaBytes(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> bytes;
    for (uint32_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p >> 16));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
        bytes.push_back(static_cast<uint8_t>(p));
        bytes.push_back(0xFF);
    }
    return bytes;
}

std::vector<uint8_t> AsBytes(const std::vector<uint32_t>& pixels) {
    const auto* data = reinterpret_cast<const uint8_t*>(pixels.data());
    return std::vector<uint8_t>(data, data + pixels.size() * sizeof(uint32_t));
}

std::vector<uint32_t> WholePicture() {
    std::vector<uint32_t> pixels(static_cast<size_t>(kPictureWidth) * kPictureHeight);
    pc::RenderPicture(pixels.data());
    return pixels;
}

void WriteCrtc(uint8_t index, uint8_t value) {
    PortWrite(0x3D4, index);
    PortWrite(0x3D5, value);
}

void Frames(int n) { pc::IdleUntil(pc::Now() + static_cast<pc::Picos>(n) * 14268 * pc::kPicosPerUs); }

// One thing a program does to the adapter, chosen by a number.
void Act(uint32_t choice, uint32_t value) {
    switch (choice % 12) {
        case 0:
        case 1:
        case 2:  // text, now and then blinking, anywhere in the text window
            TextWindowWrite(static_cast<uint16_t>(value % 4000), static_cast<Cell>(value * 2654435761u >> 8));
            break;
        case 3:
            VideoSetCursorPosition(0, static_cast<uint8_t>(value % 27), static_cast<uint8_t>(value % 80));
            break;
        case 4:
            VideoSetCursorShape(static_cast<uint8_t>(value % 18), static_cast<uint8_t>(value / 7 % 16));
            break;
        case 5: WriteCrtc(0x08, static_cast<uint8_t>(value % 16)); break;  // preset row
        case 6: {                                                          // display start
            uint16_t start = static_cast<uint16_t>(value % 20 * 80);
            WriteCrtc(0x0C, static_cast<uint8_t>(start >> 8));
            WriteCrtc(0x0D, static_cast<uint8_t>(start));
            break;
        }
        case 7:  // a colour
            PortWrite(0x3C8, static_cast<uint8_t>(value % 64));
            for (int c = 0; c < 3; ++c) PortWrite(0x3C9, static_cast<uint8_t>(value >> (4 * c)));
            break;
        case 8:  // blinking on or off
            PortRead(0x3DA);
            PortWrite(0x3C0, 0x10);
            PortWrite(0x3C0, value % 2 ? 0x0C : 0x04);
            PortWrite(0x3C0, 0x20);
            break;
        case 9: {  // a glyph
            uint8_t glyph[16];
            for (int i = 0; i < 16; ++i) glyph[i] = static_cast<uint8_t>(value >> i);
            VideoLoadUserFont(glyph, 1, static_cast<uint16_t>(value % 256), 16, 0);
            break;
        }
        case 10: Frames(static_cast<int>(value % 20)); break;
        default: pc::IdleUntil(pc::Now() + value % 5000 * pc::kPicosPerUs); break;
    }
}

TEST(PictureChangesTest, DrawingOnlyChangedLinesGivesTheWholePicture) {
    pc::MachineReset();
    FrontEnd front;
    uint32_t random = 12345;
    auto next = [&random] { return random = random * 1103515245u + 12345u; };
    for (int step = 0; step < 3000; ++step) {
        Act(next() >> 16, next() >> 4);
        if (next() % 3 == 0) {
            front.Draw();
            const std::vector<uint32_t> whole = WholePicture();
            ASSERT_EQ(front.pixels, whole) << "step " << step;
            ASSERT_EQ(AsBytes(front.rgba), RgbaBytes(whole)) << "step " << step;
        }
    }
}

TEST(PictureChangesTest, AFrontEndDrawsOnlyWhatChanged) {
    pc::MachineReset();
    FrontEnd front;
    EXPECT_EQ(front.Draw(), kPictureHeight);
    // The cursor hidden and no blinking text: frames pass, nothing changes.
    VideoSetCursorShape(0x20, 0);
    front.Draw();
    Frames(40);
    EXPECT_EQ(front.Draw(), 0);
    // A cell on row 3 changes: its 16 lines; the same value again: none.
    TextWindowWrite(3 * 80 + 5, 0x1F41);
    EXPECT_EQ(front.Draw(), 16);
    TextWindowWrite(3 * 80 + 5, 0x1F41);
    EXPECT_EQ(front.Draw(), 0);
    // A cell below the screen (row 30): none shown.
    TextWindowWrite(30 * 80, 0x1F41);
    EXPECT_EQ(front.Draw(), 0);
    // The cursor shown on row 10 blinks: its row every 8 frames.
    VideoSetCursorPosition(0, 10, 0);
    VideoSetCursorShape(14, 15);
    front.Draw();
    Frames(16);
    EXPECT_EQ(front.Draw(), 16);
    // The preset row moves everything, once it is latched at a frame start.
    WriteCrtc(0x08, 3);
    EXPECT_EQ(front.Draw(), 0);
    Frames(1);
    EXPECT_EQ(front.Draw(), kPictureHeight);
    EXPECT_EQ(front.pixels, WholePicture());
}

// The picture the window shows and --frames writes, kept up to date frame
// by frame through the whole program (title, menu, form, the glide, the
// fade), against the adapter's whole picture at each of those frames.
class CopyAgainstWholePicture : public pc::FrontEnd {
 public:
    void FrameStart(const pc::FrameInfo&) override {
        if (!copy.Stale()) return;
        int first, last;
        copy.Update(&first, &last);
        ++updated;
        if (first == last) return;
        pc::RenderPicture(whole.data());
        if (!std::equal(whole.begin(), whole.end(), copy.Pixels())) ++differing;
    }
    frontend::PictureCopy copy;
    std::vector<uint32_t> whole = std::vector<uint32_t>(static_cast<size_t>(kPictureWidth) * kPictureHeight);
    int updated = 0;
    int differing = 0;
};

TEST(PictureChangesTest, TheWindowsAndTheFramesCopyIsTheWholePictureThroughTheProgram) {
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vrk-picture-copy-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);  // the application file lands here
    std::string keys = std::string("x\0\x50\r", 4);
    for (int i = 1; i <= 25; ++i) keys += "answer " + std::to_string(i) + "\r";
    pc::MachineOptions options;
    options.keyDelayMs = 200;  // the cursor blinks between the keys
    pc::MachineReset(options);
    ResetProgramState();
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    CopyAgainstWholePicture front;
    pc::SetFrontEnd(&front);
    pc::Run(RunProgram);
    pc::SetFrontEnd(nullptr);
    ResetProgramState();
    std::filesystem::current_path(here);
    std::filesystem::remove_all(dir);
    EXPECT_GT(front.updated, 221 + 64) << "the glide and the fade at least";
    EXPECT_EQ(front.differing, 0) << "of " << front.updated << " frames drawn from their changes";
}

}  // namespace
