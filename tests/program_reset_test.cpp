// Each part of the program puts its own globals back to their values at
// program load (shell/program_reset.h): after a whole run, and after any
// bytes at all, every part's globals are what they were when the program
// was loaded, byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/shared.h"
#include "display/display.h"
#include "form/form.h"
#include "platform/pc/machine.h"
#include "player/player_internal.h"
#include "shell/program_reset.h"
#include "shell/shell.h"

namespace {

// A global as bytes; resettable: what the reset puts back (the form's
// labels, which never change, are not).
struct Span {
    const char* name;
    void* at;
    size_t size;
};

struct Part {
    const char* name;
    std::vector<Span> spans;
    void (*reset)();
};

std::vector<Span> FormSlots() {
    std::vector<Span> spans = {{"LineInputRecord", &LineInputRecord, sizeof LineInputRecord},
                               {"PositionSlots", PositionSlots, sizeof PositionSlots}};
    for (const FieldSpec& field : CommonFields)
        spans.push_back({"a CommonSection slot", field.slot, field.slotWidth});
    return spans;
}

const std::vector<Part>& Parts() {
    static const std::vector<Part> parts = {
        {"player",
         {{"fmBasePort", &fmBasePort, sizeof fmBasePort},
          {"sequencerState", &sequencerState, sizeof sequencerState},
          {"instrumentTable", instrumentTable, sizeof instrumentTable},
          {"channelState", &channelState, sizeof channelState},
          {"savedTimerVector", &savedTimerVector, sizeof savedTimerVector}},
         ResetPlayerState},
        {"display",
         {{"startAddress", &startAddress, sizeof startAddress},
          {"paletteBuffer", paletteBuffer, sizeof paletteBuffer}},
         ResetDisplayState},
        {"form", FormSlots(), ResetFormState},
        {"shell", {{"Position", &Position, sizeof Position}}, ResetShellState},
    };
    return parts;
}

// The bytes of a part's globals, the form's whole common section with its
// labels included.
std::vector<uint8_t> Bytes(const Part& part) {
    std::vector<uint8_t> bytes;
    for (const Span& span : part.spans) {
        const uint8_t* at = static_cast<const uint8_t*>(span.at);
        bytes.insert(bytes.end(), at, at + span.size);
    }
    if (std::string(part.name) == "form")
        bytes.insert(bytes.end(), CommonSection, CommonSection + sizeof CommonSection);
    return bytes;
}

// Taken as the test program starts, before any test runs: the globals are
// constant-initialised, so they hold their values at load.
std::vector<std::vector<uint8_t>> TakeLoadState() {
    std::vector<std::vector<uint8_t>> state;
    for (const Part& part : Parts()) state.push_back(Bytes(part));
    return state;
}
const std::vector<std::vector<uint8_t>> atLoad = TakeLoadState();

TEST(ProgramReset, EveryPartIsAsLoadedAfterAWholeRun) {
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vrk-program-reset-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // Coder, every field answered: the player ran, the page glided and
    // faded, the form and the position changed.
    std::string keys = std::string("x\0\x50\r", 4);
    for (int i = 1; i <= 25; ++i) keys += "answer " + std::to_string(i) + "\r";
    pc::MachineReset();
    ResetProgramState();
    pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    pc::Run(RunProgram);
    std::filesystem::current_path(here);
    std::filesystem::remove_all(dir);

    const std::vector<Part>& parts = Parts();
    for (size_t p = 0; p < parts.size(); ++p) {
        EXPECT_NE(Bytes(parts[p]), atLoad[p]) << parts[p].name << ": the run changed nothing of it";
        parts[p].reset();
        EXPECT_EQ(Bytes(parts[p]), atLoad[p]) << parts[p].name;
        for (size_t q = p + 1; q < parts.size(); ++q)
            EXPECT_NE(Bytes(parts[q]), atLoad[q]) << parts[p].name << "'s reset reset " << parts[q].name;
    }
}

TEST(ProgramReset, EveryPartIsAsLoadedWhateverItsGlobalsHeld) {
    const std::vector<Part>& parts = Parts();
    for (int fill : {0x00, 0x5A, 0xFF}) {
        for (const Part& part : parts)
            for (const Span& span : part.spans) std::memset(span.at, fill, span.size);
        ResetProgramState();
        for (size_t p = 0; p < parts.size(); ++p)
            EXPECT_EQ(Bytes(parts[p]), atLoad[p]) << parts[p].name << ", filled with " << fill;
    }
}

}  // namespace
