// The smooth scroll as the emulated adapter shows it, frame by frame.
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "platform/cpu.h"
#include "platform/hardware.h"
#include "platform/pc/machine.h"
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

}  // namespace
