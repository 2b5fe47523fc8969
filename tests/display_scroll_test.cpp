// The smooth scroll as the emulated adapter shows it, frame by frame.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"
#include "platform/vectors.h"
#include "tests/test_front_end.h"

namespace {

struct Frame {
    uint64_t number;
    uint16_t startAddress;
    uint8_t presetRowScan;
    // Scan lines the picture has moved up.
    int Offset() const { return startAddress / 80 * 16 + presetRowScan; }
};

class ScrollTest : public ::testing::Test {
 protected:
    void SetUp() override {
        pc::MachineReset();
        ResetDisplayState();
        watcher_.frameStart = [this](const pc::FrameInfo& f) {
            frames_.push_back({f.number, f.startAddress, f.presetRowScan});
        };
        watcher_.Attach();
    }

    static int RetracesBetween(pc::Picos from, pc::Picos to) {
        int count = 0;
        for (pc::Picos t = pc::NextVerticalRetraceStart(from); t <= to; t = pc::NextVerticalRetraceStart(t))
            ++count;
        return count;
    }

    std::vector<Frame> frames_;
    testing_pc::TestFrontEnd watcher_;
};

// The displayed offsets of the frames that follow the retraces of one call
// after another: preset row scan 1 to 15, the frame that still shows 15
// while the start address is written, then the next row with no cut.
std::vector<int> ExpectedOffsets(int calls) {
    std::vector<int> offsets;
    for (int c = 0; c < calls; ++c) {
        for (int k = 1; k <= 15; ++k) offsets.push_back(16 * c + k);
        offsets.push_back(16 * c + 15);
        offsets.push_back(16 * c + 16);
    }
    return offsets;
}

TEST_F(ScrollTest, ThirteenRowsOneScanLinePerFrame) {
    pc::Picos begin = pc::Now();
    uint32_t ticksBefore = pc::TimerTicksTaken();
    for (int row = 1; row <= 13; ++row) {
        ScrollOneRow();
        EXPECT_EQ(startAddress, 80 * row);
        EXPECT_EQ(pc::CrtcRegister(0x08), 0) << "preset row scan cleared after row " << row;
        EXPECT_EQ(pc::CrtcRegister(0x0C) << 8 | pc::CrtcRegister(0x0D), startAddress);
        EXPECT_TRUE(pc::InterruptsEnabled());
    }
    pc::Picos end = pc::Now();
    EXPECT_EQ(RetracesBetween(begin, end), 221);
    EXPECT_GE(pc::TimerTicksTaken() - ticksBefore, 55u) << "the timer keeps running through the scroll";
    pc::IdleUntil(end + 50 * pc::kPicosPerMs);

    // Frames before the first step show the page unmoved, then the steps,
    // then the page stays 208 scan lines up.
    size_t first = 0;
    while (first < frames_.size() && frames_[first].Offset() == 0) ++first;
    std::vector<int> expected = ExpectedOffsets(13);
    ASSERT_GE(frames_.size(), first + expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Frame& f = frames_[first + i];
        ASSERT_EQ(f.Offset(), expected[i]) << "frame " << i + 1 << " of the scroll (start " << f.startAddress
                                           << ", preset " << int(f.presetRowScan) << ")";
        if (i > 0) {
            ASSERT_EQ(f.number, frames_[first + i - 1].number + 1) << "no frame left out";
        }
    }
    for (size_t i = first + expected.size(); i < frames_.size(); ++i) {
        EXPECT_EQ(frames_[i].startAddress, 1040);
        EXPECT_EQ(frames_[i].presetRowScan, 0);
    }
}

TEST_F(ScrollTest, AWaitBegunInsideARetraceReturnsAtTheNextOne) {
    pc::Picos retrace = pc::NextVerticalRetraceStart(pc::Now());
    pc::IdleUntil(retrace + 10 * pc::kPicosPerUs);
    ASSERT_NE(PortRead(kInputStatus1Port) & kStatusVerticalRetrace, 0) << "inside the retrace";
    WaitForRetraceStart();
    pc::Picos next = pc::NextVerticalRetraceStart(retrace);
    EXPECT_GE(pc::Now(), next);
    EXPECT_LT(pc::Now(), next + 10 * pc::kPicosPerUs);
}

TEST_F(ScrollTest, ACallMovesByOneRowFromWhereTheLastLeftOff) {
    startAddress = 400;  // as after five rows, with the adapter set alike
    PortWrite(kCrtcIndexPort, kCrtcStartAddressHigh);
    PortWrite(kCrtcDataPort, 0x01);
    PortWrite(kCrtcIndexPort, kCrtcStartAddressLow);
    PortWrite(kCrtcDataPort, 0x90);
    pc::IdleUntil(pc::Now() + 30 * pc::kPicosPerMs);
    frames_.clear();
    ScrollOneRow();
    pc::IdleUntil(pc::Now() + 30 * pc::kPicosPerMs);
    std::vector<int> offsets;
    for (const Frame& f : frames_) offsets.push_back(f.Offset() - 80);
    while (!offsets.empty() && offsets.front() == 0) offsets.erase(offsets.begin());
    std::vector<int> expected = ExpectedOffsets(1);
    ASSERT_GE(offsets.size(), expected.size());
    EXPECT_EQ(std::vector<int>(offsets.begin(), offsets.begin() + expected.size()), expected);
    EXPECT_EQ(startAddress, 480);
}

// A timer tick that takes 1.5 ms, as one with many FM writes does. The
// last one masks the timer's interrupt.
int slowTicksLeft = 0;
void SlowTick() {
    for (int i = 0; i < 1500; ++i) PortRead(kPicMaskPort);
    if (--slowTicksLeft == 0) PortWrite(kPicMaskPort, 0x01);
}

// The slow tick at moments all around one retrace of the call: the timer
// is set so that a given tick falls there. Whatever the moment, every frame
// shows the page where the frame before it did or one scan line further:
// a tick that outlasts a retrace costs a frame, never the order.
TEST_F(ScrollTest, ASlowTickAtAnyMomentAroundARetraceShowsNoFrameOutOfOrder) {
    struct Case {
        const char* what;
        int retrace;  // after the call begins
        int tick;     // the tick that falls there, the last one
        int fromNs, toNs, stepNs;
    } cases[] = {
        // The start address is taken as this retrace begins.
        {"the new row's retrace", 17, 5, -1500000, 1500000, 50000},
        // Around the status read that sees the retrace begin.
        {"a preset step's retrace", 3, 1, -2000, 4000, 200},
    };
    for (const Case& c : cases) {
        int costly = 0, free = 0;
        for (int shiftNs = c.fromNs; shiftNs <= c.toNs; shiftNs += c.stepNs) {
            SCOPED_TRACE(std::string(c.what) + ", the tick " + std::to_string(shiftNs) + " ns from it");
            pc::MachineReset();
            startAddress = 0;
            WriteInterruptVector(kUserTimerVector, InterruptEntryAddress(SlowTick));
            slowTicksLeft = c.tick;
            WaitForRetraceStart();
            const pc::Picos begin = pc::Now();
            const pc::Picos frame = pc::NextVerticalRetraceStart(begin) - begin;
            const pc::Picos at =
                c.retrace * frame + static_cast<pc::Picos>(static_cast<int64_t>(shiftNs) * 1000);
            const uint32_t reload = static_cast<uint32_t>(at / c.tick * 1193182 / pc::kPicosPerSecond);
            ASSERT_LT(reload, 65536u);
            PortWrite(kPitCommandPort, kPitTimerCommand);
            PortWrite(kPitChannel0Port, static_cast<uint8_t>(reload & 0xFF));
            PortWrite(kPitChannel0Port, static_cast<uint8_t>(reload >> 8));
            frames_.clear();
            ScrollOneRow();
            const int retraces = RetracesBetween(begin, pc::Now());
            pc::IdleUntil(pc::Now() + 30 * pc::kPicosPerMs);
            ASSERT_GE(frames_.size(), 17u);
            int shown = 0;  // frames from the first moved one to the first 16 lines up: 17
            for (size_t i = 1; i < frames_.size(); ++i) {
                const int step = frames_[i].Offset() - frames_[i - 1].Offset();
                ASSERT_TRUE(step == 0 || step == 1)
                    << "frame " << i << ": from " << frames_[i - 1].Offset() << " to " << frames_[i].Offset();
                if (frames_[i].Offset() > 0 && frames_[i - 1].Offset() < 16) ++shown;
            }
            EXPECT_EQ(frames_.back().Offset(), 16);
            if (shown > 17 || retraces > 17) ++costly;
            else ++free;
        }
        // The moments run from a tick that outlasts the retrace to one
        // that misses it.
        EXPECT_GT(costly, 0) << c.what;
        EXPECT_GT(free, 0) << c.what;
    }
}

}  // namespace
