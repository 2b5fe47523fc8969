// The way to the terminal, for the terminal front end: frames go out
// without ever waiting for the terminal, and a terminal that has not taken
// the last frame yet gets only the latest picture.
//
// Bytes are handed to a writer that takes what it can at once. Where the
// terminal answers device status requests (ESC [ 5 n, answered ESC [ 0 n),
// a request follows each burst, and no more than a window of bytes goes
// out before the answer to the last one: the bytes on their way stay few
// even where the system would buffer many (a pseudo-terminal holds 15 KB,
// more than 15 s at 9600 baud). The window grows while answers come
// quickly and shrinks to what the link takes in kTargetNs where they come
// slowly. A terminal that never answers is written to as fast as it takes
// the bytes.
//
// A frame that comes while the last is not all out replaces what of it is
// still here: the cell or sequence under way is finished, the picture
// (Picture::Cut) takes what the terminal then holds as its starting point,
// and the new frame is the change from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/terminal/picture.h"

namespace term {

// Takes up to size bytes: how many it took (0: none now), -1 when the
// terminal is gone.
typedef long (*LinkWriter)(void* context, const char* data, size_t size);

class Link {
 public:
    static constexpr size_t kLeastWindow = 256;
    static constexpr size_t kMostWindow = 65536;
    static constexpr uint64_t kTargetNs = 100000000;           // 0.1 s of the link's bytes on their way
    static constexpr uint64_t kNoAnswerNs = 3000000000ull;     // a terminal that never answered: it does not
    static constexpr uint64_t kLostAnswerNs = 10000000000ull;  // an answer this late is taken as lost
    static constexpr char kStatusRequest[] = "\x1b[5n";

    Link(Picture* picture, bool asksStatus) : picture_(picture), asks_(asksStatus) {}

    // Bytes that are no picture (the terminal's modes), to go before the next frame.
    void SendRaw(const std::string& bytes) { queue_ += bytes; }
    // The picture of page, replacing what of the last frame has not gone;
    // false when nothing had to be sent.
    bool SendFrame(const TextPage& page);
    // Ends the last frame where the terminal is between cells: the rest of
    // it will not be sent. (Before the terminal's modes are put back.)
    void CutFrame();
    // Writes what may go now.
    void Pump(uint64_t nowNs, LinkWriter writer, void* context);
    // The terminal answered a status request.
    void Answered(uint64_t nowNs);

    // Bytes wait that the writer could take now (the caller waits for the
    // terminal to take more, rather than for an answer).
    bool WantsToWrite() const { return requestLeft_ > 0 || (!awaiting_ && written_ < queue_.size()); }
    // Everything was written and answered (or is not to be answered).
    bool Done() const { return written_ == queue_.size() && requestLeft_ == 0 && !awaiting_; }
    // Bytes written (also requests) and still to write, for tests and the bench.
    uint64_t WrittenTotal() const { return writtenTotal_; }
    size_t Waiting() const { return queue_.size() - written_; }
    size_t Window() const { return window_; }
    bool AsksStatus() const { return asks_; }

 private:
    size_t Boundary(size_t at) const;
    void Compact();

    Picture* picture_;
    bool asks_;
    std::string queue_;
    size_t written_ = 0;      // of queue_
    size_t frameStart_ = 0;   // in queue_, where the last frame begins
    bool frameOpen_ = false;  // the last frame may be cut
    uint64_t writtenTotal_ = 0;
    // The status requests.
    size_t window_ = 1024;
    size_t sinceAnswer_ = 0;     // bytes written since the last answer
    uint64_t burstStartNs_ = 0;  // when the first of them was written
    size_t requestLeft_ = 0;     // bytes of a request still to write
    bool awaiting_ = false;
    bool answered_ = false;  // an answer ever came
    uint64_t requestNs_ = 0;
};

}  // namespace term
