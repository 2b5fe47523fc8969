// What a run leaves behind besides the program's own effects: screen dumps
// at each keyboard service call, the FM register log, a sound recording,
// or the live sound of a window run. Finished when the program terminates.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class Recorder {
 public:
    // Headless outputs; empty names are not made. rate 0 keeps the chip's.
    bool Start(const std::string& screensDir, const std::string& fmLog, const std::string& wav, uint32_t rate,
               std::string* error);
    // Every displayed frame whose picture changed, as DIR/frame-NNNNNN.png
    // (the frame's number since power-on).
    bool RecordFrames(const std::string& framesDir, std::string* error);
    // Live sound for a window run.
    void StartLive();
    // Hooks the outputs to the machine (after MachineReset).
    void Attach();
};

}  // namespace host
