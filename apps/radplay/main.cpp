// radplay: plays, renders, traces and describes module files in RAD format
// version 1.0 with the program's own music player on the emulated PC.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/radplay/info_print.h"
#include "apps/radplay/module_check.h"
#include "apps/radplay/render.h"
#include "assets/assets.h"
#include "shell/program_reset.h"
#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "player/player_internal.h"

namespace {

const char kUsage[] =
    "usage: radplay [--no-check] FILE\n"
    "       radplay [--no-check] --trace --ticks N FILE\n"
    "       radplay [--no-check] --wav OUT.wav --seconds S [--rate R] FILE\n"
    "       radplay --info FILE\n"
    "       radplay --write-embedded FILE\n";

const char kHelp[] =
    "\n"
    "Plays a module in RAD format version 1.0 with the program's own player on\n"
    "the emulated PC. Without a mode it plays FILE live until Ctrl-C, showing the\n"
    "order position, pattern, line and time.\n"
    "\n"
    "  --trace            print every FM register write as a line 'T RR VV'\n"
    "                     (timer tick, register, value in hex)\n"
    "  --ticks N          with --trace: play N timer ticks\n"
    "  --wav OUT.wav      render to a 16-bit mono PCM WAV file\n"
    "  --seconds S        with --wav: S seconds of sound (0-86400)\n"
    "  --rate R           with --wav: sample rate 8000-384000 (default 49716)\n"
    "  --info             describe the module: speed, description, instruments,\n"
    "                     order list, patterns\n"
    "  --write-embedded   write the program's own module to FILE\n"
    "  --no-check         play a module that fails the checks, as the program would\n"
    "  --help, -h         this text\n"
    "  --version          the version\n"
    "\n"
    "A faulty module gives one line with its byte offset and status 1; a failed\n"
    "write gives status 1; a usage error gives status 2.\n";

// Standard output has taken everything written to it; says why not.
bool FinishStandardOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "radplay: standard output: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}

int UsageError(const char* message) {
    std::fprintf(stderr, "radplay: %s\n%s", message, kUsage);
    return 2;
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bytes->clear();
    uint8_t buffer[4096];
    size_t n;
    // One byte past the largest module is enough to tell the file is too long.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > radcheck::kMaxModuleSize) break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "radplay: %s: read error\n", path.c_str());
        return false;
    }
    return true;
}

int WriteEmbedded(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    bool written = std::fwrite(ModuleImage, 1, ModuleImageLength, f) == ModuleImageLength;
    int writeError = errno;
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), std::strerror(written ? errno : writeError));
        return 1;
    }
    return 0;
}

// The player reads module bytes through 16-bit offsets from the first byte,
// so a zero-filled copy of 65,536 bytes holds every byte it can reach.
uint8_t moduleBuffer[radcheck::kMaxModuleSize];

// Every FM register write as a line, with the tick it came in.
class Tracer : public pc::FrontEnd {
 public:
    void FmWritten(const pc::FmWrite& write) override {
        std::printf("%lu %02X %02X\n", tick, write.reg, write.value);
    }
    unsigned long tick = 0;
};

int Trace(unsigned long ticks) {
    Tracer tracer;
    pc::MachineReset();
    ResetProgramState();
    pc::SetFrontEnd(&tracer);
    PlayerInit(moduleBuffer);
    // A failed write stops the trace: nothing after it would arrive.
    for (tracer.tick = 1; tracer.tick <= ticks && !std::ferror(stdout); ++tracer.tick) PlayerTick();
    pc::SetFrontEnd(nullptr);
    return FinishStandardOutput() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    enum class Mode { kPlay, kTrace, kWav, kInfo, kWriteEmbedded };
    Mode mode = Mode::kPlay;
    bool modeGiven = false;
    bool check = true;
    bool ticksGiven = false, secondsGiven = false, rateGiven = false;
    unsigned long ticks = 0, seconds = 0, rate = 0;
    std::string wavPath, file;
    auto setMode = [&](Mode m) {
        if (modeGiven && mode != m) return false;
        mode = m;
        modeGiven = true;
        return true;
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                UsageError((std::string(name) + " needs a value").c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--trace") {
            if (!setMode(Mode::kTrace)) return UsageError("only one of --trace, --wav, --info, --write-embedded");
        } else if (arg == "--info") {
            if (!setMode(Mode::kInfo)) return UsageError("only one of --trace, --wav, --info, --write-embedded");
        } else if (arg == "--write-embedded") {
            if (!setMode(Mode::kWriteEmbedded)) return UsageError("only one of --trace, --wav, --info, --write-embedded");
        } else if (arg == "--wav") {
            if (!setMode(Mode::kWav)) return UsageError("only one of --trace, --wav, --info, --write-embedded");
            wavPath = value("--wav");
        } else if (arg == "--ticks") {
            if (!ParseNumber(value("--ticks"), 100000000ul, &ticks)) return UsageError("--ticks needs a whole number");
            ticksGiven = true;
        } else if (arg == "--seconds") {
            if (!ParseNumber(value("--seconds"), 86400ul, &seconds)) return UsageError("--seconds needs a whole number of seconds, at most 86400");
            secondsGiven = true;
        } else if (arg == "--rate") {
            if (!ParseNumber(value("--rate"), 384000ul, &rate) || rate < 8000) return UsageError("--rate needs a sample rate from 8000 to 384000");
            rateGiven = true;
        } else if (arg == "--no-check") {
            check = false;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return FinishStandardOutput() ? 0 : 1;
        } else if (arg == "--version") {
            std::printf("radplay %s\n", VRK_VERSION);
            return FinishStandardOutput() ? 0 : 1;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(("unknown option " + arg).c_str());
        } else if (file.empty()) {
            file = arg;
        } else {
            return UsageError("more than one FILE");
        }
    }
    if (file.empty()) return UsageError("no FILE given");
    if (ticksGiven != (mode == Mode::kTrace)) return UsageError("--trace and --ticks N go together");
    if (mode != Mode::kWav && (secondsGiven || rateGiven)) return UsageError("--seconds and --rate belong to --wav");
    if (mode == Mode::kWav && !secondsGiven) return UsageError("--wav needs --seconds S");

    if (mode == Mode::kWriteEmbedded) return WriteEmbedded(file);

    std::vector<uint8_t> bytes;
    if (!ReadFile(file, &bytes)) return 1;
    radcheck::ModuleInfo info;
    radcheck::Fault fault;
    bool valid = radcheck::CheckModule(bytes.data(), bytes.size(), &info, &fault);
    if (!valid && (check || mode == Mode::kInfo || bytes.size() > radcheck::kMaxModuleSize)) {
        std::fprintf(stderr, "radplay: %s: %s\n", file.c_str(), radcheck::FormatFault(fault).c_str());
        return 1;
    }
    if (mode == Mode::kInfo) {
        radplay::PrintInfo(stdout, info);
        return FinishStandardOutput() ? 0 : 1;
    }
    std::memcpy(moduleBuffer, bytes.data(), bytes.size());

    switch (mode) {
        case Mode::kTrace:
            return Trace(ticks);
        case Mode::kWav:
            return radplay::RenderWav(moduleBuffer, wavPath, static_cast<uint32_t>(seconds),
                                      rateGiven ? static_cast<uint32_t>(rate) : 0);
        default:
            return radplay::PlayLive(moduleBuffer);
    }
}
