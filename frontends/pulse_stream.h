// Live sound straight to a sound server that speaks PulseAudio's protocol
// (PulseAudio itself, or PipeWire's server for it), written from the
// caller's thread as each slice's sound comes: the server's buffer for
// the stream is the queue in front of the device, kept at its level by
// the rate control (frontends/audio_queue.h), and no thread of ours wakes
// between slices.
//
// Through the general audio layer (SDL) the stream would hold a single
// device buffer in all (10.7 ms): its thread wakes several times a buffer
// and the server runs dry whenever that thread is a little late. Here the
// stream asks the server for a short latency of its own and holds what
// the rate control's target says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontends/audio_queue.h"

struct pa_context;
struct pa_mainloop;
struct pa_stream;

namespace frontend {

class PulseStream {
 public:
    PulseStream() = default;
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects to the server (never starting one), opens a mono stream on
    // its default sink at the sink's own rate and waits (up to
    // kMostStartMs) until the sink plays it. False when no server answers.
    bool Open(const char* name, size_t targetMs);
    void Close();
    uint32_t Rate() const { return rate_; }
    // The factor on the resampling ratio for the next sound written.
    double Adjust() const { return control_.Adjust(); }
    // Sound at Rate(), on to the server at once.
    void Write(const int16_t* samples, size_t count);
    // What waits to be played (in the server's buffer for the stream and
    // in the sink's), as far as the last timing report and the time since
    // tell.
    size_t Level() const;
    RateControl::Seen TakeSeen() { return control_.TakeSeen(); }

    // What was done so far (see AudioQueue).
    uint64_t Dropped() const { return dropped_; }
    uint64_t Cuts() const { return cuts_; }
    uint64_t Padded() const { return padded_; }
    uint64_t Underruns() const { return underruns_; }

    static constexpr uint32_t kMostStartMs = 3000;

 private:
    bool WaitFor(bool (*done)(PulseStream*), uint32_t ms);
    void Service();
    void Send(const int16_t* samples, size_t count, int64_t back);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t sinkRate_ = 0;  // found by asking the server
    bool asked_ = false;
    bool started_ = false;  // sound was written since Open
    RateControl control_;
    uint64_t written_ = 0;       // frames written, less those cut back
    std::vector<int16_t> sent_;  // the newest frames written, a ring of kMostMs
    std::vector<int16_t> block_;
    uint64_t underflows_ = 0, underflowsSeen_ = 0;
    uint64_t dropped_ = 0, cuts_ = 0, padded_ = 0, underruns_ = 0;
};

}  // namespace frontend
