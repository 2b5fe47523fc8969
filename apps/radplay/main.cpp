// radplay: plays, renders, traces and describes module files in RAD format
// version 1.0 with the program's own music player on the emulated PC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/radplay/info_print.h"
#include "apps/radplay/live.h"
#include "apps/radplay/module_check.h"
#include "apps/radplay/render.h"
#include "apps/radplay/song.h"
#include "apps/radplay/trace.h"
#include "assets/assets.h"
#include "frontends/output_file.h"
#include "frontends/process_setup.h"

namespace {

using radplay::FileTarget;

// The value messages in ParseOptions and the help text repeat these limits in words, so a new
// limit has to be changed there too. Kept this small, they also leave ParseWhole's arithmetic far
// from overflow.
constexpr unsigned long long kMaxTicks = 100000000;
constexpr double kMaxSeconds = 86400;
constexpr unsigned long long kMaxLoops = 10000;

// Printed with each UsageError on standard error, and ahead of kHelp on standard output for
// --help.
const char kUsage[] =
    "usage: radplay [--no-check] [-q] [--loops N] [--start N] [--mute LIST | --solo LIST] FILE...\n"
    "       radplay --info [--json] FILE...\n"
    "       radplay [--no-check] --trace --ticks N FILE\n"
    "       radplay [--no-check] --trace lines [--ticks N] [--loops N] [--start N] FILE\n"
    "       radplay [--no-check] --wav OUT [--seconds S | --loops N] [--fade S] [--start N]\n"
    "               [--rate R] [--format F] [--mute LIST | --solo LIST] [--stems DIR] FILE\n"
    "       radplay --write-embedded FILE\n";

// Begins with an empty line because --help prints it straight after kUsage.
const char kHelp[] =
    "\n"
    "Plays a module in RAD format version 1.0 with the program's own player on\n"
    "the emulated PC. Without a mode it plays each FILE live, in turn, for one\n"
    "pass of the song: from the start until play comes back to the loop point,\n"
    "or to the song's end (a song without a jump back ends after its last order\n"
    "entry). Keys, where standard input is a terminal: Space pause/resume,\n"
    "Left/Right previous/next order position, 1-9 mute or hear a channel, q or\n"
    "Esc quit, ? the keys. Where standard error is a terminal one line shows the\n"
    "title, order, pattern, line, speed, time of total, the loop and the muted\n"
    "channels.\n"
    "\n"
    "  --loops N          the looped part N more times (0-10000; a song that\n"
    "                     ends plays once)\n"
    "  --start N          start at order position N\n"
    "  --mute LIST        channels not heard, 1-9, as 1,3 or 2-5 (live and renders)\n"
    "  --solo LIST        only these channels heard\n"
    "  -q                 no status line\n"
    "  --info             describe the module: speed, description, length and loop,\n"
    "                     timing, channels, commands and instruments used,\n"
    "                     order list, patterns (those never played too)\n"
    "  --json             with --info: one JSON document (an array for several\n"
    "                     FILEs)\n"
    "  --trace            print every FM register write as a line 'T RR VV'\n"
    "                     (timer tick, register, value in hex)\n"
    "  --trace lines      print every line played: tick, order position,\n"
    "                     pattern, line, and each channel's note, instrument and\n"
    "                     command, for one pass and --loops\n"
    "  --ticks N          with --trace: play N timer ticks (0-100000000)\n"
    "  --wav OUT, -o OUT  render to OUT: .wav (16-bit PCM; RF64 past 4 GB),\n"
    "                     .flac, .ogg (Vorbis) or .opus; '-' is standard output\n"
    "                     (WAV, or --format). One pass and --loops, or:\n"
    "  --seconds S        S seconds exactly (0-86400, fractions allowed)\n"
    "  --fade S           the last S seconds fade out to silence\n"
    "  --rate R           sample rate 8000-384000 (default 49716; Opus 48000)\n"
    "  --format F         wav, flac, ogg or opus, whatever OUT's name says\n"
    "  --stems DIR        also (or, without --wav, only) one file per channel\n"
    "                     that sounds, DIR/channel-N.wav (or the format of OUT),\n"
    "                     the song with only that channel heard\n"
    "  --write-embedded   write the program's own module to FILE ('-': standard\n"
    "                     output)\n"
    "  --no-check         play a module that fails the checks, as the program\n"
    "                     would (says once what it ignores)\n"
    "  --                 the arguments after it are FILEs\n"
    "  --help, -h         this text\n"
    "  --version          the version\n"
    "\n"
    "Channels are counted 1-9 (the tune notation's ch0-ch8). A faulty module gives\n"
    "one line with its byte offset and status 1; a failed write gives status 1\n"
    "and leaves no file (an earlier file of that name stays as it was); a usage\n"
    "error gives status 2. Ctrl-C and the stop signals (SIGINT, SIGTERM, SIGHUP,\n"
    "SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU) stop the run:\n"
    "live play with status 0, a render, trace or --write-embedded with status 1\n"
    "and no file. More in radplay(1).\n";

// The command line as ParseOptions leaves it. The Given flags tell an option that was absent from
// one given the value 0: --seconds 0 asks for an empty render, while without --seconds the length
// comes from the song. They also let the checks at the end of ParseOptions find options that do
// not fit the mode. solo starts with all nine channel bits set (0x1FF) and mute with none, so by
// default every channel is heard.
struct Options {
    enum class Mode { kPlay, kTrace, kTraceLines, kRender, kInfo, kWriteEmbedded };
    Mode mode = Mode::kPlay;
    bool modeGiven = false;
    bool check = true;
    bool quiet = false;
    bool json = false;
    bool ticksGiven = false, secondsGiven = false, fadeGiven = false, rateGiven = false, loopsGiven = false;
    bool startGiven = false, maskGiven = false, formatGiven = false;
    unsigned long long ticks = 0, rate = 0, loops = 0, start = 0;
    double seconds = 0, fade = 0;
    uint16_t solo = 0x1FF, mute = 0;
    frontend::AudioFormat format = frontend::AudioFormat::kWav;
    std::string wavPath, stemsDir;
    std::vector<std::string> files;
};

// Standard output has taken everything written to it: 0, else one line and 1.
int FinishStandardOutput() {
    // fflush brings out an error in what is still buffered, ferror one from an earlier write that
    // nobody looked at. errno may be 0 by then, so the message falls back to EIO.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "radplay: standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

// Returns the exit status 2, so that a caller can write "return UsageError(...)". The same holds
// for ValueError, which leaves out the usage text.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "radplay: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// A value that is not what its option takes: one line.
int ValueError(const std::string& option, const char* value, const std::string& takes) {
    std::fprintf(stderr, "radplay: %s takes %s, not \"%s\"\n", option.c_str(), takes.c_str(), value);
    return 2;
}

// Takes plain decimal digits, without sign, space or suffix, and leaves *value alone on failure.
// The bound is tested after each digit, so v is at most max before it is multiplied by 10 and
// cannot wrap, however long the text is. With max 384000, "384001" gets as far as 38400, then
// becomes 384001 and is refused. Leading zeros are accepted.
bool ParseWhole(const char* text, unsigned long long max, unsigned long long* value) {
    if (*text == '\0') return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned long long>(*p - '0');
        if (v > max) return false;
    }
    *value = v;
    return true;
}

// Digits, with a fraction after a point: "90", "2.5", ".25".
bool ParseSeconds(const char* text, double max, double* value) {
    // The characters are checked before strtod sees them, which keeps out forms it would take by
    // itself: signs, exponents, hex, "inf" and "nan".
    bool digits = false, point = false;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') digits = true;
        else if (*p == '.' && !point) point = true;
        else return false;
    }
    // Refuses the empty text and a lone point.
    if (!digits) return false;
    const double v = std::strtod(text, nullptr);
    // A number too large for a double comes back from strtod as infinity and is refused here like
    // any other value above max.
    if (!(v <= max)) return false;
    *value = v;
    return true;
}

// "1,3,5-7": channels 1-9 as bits 0-8.
bool ParseChannels(const char* text, uint16_t* mask) {
    // Each round takes one channel or one range and then needs a comma or the end. "1,3-5" sets
    // bit 0, then bits 2 to 4, giving 0x1D. Channels named twice merge. A comma at the end fails
    // in the next round, which finds no digit, and *mask is written only when the whole list is
    // good.
    uint16_t bits = 0;
    const char* p = text;
    for (;;) {
        if (*p < '1' || *p > '9') return false;
        int from = *p++ - '0', to = from;
        if (*p == '-') {
            ++p;
            if (*p < '1' || *p > '9') return false;
            to = *p++ - '0';
            // A range must run upwards; "5-2" is refused, "3-3" is channel 3 alone.
            if (to < from) return false;
        }
        for (int c = from; c <= to; ++c) bits = static_cast<uint16_t>(bits | 1u << (c - 1));
        if (*p == '\0') break;
        if (*p++ != ',') return false;
    }
    *mask = bits;
    return true;
}

// Turns the text into the file name "x.TEXT" and lets AudioFormatOfName judge it, so --format and
// output names share one list of formats. A slash is refused first because it would change what
// the made-up name's last part is. "wave" and "oga" are refused here whatever the lookup says of
// them. The lookup's own message is dropped, since the caller prints one for --format.
bool ParseFormat(const char* text, frontend::AudioFormat* format) {
    std::string ignored;
    return std::strchr(text, '/') == nullptr && *text &&
           frontend::AudioFormatOfName(std::string("x.") + text, format, &ignored) &&
           std::strcmp(text, "wave") != 0 && std::strcmp(text, "oga") != 0;
}

// Returns -1 when the options are good, else the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
    using Mode = Options::Mode;
    // Naming the same mode again is fine, which is what lets --wav and --stems stand together:
    // both set kRender. A second, different mode fails, and --trace and --trace lines count as
    // different. Live play is never set here; it is what remains when no mode is given.
    auto setMode = [&](Mode m) {
        if (o->modeGiven && o->mode != m) return false;
        o->mode = m;
        o->modeGiven = true;
        return true;
    };
    const std::string modes = "only one of --trace, --wav (and --stems), --info, --write-embedded";
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is a FILE, not an option. After "--" everything is a FILE, even a name that
        // begins with a dash, but an empty name is still refused.
        if (filesOnly || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty()) return UsageError("an empty FILE name");
            o->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        const char* value = nullptr;
        // Takes the next argument as the value whatever it looks like, so "-o -" works, and moves
        // i past it so that the loop does not read it again. It prints its own message on failure;
        // the caller just returns 2.
        auto needValue = [&](const char* name) {
            if (i + 1 >= argc) {
                UsageError(std::string(name) + " needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        // --help and --version end parsing at once with the status of the print itself. That
        // status can be 0, which is why "go on" is -1 and not 0.
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return FinishStandardOutput();
        } else if (arg == "--version") {
            std::printf("radplay %s\n", VRK_VERSION);
            return FinishStandardOutput();
        } else if (arg == "--trace") {
            // "--trace lines" is the line trace; a FILE named lines is ./lines.
            const bool lines = i + 1 < argc && std::strcmp(argv[i + 1], "lines") == 0;
            // Steps over the word "lines", which would otherwise be taken as a FILE.
            if (lines) ++i;
            if (!setMode(lines ? Mode::kTraceLines : Mode::kTrace)) return UsageError(modes);
        } else if (arg == "--info") {
            if (!setMode(Mode::kInfo)) return UsageError(modes);
        } else if (arg == "--json") {
            o->json = true;
        } else if (arg == "--write-embedded") {
            if (!setMode(Mode::kWriteEmbedded)) return UsageError(modes);
        } else if (arg == "--wav" || arg == "-o") {
            if (!setMode(Mode::kRender)) return UsageError(modes);
            if (!needValue(arg.c_str())) return 2;
            if (!*value) return ValueError(arg, value, "a file name ('-' for standard output)");
            o->wavPath = value;
        } else if (arg == "--stems") {
            if (!setMode(Mode::kRender)) return UsageError(modes);
            if (!needValue("--stems")) return 2;
            if (!*value) return ValueError(arg, value, "a directory");
            o->stemsDir = value;
        } else if (arg == "--ticks") {
            if (!needValue("--ticks")) return 2;
            if (!ParseWhole(value, kMaxTicks, &o->ticks))
                return ValueError(arg, value, "a whole number from 0 to 100000000");
            o->ticksGiven = true;
        } else if (arg == "--seconds") {
            if (!needValue("--seconds")) return 2;
            if (!ParseSeconds(value, kMaxSeconds, &o->seconds))
                return ValueError(arg, value, "a number of seconds from 0 to 86400, such as 90 or 2.5");
            o->secondsGiven = true;
        } else if (arg == "--fade") {
            if (!needValue("--fade")) return 2;
            if (!ParseSeconds(value, kMaxSeconds, &o->fade))
                return ValueError(arg, value, "a number of seconds from 0 to 86400, such as 5 or 2.5");
            o->fadeGiven = true;
        } else if (arg == "--rate") {
            if (!needValue("--rate")) return 2;
            // ParseWhole knows an upper bound only, so the lower one is tested here on the value
            // it has just stored.
            if (!ParseWhole(value, 384000, &o->rate) || o->rate < 8000)
                return ValueError(arg, value, "a sample rate from 8000 to 384000");
            o->rateGiven = true;
        } else if (arg == "--loops") {
            if (!needValue("--loops")) return 2;
            if (!ParseWhole(value, kMaxLoops, &o->loops))
                return ValueError(arg, value, "a whole number from 0 to 10000");
            o->loopsGiven = true;
        } else if (arg == "--start") {
            if (!needValue("--start")) return 2;
            if (!ParseWhole(value, 255, &o->start))
                return ValueError(arg, value, "an order position from 0 to 255");
            o->startGiven = true;
        } else if (arg == "--mute" || arg == "--solo") {
            if (!needValue(arg.c_str())) return 2;
            // Needs no initial value: it is read only after ParseChannels has succeeded, which
            // always writes it. A second --mute or --solo replaces the first list and does not add
            // to it.
            uint16_t mask;
            if (!ParseChannels(value, &mask)) return ValueError(arg, value, "channels 1-9, as 1,3 or 2-5");
            (arg == "--mute" ? o->mute : o->solo) = mask;
            o->maskGiven = true;
        } else if (arg == "--format") {
            if (!needValue("--format")) return 2;
            if (!ParseFormat(value, &o->format)) return ValueError(arg, value, "wav, flac, ogg or opus");
            o->formatGiven = true;
        } else if (arg == "--no-check") {
            o->check = false;
        } else if (arg == "-q") {
            o->quiet = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }

    // What follows depends on the whole command line, so it waits until all arguments are read;
    // options may then come in any order, such as --ticks before --trace.
    const Mode m = o->mode;
    // Holds for each mode, so the later code can use files.front() without asking. For
    // --write-embedded the FILE is the output.
    if (o->files.empty()) return UsageError("no FILE given");
    if (o->files.size() > 1 && m != Mode::kPlay && m != Mode::kInfo) {
        return UsageError("more than one FILE: only --info and live play take several");
    }
    // The register trace is bounded by ticks alone, so it cannot go without them. The line trace
    // may, as it ends with the song and its loops.
    if (m == Mode::kTrace && !o->ticksGiven) return UsageError("--trace and --ticks N go together");
    if (o->ticksGiven && m != Mode::kTrace && m != Mode::kTraceLines)
        return UsageError("--ticks belongs to --trace");
    if (m != Mode::kRender && (o->secondsGiven || o->fadeGiven || o->rateGiven || o->formatGiven)) {
        return UsageError("--seconds, --fade, --rate and --format belong to --wav and --stems");
    }
    if (o->secondsGiven && o->loopsGiven)
        return UsageError("--seconds sets the length; --loops goes without it");
    if ((o->loopsGiven || o->startGiven) && m != Mode::kPlay && m != Mode::kRender &&
        m != Mode::kTraceLines) {
        return UsageError("--loops and --start belong to live play, --wav and --trace lines");
    }
    if (o->maskGiven && m != Mode::kPlay && m != Mode::kRender)
        return UsageError("--mute and --solo belong to live play and --wav");
    if (o->json && m != Mode::kInfo) return UsageError("--json belongs to --info");
    return -1;
}

// What ReadModuleFile got from one file, and how long the file itself is, which can be more than
// was read.
struct ModuleFile {
    std::vector<uint8_t> bytes;  // at most one byte more than a module has
    uint64_t size = 0;           // of the file, where it says
    bool sizeKnown = true;
};

// Reads path; one line on failure.
bool ReadModuleFile(const std::string& path, ModuleFile* file) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Opening a directory for reading succeeds, so it is told apart here, before read would fail
    // on it.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "radplay: %s: is a directory\n", path.c_str());
        close(fd);
        return false;
    }
    // Only a regular file states a size that counts. For a pipe or device size is the number of
    // bytes read, and Load words its message accordingly.
    file->sizeKnown = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    file->bytes.clear();
    uint8_t buffer[4096];
    // One byte past the largest module is enough to tell the file is too long.
    while (file->bytes.size() <= radcheck::kMaxModuleSize) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal came before any data was read; the read is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return false;
        }
        if (n == 0) break;
        file->bytes.insert(file->bytes.end(), buffer, buffer + n);
    }
    close(fd);
    file->size = file->sizeKnown ? static_cast<uint64_t>(st.st_size) : file->bytes.size();
    // The last read can overshoot by up to a buffer, 4096 bytes. The cut leaves one byte above the
    // maximum, which still tells Load that the file is too long.
    if (file->bytes.size() > radcheck::kMaxModuleSize + 1) file->bytes.resize(radcheck::kMaxModuleSize + 1);
    return true;
}

// The player reads module bytes through 16-bit offsets from the first byte,
// so a zero-filled copy of 65,536 bytes holds every byte it can reach.
uint8_t moduleBuffer[radcheck::kMaxModuleSize];

// What Load learned about the module now in moduleBuffer. With --no-check valid may be false, and
// info then holds just what was read before the fault.
struct Loaded {
    radcheck::ModuleInfo info;
    bool valid = false;
    uint64_t size = 0;
};

// Reads and checks one FILE into moduleBuffer. False (after one line on
// standard error) when it is not to be played.
bool Load(const std::string& path, bool check, Loaded* loaded) {
    ModuleFile file;
    if (!ReadModuleFile(path, &file)) return false;
    loaded->size = file.size;
    // Refused even with --no-check, because the copy into moduleBuffer below has room for
    // kMaxModuleSize bytes and no more. The fault is put at the first byte too many.
    if (file.bytes.size() > radcheck::kMaxModuleSize) {
        radcheck::Fault fault;
        fault.offset = radcheck::kMaxModuleSize;
        fault.message = (file.sizeKnown ? "file is " + std::to_string(file.size) + " bytes long"
                                        : std::string("file is more than 65536 bytes long")) +
                        "; a module has at most 65536";
        std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), radcheck::FormatFault(fault).c_str());
        return false;
    }
    radcheck::Fault fault;
    loaded->valid = radcheck::CheckModule(file.bytes.data(), file.bytes.size(), &loaded->info, &fault);
    // Info and Play load several FILEs in turn into this one buffer, so the tail of a longer
    // earlier module must be cleared before a shorter one is copied in. Whatever was made from the
    // earlier contents no longer matches them after this.
    std::memset(moduleBuffer, 0, sizeof moduleBuffer);
    if (!file.bytes.empty()) std::memcpy(moduleBuffer, file.bytes.data(), file.bytes.size());
    if (!loaded->valid) {
        if (check) {
            std::fprintf(stderr, "radplay: %s: %s\n", path.c_str(), radcheck::FormatFault(fault).c_str());
            return false;
        }
        // With --no-check a faulty module goes on to the caller, and Load returns true. The walk
        // is done here only to say in the message whether the player will take the module at all.
        const bool plays = radsong::Song::Walk(moduleBuffer).playable;
        std::fprintf(stderr, "radplay: %s: not checked (--no-check): %s; %s\n", path.c_str(),
                     radcheck::FormatFault(fault).c_str(),
                     plays ? "played as the player takes it" : "the player refuses it and plays nothing");
    }
    return true;
}

// The first line of the description that has any characters, or the file name without its
// directories. A description of two line breaks, "Hello", a 01h byte, a line break and "by me"
// gives "Hello."; without a description "songs/a.rad" gives "a.rad".
std::string Title(const radcheck::ModuleInfo& info, const std::string& path) {
    std::string line;
    if (info.hasDescription) {
        for (char c : info.description) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Line breaks before the first text are skipped, the first one after it ends the
            // title.
            if (u == 0x0D || u == 0x0A) {
                if (!line.empty()) break;
                continue;
            }
            // Bytes outside printable ASCII become points, so a description cannot send control
            // codes to the terminal through the status line.
            line.push_back(u >= 0x20 && u < 0x7F ? c : '.');
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) return line;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where play starts: --start's position at the speed the song has there.
bool StartOf(const Options& o, const std::string& path, radsong::Start* start) {
    // Walked from the song's own beginning, because the speed at a later position depends on what
    // was played before it. Callers walk again from the start found here. moduleBuffer must
    // already hold the module.
    const radsong::Song whole = radsong::Song::Walk(moduleBuffer);
    // Position 0 is the default, so start keeps its initial values.
    if (!o.startGiven || o.start == 0) return true;
    // The upper bound can be tested only now, with the module loaded; ParseOptions knows just the
    // general limit of 255. With 12 orders, 11 is the last position taken and the message says
    // 0-11.
    if (!whole.playable || o.start >= whole.orderCount) {
        std::fprintf(stderr, "radplay: --start %llu: %s has order positions 0-%d\n", o.start, path.c_str(),
                     whole.playable ? whole.orderCount - 1 : 0);
        return false;
    }
    start->order = static_cast<uint16_t>(o.start);
    const radsong::PlayedLine* line = whole.FirstLineAt(start->order);
    // A position that a pass from the beginning never reaches has no line there, and so no speed
    // to take over; -1 is passed on instead.
    start->speed = line ? whole.SpeedBefore(line) : -1;
    return true;
}

// Muting wins over solo where both name a channel: --solo 1-3 (0x007) with --mute 2 (0x002) leaves
// 0x005, channels 1 and 3.
uint16_t ChannelMask(const Options& o) { return static_cast<uint16_t>(o.solo & ~o.mute & 0x1FF); }

// Touches neither moduleBuffer nor the player: the embedded image goes out as it is, and a failed
// write gives one line and status 1.
int WriteEmbedded(const std::string& path) {
    frontend::OutputFile::Options options;
    options.allowStdout = true;
    std::string error;
    if (!frontend::WriteWholeFile(path, ModuleImage, ModuleImageLength, options, &error)) {
        std::fprintf(stderr, "radplay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Describes each FILE in turn; one that fails to load gives status 1 but does not keep the others
// from being printed.
int Info(const Options& o) {
    int status = 0;
    bool first = true;
    // The brackets depend on how many FILEs were named, not on how many turn out good, so a caller
    // who names two always gets an array, even an empty one.
    const bool array = o.json && o.files.size() > 1;
    if (array) std::printf("[");
    for (const std::string& path : o.files) {
        Loaded loaded;
        // The check is always on here, whatever --no-check says.
        if (!Load(path, true, &loaded)) {
            status = 1;
            continue;
        }
        const radsong::Song song = radsong::Song::Walk(moduleBuffer);
        // Holds pointers to loaded, song and moduleBuffer, so it is good for this round of the
        // loop only.
        radplay::InfoInput input{path, loaded.size, &loaded.info, moduleBuffer, &song};
        if (o.json) {
            // Keyed to what has been printed, not to the place in the list: if the second of three
            // FILEs fails, there is still exactly one comma between the other two.
            if (!first) std::printf(",\n");
            radplay::PrintInfoJson(stdout, input);
        } else {
            if (!first) std::printf("\n");
            radplay::PrintInfo(stdout, input);
        }
        first = false;
        // A stop leaves the loop and does not return, so the closing bracket below still comes and
        // the JSON stays whole.
        if (frontend::StopSignal()) break;
    }
    if (array) std::printf("]");
    // No newline when a single FILE failed and nothing was printed.
    if (o.json && (!first || array)) std::printf("\n");
    return FinishStandardOutput() ? 1 : status;
}

// Settles length, names, format and rate before RenderFiles gets the job. Wrong options give
// status 2; a module that does not load or a directory that cannot be made gives 1.
int Render(const Options& o) {
    const std::string& path = o.files.front();
    Loaded loaded;
    if (!Load(path, o.check, &loaded)) return 1;
    radsong::Start start;
    if (!StartOf(o, path, &start)) return 2;
    // Walked from the chosen start, so that TicksWithLoops and ChannelsUsed below speak of what
    // will be played and not of the whole song.
    const radsong::Song song = radsong::Song::Walk(moduleBuffer, start);

    radplay::RenderJob job;
    job.module = moduleBuffer;
    job.startOrder = start.order;
    job.startSpeed = start.speed;
    job.samples = o.secondsGiven ? radplay::SamplesOfSeconds(o.seconds)
                                 : radplay::SamplesOfTicks(song.TicksWithLoops(o.loops));
    // A fade longer than the render is cut to it: --seconds 3 --fade 5 fades over all 3 seconds.
    job.fadeSamples = std::min(job.samples, radplay::SamplesOfSeconds(o.fade));
    job.mask = ChannelMask(o);

    frontend::SoundOutput::FileSettings settings;
    // Still 0 when --rate was not given; FileRate below works out the rate that is then used.
    settings.rate = static_cast<uint32_t>(o.rate);
    settings.formatGiven = o.formatGiven;
    settings.format = o.format;
    std::string error;
    FileTarget mix;
    if (!o.wavPath.empty()) {
        mix.path = o.wavPath;
        mix.settings = settings;
        mix.settings.allowStdout = true;
        // Without --format the ending of the output name decides, and a name that tells no format
        // is an error.
        if (!o.formatGiven && !frontend::AudioFormatOfName(mix.path, &mix.settings.format, &error)) {
            std::fprintf(stderr, "radplay: %s\n", error.c_str());
            return 2;
        }
        // The format is settled now, wherever it came from, so nothing later has to go by the
        // name.
        mix.settings.formatGiven = true;
    }
    std::vector<std::pair<int, FileTarget>> stems;
    if (!o.stemsDir.empty()) {
        struct stat st;
        // mkdir makes one level only; the parent directory must be there already.
        if (stat(o.stemsDir.c_str(), &st) != 0 && mkdir(o.stemsDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "radplay: %s: %s\n", o.stemsDir.c_str(), std::strerror(errno));
            return 1;
        }
        // The stems take the mix's format.
        frontend::AudioFormat format = mix.path.empty() ? o.format : mix.settings.format;
        const char* extension = format == frontend::AudioFormat::kFlac        ? "flac"
                                : format == frontend::AudioFormat::kOggVorbis ? "ogg"
                                : format == frontend::AudioFormat::kOggOpus   ? "opus"
                                                                              : "wav";
        // A stem is made only for a channel that the song uses and the mask lets through. Used
        // channels 0x00F with channels 1 and 3 muted (mask 0x1FA) leave 0x00A: channel-2 and
        // channel-4.
        const uint16_t sounding = song.ChannelsUsed(moduleBuffer) & job.mask;
        for (int c = 0; c < 9; ++c) {
            if (!(sounding >> c & 1)) continue;
            FileTarget stem;
            stem.path = o.stemsDir + "/channel-" + std::to_string(c + 1) + "." + extension;
            stem.settings = settings;
            stem.settings.formatGiven = true;
            stem.settings.format = format;
            // The pair carries the channel counted from 0, while the file name counts from 1.
            stems.push_back({c, stem});
        }
    }
    // Can happen only with --stems alone, since --wav always sets mix.path. Having nothing to
    // write is not a failure, so the status is 0.
    if (mix.path.empty() && stems.empty()) {
        std::fprintf(stderr, "radplay: %s: no channel sounds; no stems written\n", path.c_str());
        return 0;
    }
    // One rate serves the mix and the stems. It is asked for with the mix's settings, or with the
    // plain ones when there is no mix and mix.path is empty.
    const uint32_t rate =
        frontend::SoundOutput::FileRate(mix.path, mix.path.empty() ? settings : mix.settings);
    // Tested before the render starts, so that a rate the format does not take is reported as a
    // wrong option.
    if (!frontend::AudioFormatTakesRate(mix.path.empty() ? o.format : mix.settings.format, rate, &error)) {
        std::fprintf(stderr, "radplay: --rate: %s\n", error.c_str());
        return 2;
    }
    return radplay::RenderFiles(job, mix, stems);
}

int TraceLines(const Options& o) {
    const std::string& path = o.files.front();
    Loaded loaded;
    if (!Load(path, o.check, &loaded)) return 1;
    radsong::Start start;
    if (!StartOf(o, path, &start)) return 2;
    const radsong::Song song = radsong::Song::Walk(moduleBuffer, start);
    // Without --ticks the limit is the largest unsigned long long, far above the kMaxTicks an
    // option can give.
    return radplay::TraceLines(moduleBuffer, song, o.loops, o.ticksGiven ? o.ticks : ~0ull);
}

int Play(const Options& o) {
    int status = 0;
    radplay::LiveTerminal terminal;
    // The terminal is entered once for all FILEs, not for each song.
    terminal.Enter(!o.quiet);
    // Lives outside the loop and is handed to PlayLive by pointer, so channel changes it writes
    // back carry over to the next FILE.
    uint16_t mask = ChannelMask(o);
    for (const std::string& path : o.files) {
        Loaded loaded;
        // A FILE that cannot be played is passed over and the next one gets its turn; the exit
        // status is that of the last failure.
        if (!Load(path, o.check, &loaded)) {
            status = 1;
            continue;
        }
        radsong::Start start;
        if (!StartOf(o, path, &start)) {
            status = 2;
            continue;
        }
        const radsong::Song song = radsong::Song::Walk(moduleBuffer, start);
        radplay::LiveSong live;
        live.module = moduleBuffer;
        live.song = &song;
        live.startOrder = start.order;
        live.startSpeed = start.speed;
        live.loops = o.loops;
        live.mask = mask;
        live.title = Title(loaded.info, path);
        const radplay::LiveEnd end = radplay::PlayLive(live, &terminal, &mask);
        if (end == radplay::LiveEnd::kFailed) status = 1;
        // Only a song that ended by itself leads on to the next FILE; any other end, a failure
        // included, ends the run.
        if (end != radplay::LiveEnd::kEnded) break;
    }
    // The destructor would do this too, and does when an exception passes through.
    terminal.Leave();
    return status;
}

int Run(int argc, char** argv) {
    Options o;
    const int parsed = ParseOptions(argc, argv, &o);
    // Also taken for 0, after --help or --version.
    if (parsed >= 0) return parsed;
    switch (o.mode) {
        case Options::Mode::kWriteEmbedded: return WriteEmbedded(o.files.front());
        case Options::Mode::kInfo: return Info(o);
        // Needs neither a walk nor StartOf: ParseOptions refuses --start and --loops for this
        // mode, so play begins at the beginning and lasts the given ticks.
        case Options::Mode::kTrace: {
            Loaded loaded;
            if (!Load(o.files.front(), o.check, &loaded)) return 1;
            return radplay::TraceRegisters(moduleBuffer, o.ticks);
        }
        case Options::Mode::kTraceLines: return TraceLines(o);
        case Options::Mode::kRender: return Render(o);
        case Options::Mode::kPlay: return Play(o);
    }
    // Not reached with the modes above, each of which returns; it gives the function a value on
    // every path.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before anything is opened: open hands out the lowest free number, so with standard
    // error closed, a module file could become descriptor 2 and messages would go to it.
    frontend::OpenStandardDescriptors();
    frontend::CatchStopSignals(nullptr);
    // Catching the exception here also makes sure that the stack is unwound, so Play's
    // LiveTerminal puts the terminal back before the message is printed.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "radplay: out of memory\n");
        return 1;
    }
}
