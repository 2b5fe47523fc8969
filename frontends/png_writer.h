// Writes a picture as an RGB PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace frontend {

// pixels: width x height values of 0xRRGGBB, row by row. Returns false and
// sets error when the file cannot be written.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error);

}  // namespace frontend
