// spectrogram: draws a WAV render's spectrogram and level over time into a
// PNG and prints the measures a render is judged by.
//
//   spectrogram IN.wav OUT.png [--from S] [--to S] [--px N]
//
// --from and --to pick the span (in seconds), --px the pixels per second
// (default 20, or 10 for spans above two minutes).
// The picture: on top, frequency (30 Hz to 16 kHz, on a log scale) against
// time, brighter for louder; below, the level in dBFS (RMS per 50 ms in
// orange, peak in grey) with lines at -12 and -20 dBFS. Ticks mark every
// second, labelled every ten; the spectrogram has lines at 100 Hz, 1 kHz
// and 10 kHz.
//
// Printed: length, peak, clipped samples (at full scale), the average
// level (RMS over the whole span, dBFS), the loudest and the quietest
// second, and the longest stretch of silence (below -60 dBFS).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Audio {
    uint32_t rate = 0;
    std::vector<double> samples;  // mono, -1 to 1 (full scale 32768)
};

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit an int. The bytes 44 AC 00 00 give 0x44 + 0xAC00 = 44100.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// 16-bit PCM WAV, mono or stereo (channels averaged).
bool ReadWav(const std::string& path, Audio* audio) {
    // Walks the chunks after the 12-byte RIFF header until it meets the sample data. A file that
    // cannot be opened yields no bytes and fails the size test. The format chunk has to come
    // before the data: until it is read, bits is 0 and the data chunk is refused.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return false;
    uint16_t channels = 0, bits = 0;
    for (size_t p = 12; p + 8 <= d.size();) {
        uint32_t size = Le32(&d[p + 4]);
        const unsigned char* body = &d[p + 8];
        if (std::memcmp(&d[p], "fmt ", 4) == 0 && size >= 16) {
            // Format tag 1 is plain PCM; every other tag is refused.
            if (Le16(body) != 1) return false;
            channels = Le16(body + 2);
            audio->rate = Le32(body + 4);
            bits = Le16(body + 14);
        } else if (std::memcmp(&d[p], "data", 4) == 0) {
            if (bits != 16 || channels < 1) return false;
            // The size in the header may exceed what the file holds, so it is cut to the bytes
            // present. The division below then drops an incomplete last frame: 10 bytes of stereo
            // give 2 frames.
            size = std::min<uint32_t>(size, static_cast<uint32_t>(d.size() - p - 8));
            size_t frames = size / (2u * channels);
            audio->samples.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                double sum = 0;
                for (uint16_t c = 0; c < channels; ++c)
                    sum += static_cast<int16_t>(Le16(body + 2 * (i * channels + c)));
                audio->samples[i] = sum / channels / 32768.0;
            }
            return true;
        }
        // Chunks are padded to an even length and the pad byte is not in the size: a chunk of 5
        // bytes takes 8 + 5 + 1 = 14.
        p += 8 + size + (size & 1);
    }
    return false;
}

// Forward transform in place, not scaled; the caller divides by the length. The length must be a
// power of two, since the blocks double from 2 up to n.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, as the in-place passes below expect. j counts with
    // its bits reversed: for n = 8 it runs 4, 2, 6 while i runs 1, 2, 3. Swapping only when i < j
    // keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins two transforms of len / 2 into one of len. The second half is multiplied by
    // w, which turns by one len-th of a circle per step, and the sum and difference give the two
    // halves of the result.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * kPi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

struct Rgb {
    uint8_t r, g, b;
};

// Dark blue through purple and orange to pale yellow, for 0 to 1.
// Quantised to 160 steps, so that the picture fits a 256-colour palette.
Rgb Heat(double t) {
    static const double kStops[][3] = {{0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                                       {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
    // The eight stops make seven intervals. For t = 0.5 the position is 3.5, halfway between stops
    // 3 and 4, giving (185, 57, 82). At t = 1 the position is 7, and holding i at 6 with f = 1
    // gives the last stop without reading beyond it.
    t = std::round(std::clamp(t, 0.0, 1.0) * 160) / 160 * 7;
    int i = std::min(static_cast<int>(t), 6);
    double f = t - i;
    auto mix = [&](int c) {
        return static_cast<uint8_t>(kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f);
    };
    return {mix(0), mix(1), mix(2)};
}

// An RGB canvas, three bytes per pixel in rows from the top, starting black.
class Image {
 public:
    Image(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3, 0) {}
    // Points outside the picture are dropped, and the drawing code counts on it: a tick for the
    // last second may fall one column past the right edge, and the 10 kHz line lies above the top
    // when the sample rate is low.
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Digits from a 3 x 5 font, scaled by 2, top-left at (x, y).
    void Text(int x, int y, const std::string& s, Rgb c) {
        static const char* kGlyphs[10] = {
            "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
            "111100111001111", "111100111101111", "111001001001001", "111101111101111", "111101111001111"};
        for (char ch : s) {
            if (ch >= '0' && ch <= '9') {
                for (int r = 0; r < 5; ++r)
                    for (int q = 0; q < 3; ++q)
                        if (kGlyphs[ch - '0'][r * 3 + q] == '1')
                            for (int dy = 0; dy < 2; ++dy)
                                for (int dx = 0; dx < 2; ++dx) Set(x + q * 2 + dx, y + r * 2 + dy, c);
            }
            // Six pixels of digit and two of gap. Other characters draw nothing but still take up
            // their place.
            x += 8;
        }
    }
    bool WritePng(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back to this point, so it has to be set before the
        // writing calls below. The branch then frees the structures and closes the file.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return false;
        }
        png_init_io(png, f);
        png_set_compression_level(png, 9);
        // An indexed picture when the colours fit a palette, else RGB.
        std::vector<png_color> palette;
        std::vector<uint8_t> indexed(static_cast<size_t>(w_) * h_);
        // Looks each pixel's colour up in the palette built so far. The 257th colour ends the loop
        // with the palette at 256 entries and the remaining indexes unset, so only a size below
        // 256 proves that every pixel has its index. The heat scale has 161 colours, and the
        // background, bars, lines and ticks add at most six.
        for (size_t i = 0; i < indexed.size(); ++i) {
            const uint8_t* c = &px_[i * 3];
            size_t k = 0;
            while (k < palette.size() &&
                   !(palette[k].red == c[0] && palette[k].green == c[1] && palette[k].blue == c[2]))
                ++k;
            if (k == palette.size()) {
                if (palette.size() == 256) break;
                palette.push_back({c[0], c[1], c[2]});
            }
            indexed[i] = static_cast<uint8_t>(k);
        }
        const bool usePalette = palette.size() < 256;
        png_set_IHDR(png, info, static_cast<png_uint_32>(w_), static_cast<png_uint_32>(h_), 8,
                     usePalette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (usePalette) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_write_info(png, info);
        for (int y = 0; y < h_; ++y) {
            const size_t row = static_cast<size_t>(y) * w_;
            png_write_row(png, usePalette ? &indexed[row] : const_cast<png_bytep>(&px_[row * 3]));
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        // Closing flushes the buffered bytes, so a full disk may show up only here.
        return std::fclose(f) == 0;
    }

 private:
    int w_, h_;
    std::vector<uint8_t> px_;
};

// Amplitude to decibels: 1 gives 0 and 0.1 gives -20. Zero has no logarithm and gets -200, far
// below everything the picture shows.
double Db(double x) { return x > 0 ? 20 * std::log10(x) : -200; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: spectrogram IN.wav OUT.png [--from S] [--to S] [--px N]\n");
        return 2;
    }
    // A negative end stands for the end of the file; a px of 0 leaves the scale to be chosen from
    // the length.
    double from = 0, to = -1;
    int px = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--from") == 0) from = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--to") == 0) to = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--px") == 0) px = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "spectrogram: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    Audio audio;
    if (!ReadWav(argv[1], &audio) || audio.rate == 0) {
        std::fprintf(stderr, "spectrogram: %s is not a 16-bit PCM WAV file\n", argv[1]);
        return 1;
    }
    const double rate = audio.rate;
    size_t first = static_cast<size_t>(std::max(0.0, from) * rate);
    size_t last =
        to > 0 ? std::min(audio.samples.size(), static_cast<size_t>(to * rate)) : audio.samples.size();
    // Also catches a file without samples. From here on the span holds at least one sample, so
    // dividing by its size is defined.
    if (first >= last) {
        std::fprintf(stderr, "spectrogram: nothing to show\n");
        return 1;
    }
    // Index 0 is now the start of the span, which is why from is added again wherever a time is
    // printed.
    const std::vector<double> s(audio.samples.begin() + static_cast<long>(first),
                                audio.samples.begin() + static_cast<long>(last));
    const double seconds = static_cast<double>(s.size()) / rate;

    // ---- measures
    double peak = 0, energy = 0;
    long clipped = 0;
    for (double x : s) {
        peak = std::max(peak, std::fabs(x));
        energy += x * x;
        // The two limits differ because 16-bit samples run from -32768 to 32767. Channels are
        // averaged before this, so a stereo frame counts only when both channels sit at the same
        // limit.
        if (x >= 32767.0 / 32768.0 || x <= -1.0) ++clipped;
    }
    // -60 dBFS is an amplitude of 0.001, so 16-bit values from -32 to 32 count as silent.
    const double silence = std::pow(10.0, -60.0 / 20);
    size_t run = 0, longestRun = 0, longestEnd = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        run = std::fabs(s[i]) < silence ? run + 1 : 0;
        // The strict comparison keeps the earliest of equally long stretches.
        if (run > longestRun) {
            longestRun = run;
            longestEnd = i;
        }
    }
    double loudest = -200, quietest = 0;
    double loudestAt = 0, quietestAt = 0;
    const size_t second = static_cast<size_t>(rate);
    // Steps through whole seconds that do not overlap; a shorter remainder at the end is left out,
    // so that each level is taken over the same number of samples.
    for (size_t i = 0; i + second <= s.size(); i += second) {
        double e = 0;
        for (size_t k = i; k < i + second; ++k) e += s[k] * s[k];
        double db = Db(std::sqrt(e / static_cast<double>(second)));
        if (db > loudest) loudest = db, loudestAt = static_cast<double>(i) / rate;
        if (db < quietest) quietest = db, quietestAt = static_cast<double>(i) / rate;
    }
    std::printf("length        %.2f s (%.2f to %.2f)\n", seconds, static_cast<double>(first) / rate,
                static_cast<double>(last) / rate);
    std::printf("peak          %.2f dBFS\n", Db(peak));
    std::printf("clipped       %ld samples\n", clipped);
    std::printf("average level %.2f dBFS RMS\n", Db(std::sqrt(energy / static_cast<double>(s.size()))));
    std::printf("loudest 1 s   %.2f dBFS RMS at %.0f s\n", loudest, loudestAt + from);
    std::printf("quietest 1 s  %.2f dBFS RMS at %.0f s\n", quietest, quietestAt + from);
    std::printf("longest silence %.3f s (below -60 dBFS, ending at %.2f s)\n",
                static_cast<double>(longestRun) / rate, static_cast<double>(longestEnd) / rate + from);

    // ---- picture
    const int pxPerSecond = px > 0 ? px : seconds > 120 ? 10 : 20;
    const int width = std::max(1, static_cast<int>(seconds * pxPerSecond));
    const int specH = 360, gap = 6, levelH = 140, marginB = 20;
    const int height = specH + gap + levelH + marginB;
    Image img(width, height);
    const size_t n = 4096;
    // Frequencies above half the sample rate do not exist in the file, so the axis stops there: at
    // a rate of 22050 it ends at 11025 Hz.
    const double fLow = 30, fHigh = std::min(16000.0, rate / 2);
    std::vector<double> window(n);
    // A Hann window fades both ends of the block to zero, which keeps its cut edges from smearing
    // energy across the spectrum. Its mean is about one half, which the scaling of the bins below
    // has to make up for.
    for (size_t i = 0; i < n; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (n - 1));
    std::vector<std::complex<double>> buf(n);
    for (int x = 0; x < width; ++x) {
        const double centre = (x + 0.5) / pxPerSecond * rate;
        for (size_t i = 0; i < n; ++i) {
            // The block is centred on the column and reads zeros beyond the span. At 44100 Hz and
            // 20 pixels per second, column 0 is centred on sample 1102, so its block starts at
            // -946.
            long k = static_cast<long>(centre) - static_cast<long>(n / 2) + static_cast<long>(i);
            double v = k >= 0 && k < static_cast<long>(s.size()) ? s[k] : 0;
            buf[i] = v * window[i];
        }
        Fft(buf);
        for (int y = 0; y < specH; ++y) {
            // Each pixel row covers a band of the log axis; take its strongest bin.
            double f0 = fLow * std::pow(fHigh / fLow, static_cast<double>(specH - 1 - y) / specH);
            double f1 = fLow * std::pow(fHigh / fLow, static_cast<double>(specH - y) / specH);
            size_t b0 = static_cast<size_t>(f0 * n / rate), b1 = static_cast<size_t>(f1 * n / rate);
            double m = 0;
            // At the low end a row is narrower than a bin, about 10.8 Hz at a rate of 44100, so b0
            // and b1 are often equal; the inclusive bound still reads that one bin. Bins from n /
            // 2 up mirror the lower ones and are left out.
            for (size_t b = b0; b <= std::max(b0, b1) && b < n / 2; ++b) m = std::max(m, std::abs(buf[b]));
            // A sine of amplitude 1 peaks at n / 2 in the transform, and the window halves that to
            // n / 4 = 1024.
            double db = Db(m * 4 / n);  // 0 dB: a full-scale sine
            // Maps -90 dB to the darkest colour and -6 dB to the brightest; -48 dB lands in the
            // middle.
            img.Set(x, y, Heat((db + 90) / 84));
        }
        // level: RMS and peak over 50 ms around the column
        const size_t span = static_cast<size_t>(rate / pxPerSecond);
        const size_t start = static_cast<size_t>(x) * span;
        double e = 0, p = 0;
        size_t count = 0;
        for (size_t k = start; k < start + span && k < s.size(); ++k, ++count) {
            e += s[k] * s[k];
            p = std::max(p, std::fabs(s[k]));
        }
        // 0 dB is the top row of the level panel and -60 dB or less its bottom row: -20 dB falls
        // 46 rows below the top.
        auto levelY = [&](double db) {
            return specH + gap + static_cast<int>((std::clamp(-db, 0.0, 60.0) / 60.0) * (levelH - 1));
        };
        const double rms = count ? Db(std::sqrt(e / static_cast<double>(count))) : -200;
        // The order of drawing matters: the RMS never exceeds the peak, so the orange bar covers
        // the lower part of the grey one and leaves the rest showing, and the marks go over both.
        for (int y = levelY(Db(p)); y < specH + gap + levelH; ++y) img.Set(x, y, {90, 90, 100});
        for (int y = levelY(rms); y < specH + gap + levelH; ++y) img.Set(x, y, {240, 140, 40});
        for (double mark : {-12.0, -20.0}) img.Set(x, levelY(mark), {255, 255, 255});
        for (double mark : {100.0, 1000.0, 10000.0}) {
            // The inverse of the row-to-frequency mapping above: with the axis ending at 16 kHz,
            // 1000 Hz lies 0.558 of the way up, at row 158. Drawing two columns in four makes the
            // line dashed.
            int y = specH - 1 - static_cast<int>(std::log(mark / fLow) / std::log(fHigh / fLow) * specH);
            if (x % 4 < 2) img.Set(x, y, {200, 200, 200});
        }
    }
    for (int sec = 0; sec <= static_cast<int>(seconds); ++sec) {
        int x = sec * pxPerSecond;
        int len = sec % 10 == 0 ? 8 : 3;
        for (int y = specH + gap + levelH; y < specH + gap + levelH + len; ++y)
            img.Set(x, y, {220, 220, 220});
        if (sec % 10 == 0)
            img.Text(x + 3, specH + gap + levelH + 6, std::to_string(sec + static_cast<int>(from)),
                     {220, 220, 220});
    }
    if (!img.WritePng(argv[2])) {
        std::fprintf(stderr, "spectrogram: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
