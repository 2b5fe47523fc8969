// Compares the sound a live run played (a recording of the device's
// output) with the headless recording of the same tune, piece by piece:
// each piece of the capture is looked for in the reference near where the
// piece before it was found. A piece found nowhere is a drop-out (sound
// missing, silence inserted, a blend over a cut); a piece found at another
// offset than the one before is a skip (samples dropped or repeated). The
// offset's slow change over the run is the drift between the device's
// clock and the PC's.
//
//   sound_match REFERENCE.wav CAPTURE [--raw RATE] [--from S] [--to S] [--piece MS]
//               [--clock FILE [--until T] [--onsets]]
//
// REFERENCE is a 16-bit mono WAV at the capture's rate (vrkapp --headless
// ... --wav FILE --rate RATE); CAPTURE a 16-bit mono WAV, or with --raw
// bare samples at RATE. --from and --to bound the capture's stretch
// compared, in seconds from the capture's first sound (default: all of
// it); --piece is the piece's length (default 100 ms).
//
// --clock names the capture's clock: lines "SAMPLES SECONDS [...]", the
// samples read so far and the wall-clock time (CLOCK_REALTIME) they had
// been read at; the sound's moment is taken as when the server mixed it. With it, --until ends the
// comparison at wall-clock time T, and --onsets prints the wall-clock
// moment of each sound that is in the capture but not in the reference (a
// tone over the tune: the line input's refusal beep) as "onset T", instead
// of counting it as a drop-out.
//
// Prints a line per drop-out and skip, then the totals as KEY VALUE lines:
// pieces, dropouts, skips, skipped-ms, drift-ms, drift-ppm.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sound {
    std::vector<float> samples;
    uint32_t rate = 0;
};

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Samples(const uint8_t* p, size_t bytes, Sound* s) {
    s->samples.resize(bytes / 2);
    for (size_t i = 0; i < s->samples.size(); ++i)
        s->samples[i] = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
}

// A 16-bit mono WAV: the fmt chunk's rate, the data chunk's samples (to
// the file's end where the data chunk's size was never filled in).
bool ReadWav(const char* path, Sound* s) {
    std::vector<uint8_t> b;
    if (!ReadFile(path, &b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) ||
        std::memcmp(b.data() + 8, "WAVE", 4))
        return false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le32(b.data() + at + 4);
        if (!std::memcmp(b.data() + at, "fmt ", 4) && at + 24 <= b.size()) {
            if ((b[at + 10] | b[at + 11] << 8) != 1 || (b[at + 22] | b[at + 23] << 8) != 16) return false;
            s->rate = Le32(b.data() + at + 12);
        } else if (!std::memcmp(b.data() + at, "data", 4)) {
            const size_t n = std::min<size_t>(size, b.size() - at - 8);
            Samples(b.data() + at + 8, n, s);
            return s->rate != 0;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

size_t FirstSound(const std::vector<float>& x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 200) return i;
    return x.size();
}

double Energy(const float* x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// The reference at fractional position p, by windowed-sinc interpolation
// over eight samples (Lanczos): a capture whose rate was nudged lands
// between the reference's samples, and at a few kHz a straight line
// between them would already leave more over than the sound's own
// differences.
float At(const std::vector<float>& r, double p) {
    if (p < 4 || p + 5 >= static_cast<double>(r.size())) return 0;
    const long i = static_cast<long>(std::floor(p));
    const double t = p - static_cast<double>(i);
    if (t < 1e-9) return r[static_cast<size_t>(i)];
    constexpr double kPi = 3.14159265358979323846;
    double v = 0;
    for (long k = -3; k <= 4; ++k) {
        const double x = t - static_cast<double>(k);
        const double w = std::sin(kPi * x) * std::sin(kPi * x / 4) / (kPi * kPi * x * x / 4);
        v += w * r[static_cast<size_t>(i + k)];
    }
    return static_cast<float>(v);
}

// The piece x[0..n) looked for in the reference at offsets from..to
// (whole samples), the best refined to a fraction.
double Find(const float* x, size_t n, const std::vector<float>& r, long from, long to) {
    from = std::max(from, 0L);
    to = std::min(to, static_cast<long>(r.size()) - static_cast<long>(n) - 2);
    if (from > to) return -1;
    std::vector<double> score(static_cast<size_t>(to - from + 1));
    long at = from;
    double top = -1e300;
    for (long o = from; o <= to; ++o) {
        const float* y = r.data() + o;
        double xy = 0, yy = 0;
        for (size_t i = 0; i < n; ++i) {
            xy += static_cast<double>(x[i]) * y[i];
            yy += static_cast<double>(y[i]) * y[i];
        }
        // Least squares of x - y: |x|^2 - 2xy + |y|^2, lowest where this is highest.
        const double s = 2 * xy - yy;
        score[static_cast<size_t>(o - from)] = s;
        if (s > top) {
            top = s;
            at = o;
        }
    }
    double frac = 0;
    if (at > from && at < to) {
        const double a = score[static_cast<size_t>(at - from - 1)], b = top,
                     c = score[static_cast<size_t>(at - from + 1)];
        const double d = a - 2 * b + c;
        if (d < 0) frac = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    return static_cast<double>(at) + frac;
}

// The piece x[0..n) looked for near offset o0 (the reference's position
// for the piece's middle, less the capture's), the reference read at the
// capture's pace: one sample of the capture takes 1 + slope of the
// reference. Returns the offset found, refined to a fraction.
double FindNear(const float* x, size_t n, const std::vector<float>& r, double at, double o0, double slope,
                long near) {
    const size_t span = n + 2 * static_cast<size_t>(near) + 1;
    std::vector<float> w(span);
    const double base =
        at + o0 - static_cast<double>(near) * (1 + slope) - slope * static_cast<double>(n) / 2;
    for (size_t m = 0; m < span; ++m) w[m] = At(r, base + static_cast<double>(m) * (1 + slope));
    return o0 + (Find(x, n, w, 0, 2 * near) - static_cast<double>(near)) * (1 + slope);
}

// What is left of x[0..n) after taking away the reference read from
// position p0 to p1 (the offset moving evenly over the piece), of the
// piece's energy.
double Residual(const float* x, size_t n, const std::vector<float>& r, double p0, double p1) {
    double e = 0, ex = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        const double d = x[i] - At(r, p0 + (p1 - p0) * f + static_cast<double>(i));
        e += d * d;
        ex += static_cast<double>(x[i]) * x[i];
    }
    return ex > 0 ? e / ex : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: sound_match REFERENCE.wav CAPTURE [--raw RATE] [--from S] [--to S] [--piece MS]\n");
        return 2;
    }
    uint32_t rawRate = 0;
    double from = 0, to = 1e9, pieceMs = 100, until = 1e300;
    const char* clock = nullptr;
    bool onsets = false;
    for (int i = 3; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--onsets")) onsets = true;
        else if (more && !std::strcmp(argv[i], "--raw"))
            rawRate = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (more && !std::strcmp(argv[i], "--from")) from = std::atof(argv[++i]);
        else if (more && !std::strcmp(argv[i], "--to")) to = std::atof(argv[++i]);
        else if (more && !std::strcmp(argv[i], "--piece")) pieceMs = std::atof(argv[++i]);
        else if (more && !std::strcmp(argv[i], "--clock")) clock = argv[++i];
        else if (more && !std::strcmp(argv[i], "--until")) until = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "sound_match: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Sound ref, cap;
    if (!ReadWav(argv[1], &ref)) {
        std::fprintf(stderr, "sound_match: %s: not a 16-bit mono WAV\n", argv[1]);
        return 2;
    }
    if (rawRate) {
        std::vector<uint8_t> b;
        if (!ReadFile(argv[2], &b)) {
            std::fprintf(stderr, "sound_match: %s: cannot read\n", argv[2]);
            return 2;
        }
        Samples(b.data(), b.size(), &cap);
        cap.rate = rawRate;
    } else if (!ReadWav(argv[2], &cap)) {
        std::fprintf(stderr, "sound_match: %s: not a 16-bit mono WAV\n", argv[2]);
        return 2;
    }
    if (cap.rate != ref.rate) {
        std::fprintf(stderr, "sound_match: the capture is at %u Hz, the reference at %u Hz\n", cap.rate,
                     ref.rate);
        return 2;
    }
    const double rate = cap.rate;
    const size_t n = static_cast<size_t>(rate * pieceMs / 1000);
    // The capture's sample 0 on the wall clock: the earliest arrival of a
    // read (later ones only came later), once the sink plays in short
    // blocks: before any sound, an idle sink hands out what it made ahead
    // in a few big ones.
    std::vector<std::pair<double, double>> reads;  // samples read so far, seconds
    if (clock) {
        FILE* f = std::fopen(clock, "r");
        if (!f) {
            std::fprintf(stderr, "sound_match: %s: cannot read\n", clock);
            return 2;
        }
        double samples, seconds, latency;
        while (std::fscanf(f, "%lf %lf %lf", &samples, &seconds, &latency) == 3)
            reads.emplace_back(samples, seconds);
        std::fclose(f);
    }
    double base = 1e300;
    for (const auto& [samples, seconds] : reads)
        if (samples >= static_cast<double>(FirstSound(cap.samples)) + rate / 2)
            base = std::min(base, seconds - samples / rate);
    if (base == 1e300) base = 0;
    auto wall = [&](size_t sample) { return base + static_cast<double>(sample) / rate; };
    const size_t capFirst = FirstSound(cap.samples), refFirst = FirstSound(ref.samples);
    if (capFirst == cap.samples.size() || refFirst == ref.samples.size()) {
        std::fprintf(stderr, "sound_match: no sound in the %s\n",
                     capFirst == cap.samples.size() ? "capture" : "reference");
        return 1;
    }
    const size_t begin = capFirst + static_cast<size_t>(from * rate);
    size_t end = std::min(cap.samples.size(), capFirst + static_cast<size_t>(std::min(to, 1e6) * rate));
    if (clock && until < 1e300)
        end = std::min(end, static_cast<size_t>(std::max(0.0, (until - base) * rate)));
    std::printf("capture: %.2f s, first sound at %.3f s; reference: %.2f s, first sound at %.3f s; %u Hz\n",
                static_cast<double>(cap.samples.size()) / rate, static_cast<double>(capFirst) / rate,
                static_cast<double>(ref.samples.size()) / rate, static_cast<double>(refFirst) / rate,
                cap.rate);

    // The capture in steps of a quarter piece: each step looked for near
    // where the steps before it lead (the offset moves evenly while the
    // device's rate is nudged), and within a second when not found there.
    // A residual of -10 dB: the same sound. (The tune's notes come in on
    // the chip's samples of their register writes, which the live run's
    // timer interrupts may take a few microseconds apart from the headless
    // run's: at an attack a step can differ by a few per cent.)
    constexpr double kMatched = 0.1;
    constexpr double kOnset = 3000;  // RMS of what stands out of the reference: a beep of 6000
    constexpr double kSkip = 12;     // samples off the offset's course: dropped or repeated
    constexpr double kMostSlope = 0.006;
    const size_t q = n / 4;
    const long wide = static_cast<long>(rate), near = static_cast<long>(rate / 500);
    const double quiet = 200.0 * 200.0 * static_cast<double>(q) / 100;
    long pieces = 0, dropouts = 0, skips = 0;
    double skipped = 0;
    bool found = false;
    double offset = 0, slope = 0;  // reference minus capture position, and its change a sample
    double firstOffset = 0, firstAt = 0, lastOffset = 0, lastAt = 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long tracked = 0;
    double lastOnset = -1e300;
    bool pieceOut = false;
    for (size_t at = begin, step = 0; at + q <= end; at += q, ++step) {
        if (step % 4 == 0) {
            if (pieceOut) ++dropouts;
            pieceOut = false;
            ++pieces;
        }
        const float* x = cap.samples.data() + at;
        const double t = static_cast<double>(at - capFirst) / rate;
        if (Energy(x, q) < quiet) continue;  // nearly silent: nothing to place
        const double predicted = offset + slope * static_cast<double>(q);
        double o = -1, residual = 1;
        if (found) {
            o = FindNear(x, q, ref.samples, static_cast<double>(at), predicted, slope, near);
            residual =
                Residual(x, q, ref.samples, static_cast<double>(at) + o - slope * static_cast<double>(q) / 2,
                         static_cast<double>(at) + o + slope * static_cast<double>(q) / 2);
        }
        if (residual > kMatched && !(onsets && found)) {
            const long centre = found ? static_cast<long>(std::lround(static_cast<double>(at) + predicted))
                                      : static_cast<long>(refFirst) + static_cast<long>(at - capFirst);
            const double wider =
                Find(x, q, ref.samples, centre - wide, centre + wide) - static_cast<double>(at);
            const double r =
                Residual(x, q, ref.samples, static_cast<double>(at) + wider, static_cast<double>(at) + wider);
            if (r < residual) {
                o = wider;
                residual = r;
            }
        }
        if (onsets && found) {
            // Where the capture first stands out of the reference for a
            // few milliseconds on end (a note's attack differs for less:
            // the live sound's interpolation against the recording's
            // filter): what was added starts there.
            const size_t ms = static_cast<size_t>(rate / 1000);
            auto loud = [&](size_t i) {
                double e = 0;
                for (size_t k = i; k < i + ms; ++k) {
                    const double d =
                        cap.samples[at + k] - At(ref.samples, static_cast<double>(at + k) + predicted);
                    e += d * d;
                }
                return e / static_cast<double>(ms) > kOnset * kOnset;
            };
            for (size_t i = 0; i + ms <= q && at + i + 3 * ms <= cap.samples.size(); i += ms) {
                if (loud(i) && loud(i + ms) && loud(i + 2 * ms)) {
                    const double onset = wall(at + i);
                    if (onset > lastOnset + 0.15) std::printf("onset %.4f\n", onset);
                    lastOnset = onset;
                    break;
                }
            }
            if (residual > kMatched) {
                offset = predicted;
                continue;
            }
        }
        if (residual > kMatched) {
            if (!pieceOut)
                std::printf("drop-out at %.2f s: found nowhere (%.0f%% left over)\n", t,
                            100 * std::min(residual, 9.99));
            pieceOut = true;
            continue;
        }
        if (found && std::fabs(o - predicted) > kSkip) {
            ++skips;
            skipped += std::fabs(o - predicted);
            std::printf("skip at %.2f s: %+.2f ms\n", t, (o - predicted) * 1000 / rate);
            slope = 0;
        } else if (found) {
            slope = std::clamp(0.5 * slope + 0.5 * (o - offset) / static_cast<double>(q), -kMostSlope,
                               kMostSlope);
        }
        if (!found) {
            firstOffset = o;
            firstAt = t;
        }
        found = true;
        offset = o;
        lastOffset = o;
        lastAt = t;
        sx += t;
        sy += o;
        sxx += t * t;
        sxy += t * o;
        ++tracked;
    }
    if (pieceOut) ++dropouts;
    const double k = static_cast<double>(tracked);
    const double fit = tracked > 1 ? (k * sxy - sx * sy) / (k * sxx - sx * sx) : 0;
    std::printf("pieces %ld\ndropouts %ld\nskips %ld\nskipped-ms %.2f\ndrift-ms %+.2f\ndrift-ppm %+.1f\n",
                pieces, dropouts, skips, skipped * 1000 / rate, (lastOffset - firstOffset) * 1000 / rate,
                fit / rate * 1e6);
    std::printf("compared %.1f s from %.1f s\n", lastAt - firstAt, firstAt);
    return 0;
}
