// Runs the FM chip on every reference vector of a directory and reports, for
// each, how far its output agrees with the reference: samples equal up to the
// first difference, the share of equal samples and the largest difference,
// both for the DAC output (Generate) and the sums (GenerateSums), and the
// status reads. Exits 1 unless every vector is exact.
//
// Usage: opl2_vectors [--show N] DIR
//   The environment variable VRK_OPL2_VECTORS, when set, names the directory
//   instead. --show N prints N samples around the first difference.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/opl2.h"
#include "tests/opl2_vectors/vector_file.h"

namespace {

using opl2_vectors::Comparison;
using opl2_vectors::Vector;
using pc::Opl2;

struct Run {
    std::vector<int16_t> dac;
    std::vector<int32_t> sum;
    int reads = 0;
    int badReads = 0;
    uint64_t firstBadRead = 0;
    uint8_t badGot = 0, badWant = 0;
};

// Plays the vector's program on a fresh chip, making the samples between
// events in one call each.
template <typename T>
void Play(const Vector& v, std::vector<T>* out, Run* run) {
    Opl2 chip;
    out->assign(v.samples, 0);
    uint64_t done = 0;
    auto make = [&](uint64_t until) {
        if (until <= done) return;
        if constexpr (sizeof(T) == 2) chip.Generate(out->data() + done, until - done);
        else chip.GenerateSums(out->data() + done, until - done);
        done = until;
    };
    for (const opl2_vectors::Event& e : v.events) {
        make(e.sample);
        if (!e.read) {
            chip.Write(e.reg, e.value);
            continue;
        }
        const uint8_t got = chip.ReadStatus() & 0xE0;
        ++run->reads;
        if (got != e.value) {
            if (run->badReads++ == 0) {
                run->firstBadRead = e.sample;
                run->badGot = got;
                run->badWant = e.value;
            }
        }
    }
    make(v.samples);
}

void PrintComparison(const Comparison& c) {
    std::printf(" %8" PRIu64 " %7.2f%% %6" PRId64 " |", c.firstDifference,
                c.count ? 100.0 * static_cast<double>(c.equal) / static_cast<double>(c.count) : 100.0,
                c.largest);
}

template <typename T>
void Show(const char* what, const std::vector<T>& got, const std::vector<T>& want, uint64_t at, int n) {
    const uint64_t from = at > static_cast<uint64_t>(n / 4) ? at - n / 4 : 0;
    std::printf("  %s from sample %" PRIu64 " (ours / reference):\n", what, from);
    for (uint64_t i = from; i < want.size() && i < from + static_cast<uint64_t>(n); ++i)
        std::printf("    %8" PRIu64 " %7d %7d%s\n", i, static_cast<int>(got[i]), static_cast<int>(want[i]),
                    got[i] == want[i] ? "" : "  *");
}

}  // namespace

int main(int argc, char** argv) {
    int show = 0;
    const char* dirArg = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) {
            show = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: opl2_vectors [--show N] DIR\n");
            return 2;
        } else {
            dirArg = argv[i];
        }
    }
    const char* env = std::getenv("VRK_OPL2_VECTORS");
    const char* dir = env && *env ? env : dirArg;
    if (!dir) {
        std::fprintf(stderr, "usage: opl2_vectors [--show N] DIR\n");
        return 2;
    }
    const std::vector<std::string> names = opl2_vectors::List(dir);
    if (names.empty()) {
        std::fprintf(stderr, "opl2_vectors: no vectors (NAME.txt) in %s\n", dir);
        return 1;
    }
    std::printf("vectors in %s\n", dir);
    std::printf("%-22s %8s | %-24s | %-24s | %s\n", "", "", "       DAC (Generate)",
                "     sums (GenerateSums)", "status");
    std::printf("%-22s %8s | %8s %8s %6s | %8s %8s %6s | %s\n", "vector", "samples", "first", "equal", "max",
                "first", "equal", "max", "reads");
    int failed = 0;
    for (const std::string& name : names) {
        Vector v;
        std::string error;
        if (!opl2_vectors::Load(dir, name, &v, &error)) {
            std::printf("%-22s invalid: %s\n", name.c_str(), error.c_str());
            ++failed;
            continue;
        }
        Run dacRun, sumRun;
        Play(v, &dacRun.dac, &dacRun);
        Play(v, &sumRun.sum, &sumRun);
        const Comparison dac = opl2_vectors::Compare(dacRun.dac, v.dac);
        const Comparison sum = opl2_vectors::Compare(sumRun.sum, v.sum);
        std::printf("%-22s %8" PRIu64 " |", name.c_str(), v.samples);
        PrintComparison(dac);
        PrintComparison(sum);
        const int bad = dacRun.badReads + sumRun.badReads;
        std::printf(" %d/%d", dacRun.reads - dacRun.badReads, dacRun.reads);
        if (bad)
            std::printf(" (sample %" PRIu64 ": %02X, expected %02X)", dacRun.firstBadRead, dacRun.badGot,
                        dacRun.badWant);
        const bool exact = dac.Exact() && sum.Exact() && bad == 0;
        std::printf("%s\n", exact ? "" : "  DIFFERS");
        if (!exact) {
            ++failed;
            if (show > 0 && !sum.Exact()) Show("sums", sumRun.sum, v.sum, sum.firstDifference, show);
            else if (show > 0 && !dac.Exact()) Show("DAC", dacRun.dac, v.dac, dac.firstDifference, show);
        }
    }
    std::printf("%zu vectors, %zu exact\n", names.size(), names.size() - static_cast<size_t>(failed));
    return failed ? 1 : 0;
}
