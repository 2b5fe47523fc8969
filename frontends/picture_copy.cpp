/*
 * Keeps a pixel copy of the PC's picture current by rendering only the lines changed since the
 * last change count it saw, or the whole picture while whole_ is set.
 */
#include "frontends/picture_copy.h"

namespace frontend {

bool PictureCopy::Stale() const { return whole_ || pc::GetPictureChanges().count != seen_; }

void PictureCopy::Update(int* first, int* last) {
    if (pixels_.empty()) pixels_.assign(static_cast<size_t>(pc::kPictureWidth) * pc::kPictureHeight, 0);
    if (whole_) {
        *first = 0;
        *last = pc::kPictureHeight;
    } else {
        pc::ChangedPictureLines(seen_, first, last);
    }
    whole_ = false;
    seen_ = pc::GetPictureChanges().count;
    if (*first < *last) pc::RenderPictureLines(pixels_.data(), *first, *last);
}

}  // namespace frontend
