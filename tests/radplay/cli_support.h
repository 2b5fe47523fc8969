// Running the radplay binary in the tests: its status and what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host_support.h"
#include "tests/player_module_builder.h"

namespace playertest {

// Radplay runs the binary through the shell with its output sent to temporary files, then returns
// their text and the exit status as a Result. The other helpers make the module files it is given
// and read back numbers from binary output. File names come from TempPath, which builds the
// running test's name into them.
struct Result {
    int status;
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::string& path) { return hosttest::ReadFile(path); }

inline std::string TempPath(const std::string& name) {
    // Null when no test is running, so the helpers that build paths can be called only from within
    // a test.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info->name();
    for (char& c : test) {
        // Names of parameterised tests hold a slash, which would be taken for a directory.
        if (c == '/') c = '_';
    }
    return ::testing::TempDir() + "radplay_" + test + "_" + name;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs radplay with args; stdoutTo, where given, takes its standard output
// (then Result::out stays empty).
inline Result Radplay(const std::string& args, const std::string& stdoutTo = "") {
    // args reaches the shell unquoted, so a caller can pass several arguments in one string.
    const std::string out = TempPath("stdout"), err = TempPath("stderr");
    std::string command = std::string(RADPLAY_PATH) + " " + args + " >" +
                          (stdoutTo.empty() ? out : stdoutTo) + " 2>" + err + " </dev/null";
    int raw = std::system(command.c_str());
    // Both files must be read before they are removed below. A status of -1 stands for an end
    // other than a normal exit.
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

inline std::string WriteModule(const TestModule& m) {
    std::string path = TempPath("module.rad");
    WriteFile(path, m.Build());
    return path;
}

// Needs four bytes from at onwards. The casts to uint8_t keep bytes of 80h and above from
// sign-extending: 44h ACh 00h 00h gives 44100.
inline uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

inline std::string EmbeddedModule() {
    std::string module = TempPath("embedded.rad");
    // EXPECT, as ASSERT cannot be used in a function that returns a value; the path is returned
    // even after a failure.
    EXPECT_EQ(Radplay("--write-embedded " + module).status, 0);
    return module;
}
using hosttest::Shell;

}  // namespace playertest
