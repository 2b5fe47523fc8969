// Scales the adapter's picture to the size it is shown at, on the CPU, for
// the changed lines only.
//
// Each output pixel takes the share of the source pixels its own footprint
// covers (area sampling): where the footprint lies inside one source pixel
// the output is that pixel exactly, and only the output pixels that straddle
// an edge between two source pixels mix them. Text stays crisp at any size
// and has no jagged steps where the scale is not a whole number. Scales
// below 1 mix the two nearest pixels.
//
// Two passes: every source line is scaled across into a line of the output
// width and kept with a copy of the line it came from; the output rows are
// then made from one or two of those lines. A changed source line costs one
// horizontal pass and the output rows it reaches; a line that only moved
// (the picture scrolled by a known number of lines) costs a comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frontend {

class PictureScaler {
 public:
    // Source of sourceWidth x sourceHeight pixels to an output of
    // outputWidth x outputHeight; forgets every line scaled so far.
    void Resize(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

    // Scales the source lines first..last-1 (0xRRGGBB, pitch sourceWidth)
    // and writes every output row they reach into output (0xRRGGBB, pitch
    // in pixels). The rows written are [*firstRow, *lastRow); none when
    // *firstRow == *lastRow. moved: the picture may have moved up by that
    // many lines since the last call (source line y showing what line
    // y + moved showed); lines found so are not scaled again.
    void Scale(const uint32_t* source, int first, int last, int moved, uint32_t* output, int outputPitch,
               int* firstRow, int* lastRow);

    int OutputWidth() const { return outputWidth_; }
    int OutputHeight() const { return outputHeight_; }

 private:
    // One output coordinate: the first source pixel and the weight (0-256)
    // of the one after it.
    struct Tap {
        int index;
        uint32_t weight;
    };
    static void MakeTaps(int source, int output, std::vector<Tap>* taps);
    uint32_t* Across(int slot) { return across_.data() + static_cast<size_t>(slot) * outputWidth_; }
    uint32_t* Kept(int slot) { return kept_.data() + static_cast<size_t>(slot) * sourceWidth_; }

    int sourceWidth_ = 0, sourceHeight_ = 0, outputWidth_ = 0, outputHeight_ = 0;
    std::vector<Tap> columns_, rows_;
    // Twice as many slots as lines, so that a scroll finds free ones:
    // each holds a source line (kept_) and that line scaled across.
    std::vector<uint32_t> across_, kept_;
    std::vector<int> slotOf_, newSlotOf_;  // per source line
    std::vector<uint8_t> slotUsed_;
};

}  // namespace frontend
