/*
 * Encodes a picture as a PNG in memory by having libpng hand its output to AppendBytes, which adds
 * it to the caller's vector. libpng reports errors by jumping back to the setjmp in EncodePng,
 * which then frees its structures and returns false with the vector empty.
 */
#include "frontends/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <new>

namespace frontend {
namespace {

// Called from libpng's C code: nothing may be thrown through it.
void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
    std::vector<uint8_t>* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        bytes->insert(bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// There is nothing to flush in memory, but libpng given no flush function would use its own, which
// takes the io pointer for a FILE.
void FlushBytes(png_structp) {}

}  // namespace

bool EncodePng(const uint32_t* pixels, int width, int height, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // Allocated before the libpng structures exist and before setjmp, so a throw here leaks
    // nothing and a jump back does not skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        bytes->clear();
        return false;
    }
    png_set_write_fn(png, bytes, AppendBytes, FlushBytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // PNG wants red, green, blue in that order: 0x123456 becomes 12 34 56, whatever the
            // machine's byte order.
            row[x * 3 + 0] = static_cast<uint8_t>(in[x] >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(in[x] >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(in[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace frontend
