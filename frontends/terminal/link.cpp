#include "frontends/terminal/link.h"

namespace term {

constexpr char Link::kStatusRequest[];

void Link::Compact() {
    if (written_ == 0) return;
    queue_.erase(0, written_);
    frameStart_ = frameStart_ > written_ ? frameStart_ - written_ : 0;
    written_ = 0;
}

void Link::CutFrame() {
    if (!frameOpen_) return;
    frameOpen_ = false;
    if (written_ >= queue_.size()) return;
    size_t sent = written_ > frameStart_ ? written_ - frameStart_ : 0;
    queue_.resize(frameStart_ + picture_->Cut(sent));
}

bool Link::SendFrame(const TextPage& page) {
    CutFrame();
    Compact();
    frameStart_ = queue_.size();
    picture_->Update(page, &queue_);
    frameOpen_ = true;
    return queue_.size() > frameStart_;
}

size_t Link::Boundary(size_t at) const {
    if (at >= queue_.size()) return queue_.size();
    // What comes before the frame goes whole.
    if (!frameOpen_ || at <= frameStart_) return frameOpen_ ? frameStart_ : queue_.size();
    return frameStart_ + picture_->NextBoundary(at - frameStart_);
}

void Link::Pump(uint64_t nowNs, LinkWriter writer, void* context) {
    for (;;) {
        if (requestLeft_ > 0) {
            const char* request = kStatusRequest + (sizeof kStatusRequest - 1 - requestLeft_);
            long n = writer(context, request, requestLeft_);
            if (n <= 0) return;
            requestLeft_ -= static_cast<size_t>(n);
            writtenTotal_ += static_cast<uint64_t>(n);
            if (requestLeft_ == 0) {
                awaiting_ = true;
                requestNs_ = nowNs;
            }
            continue;
        }
        if (awaiting_) {
            uint64_t waited = nowNs - requestNs_;
            if (waited < (answered_ ? kLostAnswerNs : kNoAnswerNs)) return;
            // No answer: a terminal that never gave one does not; one that
            // did lost this one.
            awaiting_ = false;
            sinceAnswer_ = 0;
            if (!answered_) asks_ = false;
            else window_ = kLeastWindow;
            continue;
        }
        if (written_ == queue_.size()) return;
        size_t end = queue_.size();
        if (asks_) {
            size_t budget = window_ > sinceAnswer_ ? window_ - sinceAnswer_ : 0;
            if (written_ + budget < end) end = Boundary(written_ + budget);
        }
        if (end > written_) {
            if (sinceAnswer_ == 0) burstStartNs_ = nowNs;
            long n = writer(context, queue_.data() + written_, end - written_);
            if (n < 0) {
                // The terminal is gone: nothing more goes.
                written_ = queue_.size();
                frameOpen_ = false;
                asks_ = false;
                return;
            }
            written_ += static_cast<size_t>(n);
            sinceAnswer_ += static_cast<size_t>(n);
            writtenTotal_ += static_cast<uint64_t>(n);
            if (written_ < end) return;  // the terminal takes no more now
        }
        if (!asks_) continue;
        // Ask when the window is used up, or the queue is empty after a
        // burst worth asking about.
        if (sinceAnswer_ >= window_ || (written_ == queue_.size() && sinceAnswer_ >= kLeastWindow / 2)) {
            requestLeft_ = sizeof kStatusRequest - 1;
            continue;
        }
        if (written_ == queue_.size()) return;
    }
}

void Link::Answered(uint64_t nowNs) {
    answered_ = true;
    if (!awaiting_) return;  // late, or not asked by this run
    awaiting_ = false;
    uint64_t elapsed = nowNs > burstStartNs_ ? nowNs - burstStartNs_ : 1;
    if (elapsed > kTargetNs) {
        // Slow: the window is what the link took in the target time.
        uint64_t fits = static_cast<uint64_t>(sinceAnswer_) * kTargetNs / elapsed;
        window_ = fits < kLeastWindow  ? kLeastWindow
                  : fits > kMostWindow ? kMostWindow
                                       : static_cast<size_t>(fits);
    } else if (elapsed < kTargetNs / 2 && sinceAnswer_ >= window_) {
        window_ = window_ * 2 < kMostWindow ? window_ * 2 : kMostWindow;
    }
    sinceAnswer_ = 0;
}

}  // namespace term
