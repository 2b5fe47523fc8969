// The window's picture scaler: crisp where pixels are whole, mixed only at
// the edges between them, and the same picture whether scaled at once or a
// few changed lines at a time.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontends/picture_scaler.h"

namespace {

using frontend::PictureScaler;

std::vector<uint32_t> Pattern(int width, int height, uint32_t seed) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    uint32_t v = seed;
    for (uint32_t& p : pixels) {
        v = v * 1103515245u + 12345u;
        p = (v >> 8) & 0xFFFFFF;
    }
    return pixels;
}

std::vector<uint32_t> ScaleAll(PictureScaler& scaler, const std::vector<uint32_t>& source, int height) {
    std::vector<uint32_t> out(static_cast<size_t>(scaler.OutputWidth()) * scaler.OutputHeight(), 0xDEAD);
    int first, last;
    scaler.Scale(source.data(), 0, height, 0, out.data(), scaler.OutputWidth(), &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, scaler.OutputHeight());
    return out;
}

TEST(PictureScalerTest, WholeFactorsRepeatEachPixelExactly) {
    std::vector<uint32_t> source = Pattern(36, 20, 1);
    PictureScaler scaler;
    scaler.Resize(36, 20, 72, 60);
    std::vector<uint32_t> out = ScaleAll(scaler, source, 20);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 72; ++x)
            ASSERT_EQ(out[y * 72 + x], source[(y / 3) * 36 + x / 2]) << x << "," << y;
}

TEST(PictureScalerTest, OnlyPixelsAcrossAnEdgeMix) {
    // Two columns, black and white, 4:3 of the adapter's 720 x 400 shape.
    const int width = 720, height = 400, outWidth = 960, outHeight = 720;
    std::vector<uint32_t> source(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) source[y * width + x] = (x / 9 + y / 16) % 2 ? 0xFFFFFF : 0x000000;
    PictureScaler scaler;
    scaler.Resize(width, height, outWidth, outHeight);
    std::vector<uint32_t> out = ScaleAll(scaler, source, height);
    int mixed = 0;
    for (uint32_t p : out) {
        ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);  // grey: channels stay apart
        if (p != 0 && p != 0xFFFFFF) ++mixed;
    }
    // 80 x 25 cells: at most one mixed pixel across each vertical edge per
    // row and one row across each horizontal edge.
    EXPECT_GT(mixed, 0);
    EXPECT_LE(mixed, 80 * outHeight + 25 * outWidth);
}

TEST(PictureScalerTest, ChangedLinesGiveTheSamePictureAsAWholeScale) {
    const int width = 720, height = 400;
    for (int outHeight : {720, 400, 300, 1080}) {
        const int outWidth = outHeight * 4 / 3;
        std::vector<uint32_t> source = Pattern(width, height, 7);
        PictureScaler scaler, whole;
        scaler.Resize(width, height, outWidth, outHeight);
        whole.Resize(width, height, outWidth, outHeight);
        std::vector<uint32_t> out = ScaleAll(scaler, source, height);
        // Change a few bands of lines and scale only those.
        const int bands[][2] = {{0, 1}, {15, 32}, {199, 200}, {383, 400}, {399, 400}, {100, 300}};
        uint32_t seed = 11;
        for (const auto& band : bands) {
            std::vector<uint32_t> fresh = Pattern(width, band[1] - band[0], seed++);
            std::copy(fresh.begin(), fresh.end(), source.begin() + band[0] * width);
            int first, last;
            scaler.Scale(source.data(), band[0], band[1], 0, out.data(), outWidth, &first, &last);
            EXPECT_LT(first, last);
            ASSERT_EQ(out, ScaleAll(whole, source, height)) << outHeight << " band " << band[0];
        }
    }
}

TEST(PictureScalerTest, AMovedPictureIsTheSameAsOneScaledAfresh) {
    // A picture of a few hundred distinct lines taller than the source,
    // shown through a window that moves: down by one line, by sixteen, by
    // one again, back up, and with a wrong hint where the lines changed.
    const int width = 720, height = 400, outWidth = 960, outHeight = 720;
    std::vector<uint32_t> page = Pattern(width, 2 * height, 3);
    PictureScaler scaler, whole;
    scaler.Resize(width, height, outWidth, outHeight);
    whole.Resize(width, height, outWidth, outHeight);
    std::vector<uint32_t> out(static_cast<size_t>(outWidth) * outHeight);
    int top = 0;
    struct Step {
        int move;  // lines the window moves down
        int hint;  // what the scaler is told
    };
    const Step steps[] = {{0, 0}, {1, 1}, {1, 1}, {16, 16}, {1, 1}, {-3, -3}, {2, 7}, {0, 1}, {5, 0}};
    for (const Step& step : steps) {
        top += step.move;
        std::vector<uint32_t> source(page.begin() + top * width, page.begin() + (top + height) * width);
        int first, last;
        scaler.Scale(source.data(), 0, height, step.hint, out.data(), outWidth, &first, &last);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, outHeight);
        ASSERT_EQ(out, ScaleAll(whole, source, height)) << "top " << top << " hint " << step.hint;
    }
}

}  // namespace
