// The glide of the whole program, frame by frame, for many key delays: the
// tune's timer ticks fall at other moments of the scroll each time, and no
// frame may show the page out of order.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/front_end.h"
#include "platform/pc/machine.h"
#include "shell/program_reset.h"
#include "shell/shell.h"

namespace {

constexpr int kRowsScrolled = 13;
constexpr int kGlideLines = kRowsScrolled * 16;

// What a run leaves for the test: the display offset of every frame (scan
// lines the page has moved up), in order, until the program terminates.
class FrameOffsets : public pc::FrontEnd {
 public:
    explicit FrameOffsets(int out) : out_(out) {}
    void FrameStart(const pc::FrameInfo& frame) override {
        if (count_ < kMostFrames)
            offsets_[count_++] = static_cast<int16_t>(frame.startAddress / 80 * 16 + frame.presetRowScan);
    }
    // Hands the offsets on and ends the child process.
    void Send() {
        const char* data = reinterpret_cast<const char*>(offsets_);
        size_t size = count_ * sizeof offsets_[0];
        while (size > 0) {
            ssize_t n = write(out_, data, size);
            if (n <= 0) break;
            data += n;
            size -= static_cast<size_t>(n);
        }
        _exit(0);
    }

 private:
    static constexpr size_t kMostFrames = 1 << 16;
    int out_;
    size_t count_ = 0;
    int16_t offsets_[kMostFrames];
};

// The title key, Enter on the menu, the 18 common fields: the glide follows,
// then the keys run out in the first position field.
std::string KeysToTheGlide() {
    std::string keys = "x\r";
    for (int i = 1; i <= 18; ++i) keys += "a" + std::to_string(i) + "\r";
    return keys;
}

// Starts a run of the program in a child process; its offsets come on the
// returned descriptor.
int StartRun(uint32_t keyDelayMs, pid_t* pid) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    *pid = fork();
    if (*pid == 0) {
        close(channel[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        static FrameOffsets frontEnd(channel[1]);
        pc::MachineOptions options;
        options.keyDelayMs = keyDelayMs;
        ResetProgramState();  // as loaded, whatever tests ran before in this process
        pc::MachineReset(options);
        const std::string keys = KeysToTheGlide();
        pc::KeyboardLoadScript(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
        pc::SetFrontEnd(&frontEnd);
        pc::Run(RunProgram);
        frontEnd.Send();
    }
    close(channel[1]);
    return channel[0];
}

std::vector<int16_t> TakeOffsets(int fd, pid_t pid) {
    std::vector<int16_t> offsets;
    int16_t buffer[4096];
    size_t pending = 0;  // bytes of a value split between two reads
    char* bytes = reinterpret_cast<char*>(buffer);
    for (;;) {
        ssize_t n = read(fd, bytes + pending, sizeof buffer - pending);
        if (n <= 0) break;
        size_t have = pending + static_cast<size_t>(n);
        offsets.insert(offsets.end(), buffer, buffer + have / 2);
        pending = have % 2;
        if (pending) bytes[0] = bytes[have - 1];
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return offsets;
}

// Checks the frames of one run: the page stays put, glides by at most a
// scan line a frame, never back, until it stands 208 lines up. Returns the
// frames the glide took from the first moved frame to the last.
int CheckGlide(uint32_t keyDelayMs, const std::vector<int16_t>& offsets) {
    SCOPED_TRACE("--key-delay " + std::to_string(keyDelayMs));
    size_t first = 0;
    while (first < offsets.size() && offsets[first] == 0) ++first;
    size_t last = first;
    while (last < offsets.size() && offsets[last] < kGlideLines) ++last;
    if (last >= offsets.size()) {
        ADD_FAILURE() << "the glide did not reach " << kGlideLines << " lines in " << offsets.size()
                      << " frames";
        return 0;
    }
    for (size_t i = first > 0 ? first : 1; i <= last; ++i) {
        const int step = offsets[i] - offsets[i - 1];
        if (step < 0 || step > 1) {
            ADD_FAILURE() << "frame " << i << " moves by " << step << " lines: from " << offsets[i - 1]
                          << " to " << offsets[i];
            return 0;
        }
    }
    return static_cast<int>(last - first + 1);
}

TEST(Glide, NoFrameOutOfOrderForKeyDelaysUpToTwoSeconds) {
    constexpr uint32_t kLastDelay = 2000, kDelayStep = 10;
    constexpr int kRunsAtOnce = 4;
    struct Run {
        uint32_t delay;
        pid_t pid;
        int fd;
    };
    std::vector<Run> running;
    int held = 0;  // frames held by a slow tick, over all runs
    auto finish = [&](const Run& run) {
        const int frames = CheckGlide(run.delay, TakeOffsets(run.fd, run.pid));
        // 13 rows of 17 retraces each, the first of which still shows the
        // page unmoved; a slow tick may hold a frame.
        if (frames) {
            EXPECT_GE(frames, kRowsScrolled * 17 - 1) << "--key-delay " << run.delay;
            held += frames - (kRowsScrolled * 17 - 1);
        }
    };
    for (uint32_t delay = 0; delay <= kLastDelay; delay += kDelayStep) {
        Run run{delay, 0, -1};
        run.fd = StartRun(delay, &run.pid);
        ASSERT_GE(run.fd, 0);
        running.push_back(run);
        if (running.size() == kRunsAtOnce) {
            finish(running.front());
            running.erase(running.begin());
        }
    }
    for (const Run& run : running) finish(run);
    RecordProperty("held_frames", held);
}

}  // namespace
