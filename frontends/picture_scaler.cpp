/*
 * Scales a picture incrementally: Resize fixes the sizes and works out for every output column and
 * row which source pixels it reads, and Scale then redraws what a range of changed lines reaches.
 * Scale first finds lines whose pixels it already holds, scales the others across into free slots,
 * and last builds the output rows from the slots. Rows outside the reported run are not touched,
 * so output must still hold them from earlier calls, and the first Scale after Resize should cover
 * every line.
 */
#include "frontends/picture_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace frontend {
namespace {

// a and b mixed, b by weight/256, each channel of 0xRRGGBB.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t weight) {
    // keep and weight add up to 256, so the largest sum, 0xFF00FF * 256, still fits 32 bits and
    // blue never carries into red.
    const uint32_t keep = 256 - weight;
    const uint32_t redBlue = ((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight) >> 8 & 0xFF00FF;
    const uint32_t green = ((a & 0x00FF00) * keep + (b & 0x00FF00) * weight) >> 8 & 0x00FF00;
    return redBlue | green;
}

// Two lines mixed byte by byte, b by weight/256: the same as Mix on each
// pixel, in a form the compiler turns into vector code.
void MixLines(const uint8_t* a, const uint8_t* b, uint32_t weight, uint8_t* out, size_t bytes) {
    // The weight can be 256, one more than a byte holds; a sum is at most 255 * 256 = 65280.
    const uint16_t keep = static_cast<uint16_t>(256 - weight), take = static_cast<uint16_t>(weight);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((a[i] * keep + b[i] * take) >> 8);
}

}  // namespace

void PictureScaler::MakeTaps(int source, int output, std::vector<Tap>* taps) {
    taps->resize(static_cast<size_t>(output));
    const double scale = static_cast<double>(output) / source;
    for (int x = 0; x < output; ++x) {
        // The output pixel covers [left, right) in source pixels.
        const double centre = (x + 0.5) / scale;
        double weight;
        int index;
        // Enlarging 2 to 3 (scale 1.5), output pixel 1 covers 0.667 to 1.333: index 0, and the
        // third of a source pixel past the edge is half its footprint, so the weight is 128.
        if (scale >= 1) {
            const double left = x / scale, right = (x + 1) / scale;
            index = static_cast<int>(std::floor(left));
            weight = right > index + 1 ? (right - (index + 1)) * scale : 0;
        } else {
            // Shrinking by half, output pixel 0 has its centre at 1.0, which gives index 0 and
            // weight 0.5: the mean of source pixels 0 and 1.
            index = static_cast<int>(std::floor(centre - 0.5));
            weight = centre - 0.5 - index;
        }
        if (index < 0) {
            index = 0;
            weight = 0;
        }
        // The last source pixel has no neighbour. Weight 0 keeps Scale from reading index + 1,
        // which would be the next line's first pixel or lie past the last line.
        if (index >= source - 1) {
            index = source - 1;
            weight = 0;
        }
        (*taps)[static_cast<size_t>(x)] =
            Tap{index, static_cast<uint32_t>(std::lround(std::clamp(weight, 0.0, 1.0) * 256))};
    }
}

void PictureScaler::Resize(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    outputWidth_ = outputWidth;
    outputHeight_ = outputHeight;
    MakeTaps(sourceWidth, outputWidth, &columns_);
    MakeTaps(sourceHeight, outputHeight, &rows_);
    const size_t slots = 2 * static_cast<size_t>(sourceHeight);
    across_.assign(slots * static_cast<size_t>(outputWidth), 0);
    kept_.assign(slots * static_cast<size_t>(sourceWidth), 0);
    slotOf_.resize(static_cast<size_t>(sourceHeight));
    // Every line starts with a slot of its own. The zeros in kept_ and across_ agree, since a line
    // of zeros scales to zeros, so even a match before anything was scaled is right.
    for (int y = 0; y < sourceHeight; ++y) slotOf_[static_cast<size_t>(y)] = y;
    newSlotOf_ = slotOf_;
    slotUsed_.assign(slots, 0);
}

void PictureScaler::Scale(const uint32_t* source, int first, int last, int moved, uint32_t* output,
                          int outputPitch, int* firstRow, int* lastRow) {
    first = std::max(first, 0);
    last = std::min(last, sourceHeight_);
    *firstRow = *lastRow = 0;
    if (first >= last || outputWidth_ == 0 || outputHeight_ == 0) return;
    const size_t lineBytes = static_cast<size_t>(sourceWidth_) * sizeof(uint32_t);
    // Lines outside the range keep their slots; a line in it takes the slot
    // of the line it moved from when that holds the same pixels.
    newSlotOf_ = slotOf_;
    std::fill(slotUsed_.begin(), slotUsed_.end(), 0);
    for (int y = 0; y < sourceHeight_; ++y) {
        const uint32_t* in = source + static_cast<size_t>(y) * sourceWidth_;
        int& slot = newSlotOf_[static_cast<size_t>(y)];
        if (y >= first && y < last) {
            slot = -1;
            const int from = y + moved;
            if (from >= 0 && from < sourceHeight_) {
                // This reads the old map, as newSlotOf_ is being rewritten. The comparison makes
                // moved only a hint: a wrong value costs a rescale, not a wrong picture. With
                // moved 0, lines in the range that did not change are found too.
                const int candidate = slotOf_[static_cast<size_t>(from)];
                if (std::memcmp(Kept(candidate), in, lineBytes) == 0) slot = candidate;
            }
        }
        if (slot >= 0) slotUsed_[static_cast<size_t>(slot)] = 1;
    }
    // Slots are overwritten only now that all comparisons with the old contents are done. Each
    // line marks at most one slot, so with 400 lines at most 400 of the 800 are in use and the
    // search cannot run off the end.
    int free = 0;
    for (int y = first; y < last; ++y) {
        int& slot = newSlotOf_[static_cast<size_t>(y)];
        if (slot >= 0) continue;
        while (slotUsed_[static_cast<size_t>(free)]) ++free;
        slot = free;
        slotUsed_[static_cast<size_t>(free)] = 1;
        const uint32_t* in = source + static_cast<size_t>(y) * sourceWidth_;
        std::memcpy(Kept(slot), in, lineBytes);
        uint32_t* out = Across(slot);
        for (const Tap& tap : columns_) {
            const uint32_t a = in[tap.index];
            *out++ = tap.weight ? Mix(a, in[tap.index + 1], tap.weight) : a;
        }
    }
    slotOf_.swap(newSlotOf_);
    // The rows that read a changed line: the taps only go forward, so
    // they are one run.
    int from = 0;
    // A row with weight also reads the line after its index: with first = 10, a row at index 9 is
    // skipped at weight 0 but redrawn at weight 128.
    while (from < outputHeight_ &&
           rows_[static_cast<size_t>(from)].index + (rows_[static_cast<size_t>(from)].weight ? 1 : 0) < first)
        ++from;
    int to = from;
    while (to < outputHeight_ && rows_[static_cast<size_t>(to)].index < last) ++to;
    for (int row = from; row < to; ++row) {
        const Tap& tap = rows_[static_cast<size_t>(row)];
        const uint32_t* a = Across(slotOf_[static_cast<size_t>(tap.index)]);
        uint32_t* out = output + static_cast<size_t>(row) * outputPitch;
        if (!tap.weight) {
            std::memcpy(out, a, static_cast<size_t>(outputWidth_) * sizeof *out);
        } else {
            const uint32_t* b = Across(slotOf_[static_cast<size_t>(tap.index) + 1]);
            MixLines(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), tap.weight,
                     reinterpret_cast<uint8_t*>(out), static_cast<size_t>(outputWidth_) * 4);
        }
    }
    *firstRow = from;
    *lastRow = to;
}

}  // namespace frontend
