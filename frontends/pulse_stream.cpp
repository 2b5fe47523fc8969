#include "frontends/pulse_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>

namespace frontend {
namespace {

// The stream's wishes to the server. ADJUST_LATENCY makes the target
// length the whole latency from the stream to the speaker: the sink is set
// to about (kLengthMs - 2 x kRequestMs) / 2 of it (5 ms) and takes that
// much ahead, the stream holds the rest. What the stream really holds is
// the rate control's business (the target less the sink's part is the
// margin for a slice that comes late); the server's requests for more are
// not waited for.
constexpr uint32_t kLengthMs = 20;
constexpr uint32_t kRequestMs = 5;
// The most that may ever wait; only a flood reaches it.
constexpr uint32_t kMostMs = 250;
// A sink that has not started yet holds what it already took for the
// time it had been idle (a null sink up to two seconds).
constexpr pa_usec_t kRunningSinkUsec = 100 * 1000;
constexpr uint32_t kConnectMs = 2000;

}  // namespace

PulseStream::~PulseStream() { Close(); }

// Runs the server connection's events until done says so or ms have
// passed.
bool PulseStream::WaitFor(bool (*done)(PulseStream*), uint32_t ms) {
    const pa_usec_t until = pa_rtclock_now() + static_cast<pa_usec_t>(ms) * 1000;
    for (;;) {
        if (done(this)) return true;
        const pa_usec_t now = pa_rtclock_now();
        if (now >= until) return false;
        if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<pa_usec_t>(until - now, 10000))) < 0 ||
            pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
            return false;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            pa_operation* o = pa_stream_update_timing_info(stream_, nullptr, nullptr);
            if (o) pa_operation_unref(o);
        }
    }
}

bool PulseStream::Open(const char* name, size_t targetMs) {
    Close();
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), name);
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Close();
        return false;
    }
    auto contextUp = [](PulseStream* s) {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(s->context_)) ||
               pa_context_get_state(s->context_) == PA_CONTEXT_READY;
    };
    if (!WaitFor(contextUp, kConnectMs) || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        Close();
        return false;
    }

    // The default sink's own rate, so that the server need not resample.
    pa_operation* o = pa_context_get_server_info(
        context_,
        [](pa_context* c, const pa_server_info* info, void* self) {
            auto* s = static_cast<PulseStream*>(self);
            if (!info || !info->default_sink_name) {
                s->asked_ = true;
                return;
            }
            pa_operation* sink = pa_context_get_sink_info_by_name(
                c, info->default_sink_name,
                [](pa_context*, const pa_sink_info* sinkInfo, int last, void* me) {
                    auto* t = static_cast<PulseStream*>(me);
                    if (sinkInfo) t->sinkRate_ = sinkInfo->sample_spec.rate;
                    if (last) t->asked_ = true;
                },
                s);
            if (sink) pa_operation_unref(sink);
            else s->asked_ = true;
        },
        this);
    if (o) pa_operation_unref(o);
    WaitFor([](PulseStream* s) { return s->asked_; }, kConnectMs);
    rate_ = sinkRate_ >= 8000 && sinkRate_ <= 192000 ? sinkRate_ : 48000;

    const pa_sample_spec format{PA_SAMPLE_S16NE, rate_, 1};
    stream_ = pa_stream_new(context_, name, &format, nullptr);
    if (!stream_) {
        Close();
        return false;
    }
    pa_stream_set_underflow_callback(
        stream_, [](pa_stream*, void* self) { ++static_cast<PulseStream*>(self)->underflows_; }, this);
    auto bytes = [this](uint32_t ms) { return static_cast<uint32_t>(rate_ * ms / 1000 * sizeof(int16_t)); };
    pa_buffer_attr attr;
    attr.maxlength = bytes(2 * kMostMs);
    attr.tlength = bytes(kLengthMs);
    attr.prebuf = sizeof(int16_t);  // plays as soon as anything is there
    attr.minreq = bytes(kRequestMs);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto streamUp = [](PulseStream* s) {
        return !PA_STREAM_IS_GOOD(pa_stream_get_state(s->stream_)) ||
               pa_stream_get_state(s->stream_) == PA_STREAM_READY;
    };
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0 ||
        !WaitFor(streamUp, kConnectMs) || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        Close();
        return false;
    }
    const size_t target = static_cast<size_t>(rate_) * targetMs / 1000;
    control_.Reset(rate_, target);
    sent_.assign(static_cast<size_t>(rate_) * kMostMs / 1000, 0);

    // The start waits until the sink plays: before that, whatever came
    // would only pile up. A little silence gets it going.
    block_.assign(target, 0);
    Send(block_.data(), block_.size(), 0);
    auto playing = [](PulseStream* s) {
        const pa_timing_info* t = pa_stream_get_timing_info(s->stream_);
        return t && !t->read_index_corrupt && t->read_index > 0 && t->sink_usec < kRunningSinkUsec;
    };
    WaitFor(playing, kMostStartMs);
    underflowsSeen_ = underflows_;
    started_ = false;
    return true;
}

void PulseStream::Close() {
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
    rate_ = sinkRate_ = 0;
    asked_ = false;
    written_ = 0;
}

void PulseStream::Service() {
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

size_t PulseStream::Level() const {
    if (!stream_) return 0;
    const pa_timing_info* t = pa_stream_get_timing_info(stream_);
    if (!t || t->read_index_corrupt)
        return static_cast<size_t>(std::min<uint64_t>(written_, control_.Target()));
    // What the stream holds and what the sink took from it but has not
    // played: the sink takes a few milliseconds at a time, so only both
    // together move smoothly.
    double played = static_cast<double>(t->read_index) / sizeof(int16_t) -
                    static_cast<double>(t->sink_usec) * 1e-6 * rate_;
    if (t->playing) played += static_cast<double>(pa_timeval_age(&t->timestamp)) * 1e-6 * rate_;
    const double level = static_cast<double>(written_) - played;
    return level <= 0 ? 0 : static_cast<size_t>(std::min(level, static_cast<double>(written_)));
}

// Writes count frames after stepping back over the newest `back` ones
// written (which have not been played: they are overwritten).
void PulseStream::Send(const int16_t* samples, size_t count, int64_t back) {
    if (count == 0) return;
    if (pa_stream_write(stream_, samples, count * sizeof(int16_t), nullptr,
                        -back * static_cast<int64_t>(sizeof(int16_t)), PA_SEEK_RELATIVE) < 0)
        return;
    written_ -= static_cast<uint64_t>(back);
    const size_t cap = sent_.size();
    for (size_t i = 0; i < count; ++i) sent_[(written_ + i) % cap] = samples[i];
    written_ += count;
}

void PulseStream::Write(const int16_t* samples, size_t count) {
    if (!stream_ || count == 0) return;
    Service();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;  // the server went away: silence
    size_t level = Level();
    const bool dry = underflows_ != underflowsSeen_ || level == 0;
    underflowsSeen_ = underflows_;
    block_.assign(samples, samples + count);
    bool blendIn = false;  // the sound fades in after a gap
    size_t cut = 0;
    if (!started_) {
        // The first sound was made before the two clocks met, so it all
        // counts as late: silence ahead of it brings the level at the next
        // piece to the start level; the control looks from that piece on.
        const size_t start = control_.StartLevel();
        const size_t pad = start > level + count ? start - level - count : 0;
        std::vector<int16_t> silence(pad, 0);
        Send(silence.data(), silence.size(), 0);
        padded_ += pad;
        started_ = true;
    } else {
        if (dry) {
            ++underruns_;
            control_.Interrupted();
        }
        blendIn = dry;
        cut = control_.Observe(level, count);
    }
    const size_t most = sent_.size();
    if (level + count > most) cut = std::max(cut, std::min(level, level + count - most));
    if (count > most) {  // more than may ever wait: the newest
        dropped_ += count - most;
        block_.erase(block_.begin(), block_.end() - static_cast<std::ptrdiff_t>(most));
    }
    if (cut) {
        // The newest `cut` frames written go; the sound blends from where
        // they began into the new.
        const size_t cap = sent_.size();
        const size_t from = static_cast<size_t>(written_ - cut);
        const size_t blend = std::min<size_t>({kBlendSamples, cut, block_.size()});
        for (size_t i = 0; i < blend; ++i) {
            const float w = static_cast<float>(i + 1) / static_cast<float>(blend + 1);
            block_[i] = static_cast<int16_t>(sent_[(from + i) % cap] * (1 - w) + block_[i] * w);
        }
        dropped_ += cut;
        ++cuts_;
        blendIn = false;
    }
    if (blendIn) {
        const size_t blend = std::min<size_t>(kBlendSamples, block_.size());
        for (size_t i = 0; i < blend; ++i)
            block_[i] =
                static_cast<int16_t>(block_[i] * static_cast<float>(i + 1) / static_cast<float>(blend + 1));
    }
    Send(block_.data(), block_.size(), static_cast<int64_t>(cut));
    pa_operation* o = pa_stream_update_timing_info(stream_, nullptr, nullptr);
    if (o) pa_operation_unref(o);
    Service();  // sends what was written
}

}  // namespace frontend
