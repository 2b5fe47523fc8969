// Cost of scaling the adapter's picture for the window on the CPU: the
// whole picture changed (a fade frame), the whole picture moved up by one
// line (a scroll frame) and one text row (the cursor's blink), at the
// window's default size and at full screen sizes.
//
//   build/bench/picture_scale_bench [REPEATS]    (default 300)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontends/picture_scaler.h"

namespace {

double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int width = 720, height = 400;
    std::vector<uint32_t> source(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (i / 9 + i / (16 * width)) % 3 ? 0xAAAAAA : 0x0000AA;
    const int sizes[][2] = {{960, 720}, {1440, 1080}, {1920, 1440}};
    for (const auto& size : sizes) {
        frontend::PictureScaler scaler;
        scaler.Resize(width, height, size[0], size[1]);
        std::vector<uint32_t> out(static_cast<size_t>(size[0]) * size[1]);
        // A page twice the picture's height to scroll through.
        std::vector<uint32_t> page(2 * source.size());
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = (i / 9 + i / (16 * width)) % 3 ? 0xAAAAAA : 0x0000AA;
        struct Case {
            const char* name;
            int lines;
            bool scroll;
        };
        for (const Case& c :
             {Case{"whole picture changed", height, false}, Case{"moved up one line", height, true},
              Case{"one text row changed", 16, false}}) {
            std::vector<double> times;
            for (int r = 0; r < repeats; ++r) {
                const uint32_t* picture = source.data();
                if (c.scroll) {
                    picture = page.data() + static_cast<size_t>(r % height) * width;
                } else {
                    for (int y = 0; y < c.lines; ++y) source[static_cast<size_t>(y) * width] ^= 0x010101;
                }
                auto start = std::chrono::steady_clock::now();
                int first, last;
                scaler.Scale(picture, 0, c.lines, c.scroll ? 1 : 0, out.data(), size[0], &first, &last);
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            std::printf("%4d x %4d, %-22s %.3f ms (median of %d): %4.1f%% of a core at 70 Hz\n", size[0],
                        size[1], c.name, MedianMs(times), repeats, MedianMs(times) * 70.09 / 10);
        }
    }
}
