// A front end for tests: each hook hands what the PC tells to the function
// the test set for it (none: the hook does nothing). Attach makes it the
// PC's front end, until it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"

namespace testing_pc {

class TestFrontEnd : public pc::FrontEnd {
 public:
    std::function<void(const pc::FrameInfo&)> frameStart;
    std::function<void(const int16_t*, size_t)> sound;
    std::function<void(const pc::FmWrite&)> fmWritten;
    std::function<void(const pc::PortAccess&)> portAccessed;
    std::function<void(uint32_t)> keyboardService;
    std::function<void(const uint8_t*, size_t)> consoleOutput;

    // Set the functions first: the PC asks whether port accesses are
    // wanted as the front end is set.
    void Attach() {
        pc::SetFrontEnd(this);
        attached_ = true;
    }
    ~TestFrontEnd() override {
        if (attached_) pc::SetFrontEnd(nullptr);
    }

    void FrameStart(const pc::FrameInfo& frame) override {
        if (frameStart) frameStart(frame);
    }
    bool WantsSound() const override { return static_cast<bool>(sound); }
    void Sound(const int16_t* samples, size_t count) override { sound(samples, count); }
    void FmWritten(const pc::FmWrite& write) override {
        if (fmWritten) fmWritten(write);
    }
    bool WantsPortAccesses() const override { return static_cast<bool>(portAccessed); }
    void PortAccessed(const pc::PortAccess& access) override { portAccessed(access); }
    void KeyboardService(uint32_t number) override {
        if (keyboardService) keyboardService(number);
    }
    void ConsoleOutput(const uint8_t* text, size_t count) override {
        if (consoleOutput) consoleOutput(text, count);
    }

 private:
    bool attached_ = false;
};

}  // namespace testing_pc
