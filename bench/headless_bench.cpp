// Speed of a headless run: virtual seconds of the emulated PC per second of
// host time, over a whole application (title, menu, 18 common answers, the
// scroll, 13 Distro answers, file, fade) with keys arriving at a typing pace.
//
//   build/bench/headless_bench [--sound] [KEY_DELAY_MS]    (default 300)
//
// Without --sound the run keeps no sound, as `vrkapp --headless` without
// --wav; with it every sample of the chip is made, as for a recording.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/shell.h"

namespace {

// Takes every sample and lets it go, as a recording would take it.
class SoundTaker : public pc::FrontEnd {
 public:
    bool WantsSound() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    bool sound = false;
    uint32_t delay = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sound") sound = true;
        else delay = static_cast<uint32_t>(std::atoi(argv[i]));
    }
    std::string keys = std::string("x\0\x50\0\x50\0\x50\0\x50\r", 10);
    for (int i = 0; i < 18; ++i) keys += "Answer\r";
    for (int i = 0; i < 13; ++i) keys += "More\r";
    auto dir = std::filesystem::temp_directory_path() / ("vrk-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    pc::MachineOptions options;
    options.keyDelayMs = delay;
    pc::MachineReset(options);
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    SoundTaker taker;
    if (sound) pc::SetFrontEnd(&taker);
    std::printf("headless run %s sound, %zu keystroke bytes, %u ms between keys\n",
                sound ? "with" : "without", keys.size(), delay);
    const auto started = std::chrono::steady_clock::now();
    pc::Run(RunProgram);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double virtualSeconds = static_cast<double>(pc::Now()) / static_cast<double>(pc::kPicosPerSecond);
    std::printf("virtual time %.1f s, host time %.3f s: %.0fx real time (%u timer ticks)\n", virtualSeconds,
                wall, virtualSeconds / wall, static_cast<unsigned>(pc::TimerTicksTaken()));
    return 0;
}
