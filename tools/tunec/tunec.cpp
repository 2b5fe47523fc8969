// tunec: compiles a tune source into the embedded module.
//
//   tunec TUNE [--cpp OUT.cpp] [--module OUT.rad] [--report]
//
// --cpp writes the C++ unit that defines ModuleImage, --module the raw
// module file, --report how long the tune plays before and in its loop.
// A mistake in the source prints "TUNE:line: what is wrong" and exits 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/tunec/tune.h"

namespace {

// Returns 2 so that main can return the call directly; 1 is kept for read, write and tune source
// failures.
int Usage() {
    std::cerr << "usage: tunec TUNE [--cpp OUT.cpp] [--module OUT.rad] [--report]\n";
    return 2;
}

// Binary mode keeps newline bytes in the module from being translated on platforms that do so.
bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so the test comes after it: a failure that shows only at
    // the flush still counts.
    out.close();
    if (!out) {
        std::cerr << "tunec: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// "assets/tune/vrk-theme.tune" gives "vrk-theme.tune"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Report(const tunec::Tune& tune, size_t bytes) {
    tunec::PlayTimeline t = tunec::WalkTune(tune);
    std::printf("module: %zu bytes, %zu instruments, %zu order entries, %zu patterns\n", bytes,
                tune.instruments.size(), tune.order.size(), tune.patterns.size());
    std::printf("order positions played:");
    for (int p : t.positions) std::printf(" %d", p);
    std::printf("\n");
    // Ticks become seconds at about 18.2 per second, so 1000 ticks print as 54.9 s.
    std::printf("played once before the loop: %ld ticks, %.1f s\n", t.introTicks,
                static_cast<double>(t.introTicks) / tunec::kTicksPerSecond);
    std::printf("the loop, from order position %d: %ld ticks, %.1f s\n", t.loopOrderPosition, t.loopTicks,
                static_cast<double>(t.loopTicks) / tunec::kTicksPerSecond);
    std::printf("until the order list first goes back: %.1f s\n",
                static_cast<double>(t.introTicks + t.loopTicks) / tunec::kTicksPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, cppOut, moduleOut;
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that comes last, without its value, fails this test and falls through to
        // Usage, because it starts with a dash. A second source name ends there too.
        if (a == "--cpp" && i + 1 < argc) cppOut = argv[++i];
        else if (a == "--module" && i + 1 < argc) moduleOut = argv[++i];
        else if (a == "--report") report = true;
        else if (!a.empty() && a[0] != '-' && source.empty()) source = a;
        else return Usage();
    }
    if (source.empty()) return Usage();

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "tunec: cannot read " << source << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    std::vector<uint8_t> module;
    tunec::Tune tune;
    // Parsing and building are separate calls because the report needs the Tune as well as the
    // bytes. Both finish before any output is opened, so a mistake in the source leaves existing
    // output files untouched.
    try {
        tune = tunec::ParseTune(text.str());
        module = tunec::BuildModule(tune);
    } catch (const tunec::TuneError& e) {
        std::cerr << source << ":" << e.line() << ": " << e.what() << "\n";
        return 1;
    }
    if (!cppOut.empty()) {
        std::string unit = tunec::ModuleSource(module, BaseName(source));
        if (!WriteFile(cppOut, unit.data(), unit.size())) return 1;
    }
    // A failed write returns before the report is printed.
    if (!moduleOut.empty() && !WriteFile(moduleOut, module.data(), module.size())) return 1;
    if (report) Report(tune, module.size());
    return 0;
}
