// The adapter's picture as a front end keeps it: its own copy, brought up to
// date by drawing again only the picture lines that changed since it was
// last brought up to date (PictureChanges, machine.h). The window draws
// through it, and so does the recorder's --frames, so a frame written is the
// frame the window shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"

namespace frontend {

class PictureCopy {
 public:
    // Whether the adapter's picture changed since the last Update (or the
    // copy was invalidated).
    bool Stale() const;
    // Draws the lines changed since the last Update (every line after
    // Invalidate, and at the first); the lines drawn are first..last-1
    // (first == last: none).
    void Update(int* first, int* last);
    // The next Update draws every line.
    void Invalidate() { whole_ = true; }

    // 720 x 400 pixels, 0xRRGGBB, line by line, once updated.
    const uint32_t* Pixels() const { return pixels_.data(); }

 private:
    std::vector<uint32_t> pixels_;
    uint64_t seen_ = 0;  // the picture change drawn up to
    bool whole_ = true;
};

}  // namespace frontend
