// iconc: draws the program's icon from its own title screen. The emulated
// PC shows the title art in the screen font exactly as the program does
// (mode 3, the font loaded, the cells written); the logo at the top of that
// picture, at the display's 4:3 shape, is laid on a dark tile with rounded
// corners and written as a PNG at each size of the icon theme and as an SVG
// made of the picture's own pixels.
//
// usage: iconc OUTDIR NAME
//   writes OUTDIR/hicolor/SIZExSIZE/apps/NAME.png for every size and
//   OUTDIR/hicolor/scalable/apps/NAME.svg.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "platform/text_window.h"
#include "platform/video_bios.h"

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The logo: text rows 1-8 of the title screen, 16 scan lines each.
constexpr int kLogoFirstLine = 1 * 16;
constexpr int kLogoLines = 8 * 16;
// The picture's 720 x 400 pixels fill a 4:3 screen: a pixel is this many
// times as tall as it is wide.
constexpr double kPixelAspect = (3.0 / 400.0) / (4.0 / 720.0);

constexpr uint32_t kTile = 0x000000;    // the screen's own black
constexpr uint32_t kBorder = 0x555555;  // the title's dark grey frames
constexpr double kCornerShare = 0.18;   // corner radius per icon size
constexpr double kMarginShare = 0.08;   // between tile edge and logo

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The title screen as the adapter shows it, cut to the logo's ink.
Image DrawLogo() {
    pc::MachineReset();
    VideoSetMode(3);
    VideoLoadUserFont(ScreenFont, 255, 0, 16, 0);
    VideoSetCursorShape(kHiddenCursorStart, kHiddenCursorEnd);
    for (uint16_t i = 0; i < 2000; ++i) TextWindowWrite(i, TitleScreen[i]);
    std::vector<uint32_t> picture(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight);
    pc::RenderPicture(picture.data());

    int left = pc::kPictureWidth, right = -1, top = kLogoLines, bottom = -1;
    for (int y = 0; y < kLogoLines; ++y) {
        for (int x = 0; x < pc::kPictureWidth; ++x) {
            if (picture[static_cast<size_t>(kLogoFirstLine + y) * pc::kPictureWidth + x] == kTile) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    Image logo;
    if (right < 0) return logo;
    logo.width = right - left + 1;
    logo.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y) {
        const uint32_t* row = &picture[static_cast<size_t>(kLogoFirstLine + y) * pc::kPictureWidth];
        logo.pixels.insert(logo.pixels.end(), row + left, row + right + 1);
    }
    return logo;
}

// Where the logo sits on a tile of size s, in tile units: its left and top
// edge, and the width and height of one picture pixel.
struct Placement {
    double x, y, pixelWidth, pixelHeight;
};

Placement Place(const Image& logo, double s) {
    double inner = s * (1 - 2 * kMarginShare);
    double scale = inner / logo.width;
    double height = logo.height * scale * kPixelAspect;
    return {(s - inner) / 2, (s - height) / 2, scale, scale * kPixelAspect};
}

// How much of the tile's pixel (px, py) lies inside the rounded square of
// size s drawn inset from each edge, sampled on a 4 x 4 grid.
double TileCoverage(int px, int py, int s, double inset) {
    double r = s * kCornerShare - inset, low = inset + r, high = s - inset - r;
    int inside = 0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            double x = px + (i + 0.5) / 4, y = py + (j + 0.5) / 4;
            double dx = std::max({low - x, x - high, 0.0});
            double dy = std::max({low - y, y - high, 0.0});
            if (dx * dx + dy * dy <= r * r) ++inside;
        }
    }
    return inside / 16.0;
}

// The icon at size s, 0xAARRGGBB: the tile inside its border (one pixel in
// 64 of the size; none below 32 pixels), and the logo area-sampled onto it.
std::vector<uint32_t> Render(const Image& logo, int s) {
    Placement at = Place(logo, s);
    double border = s >= 32 ? s / 64.0 : 0;
    std::vector<uint32_t> out(static_cast<size_t>(s) * s);
    for (int py = 0; py < s; ++py) {
        for (int px = 0; px < s; ++px) {
            // Of the part the tile covers, the share inside the border.
            double cover = TileCoverage(px, py, s, 0);
            double inner = cover > 0 ? TileCoverage(px, py, s, border) / cover : 1;
            double rgb[3];
            for (int c = 0; c < 3; ++c) {
                int shift = 16 - 8 * c;
                rgb[c] = inner * ((kTile >> shift) & 0xFF) + (1 - inner) * ((kBorder >> shift) & 0xFF);
            }
            // The picture pixels under this tile pixel, each by its share.
            double x0 = (px - at.x) / at.pixelWidth, x1 = (px + 1 - at.x) / at.pixelWidth;
            double y0 = (py - at.y) / at.pixelHeight, y1 = (py + 1 - at.y) / at.pixelHeight;
            double sum[3] = {0, 0, 0}, area = (x1 - x0) * (y1 - y0), covered = 0;
            for (int ly = std::max(0, static_cast<int>(std::floor(y0)));
                 ly < std::min(logo.height, static_cast<int>(std::ceil(y1))); ++ly) {
                double h = std::min(y1, ly + 1.0) - std::max(y0, static_cast<double>(ly));
                for (int lx = std::max(0, static_cast<int>(std::floor(x0)));
                     lx < std::min(logo.width, static_cast<int>(std::ceil(x1))); ++lx) {
                    double w = std::min(x1, lx + 1.0) - std::max(x0, static_cast<double>(lx));
                    uint32_t p = logo.At(lx, ly);
                    for (int c = 0; c < 3; ++c) sum[c] += w * h * ((p >> (16 - 8 * c)) & 0xFF);
                    covered += w * h;
                }
            }
            for (int c = 0; c < 3; ++c) rgb[c] = (sum[c] + (area - covered) * rgb[c]) / area;
            uint32_t pixel = static_cast<uint32_t>(std::lround(cover * 255)) << 24;
            for (int c = 0; c < 3; ++c) pixel |= static_cast<uint32_t>(std::lround(rgb[c])) << (16 - 8 * c);
            out[static_cast<size_t>(py) * s + px] = pixel;
        }
    }
    return out;
}

bool WritePng(const std::string& path, const std::vector<uint32_t>& argb, int s) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(static_cast<size_t>(s) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s), static_cast<png_uint_32>(s), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < s; ++y) {
        for (int x = 0; x < s; ++x) {
            uint32_t p = argb[static_cast<size_t>(y) * s + x];
            row[x * 4 + 0] = static_cast<png_byte>(p >> 16);
            row[x * 4 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 4 + 2] = static_cast<png_byte>(p);
            row[x * 4 + 3] = static_cast<png_byte>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// The SVG: the tile and its border as a rounded rectangle, the logo as one
// path per colour made of a rectangle per run of equal pixels (runs that
// repeat on following lines joined into one taller rectangle), so that
// neighbouring pixels of one colour leave no seam between them.
bool WriteSvg(const std::string& path, const Image& logo) {
    constexpr int kSize = 256;
    Placement at = Place(logo, kSize);
    struct Run {
        int x, width;
        uint32_t colour;
        bool operator==(const Run& o) const { return x == o.x && width == o.width && colour == o.colour; }
    };
    auto runs = [&](int y) {
        std::vector<Run> result;
        for (int x = 0; x < logo.width;) {
            uint32_t c = logo.At(x, y);
            int end = x + 1;
            while (end < logo.width && logo.At(end, y) == c) ++end;
            if (c != kTile) result.push_back({x, end - x, c});
            x = end;
        }
        return result;
    };
    std::vector<uint32_t> colours;
    std::vector<std::string> shapes;
    for (int y = 0; y < logo.height;) {
        std::vector<Run> line = runs(y);
        int end = y + 1;
        while (end < logo.height && runs(end) == line) ++end;
        for (const Run& run : line) {
            size_t i = std::find(colours.begin(), colours.end(), run.colour) - colours.begin();
            if (i == colours.size()) {
                colours.push_back(run.colour);
                shapes.emplace_back();
            }
            char rect[64];
            std::snprintf(rect, sizeof rect, "M%d %dh%dv%dh-%dz", run.x, y, run.width, end - y, run.width);
            shapes[i] += rect;
        }
        y = end;
    }

    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    double r = kSize * kCornerShare, border = kSize / 64.0;
    std::fprintf(
        f,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n"
        "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"#%06X\" "
        "stroke=\"#%06X\" stroke-width=\"%g\"/>\n"
        "<g transform=\"translate(%g %g) scale(%g %g)\">\n",
        kSize, kSize, kSize, kSize, border / 2, border / 2, kSize - border, kSize - border, r - border / 2,
        kTile, kBorder, border, at.x, at.y, at.pixelWidth, at.pixelHeight);
    for (size_t i = 0; i < colours.size(); ++i) {
        std::fprintf(f, "<path fill=\"#%06X\" d=\"%s\"/>\n", colours[i], shapes[i].c_str());
    }
    std::fprintf(f, "</g>\n</svg>\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: iconc OUTDIR NAME\n");
        return 2;
    }
    const std::string dir = argv[1], name = argv[2];
    Image logo = DrawLogo();
    if (logo.width == 0) {
        std::fprintf(stderr, "iconc: the title screen shows no logo in its rows 1-8\n");
        return 1;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    for (int s : kSizes) {
        std::string folder = dir + "/hicolor/" + std::to_string(s) + "x" + std::to_string(s) + "/apps";
        fs::create_directories(folder, error);
        if (!WritePng(folder + "/" + name + ".png", Render(logo, s), s)) {
            std::fprintf(stderr, "iconc: cannot write %s/%s.png\n", folder.c_str(), name.c_str());
            return 1;
        }
    }
    std::string folder = dir + "/hicolor/scalable/apps";
    fs::create_directories(folder, error);
    if (!WriteSvg(folder + "/" + name + ".svg", logo)) {
        std::fprintf(stderr, "iconc: cannot write %s/%s.svg\n", folder.c_str(), name.c_str());
        return 1;
    }
    return 0;
}
