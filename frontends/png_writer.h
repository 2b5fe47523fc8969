// Pictures as RGB PNG files. The bytes are made in memory; the recorder
// writes them whole or not at all (frontends/output_file.h).
#pragma once

#include <cstdint>
#include <vector>

namespace frontend {

// The PNG file's bytes for a picture of width x height values of 0xRRGGBB,
// row by row, in place of what bytes held; false only when memory ran out.
bool EncodePng(const uint32_t* pixels, int width, int height, std::vector<uint8_t>* bytes);

}  // namespace frontend
