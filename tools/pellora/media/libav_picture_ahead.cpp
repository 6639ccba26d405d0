/*
 * Worker threads decode planned runs of frames ahead of a single caller, who takes the pictures
 * strictly in order. Run s belongs to worker s modulo the worker count, and each worker queues its
 * pictures in its own lane, so the caller knows from the run's index which lane holds the next
 * frame. One mutex and one condition variable guard the lanes and the caller's run index. A failed
 * decode or a request out of order stops and joins the workers, and every later request is
 * refused.
 */
#include "libav_picture_ahead.h"

#include <algorithm>

#include "scene/histogram.h"

namespace {

// Pictures the worker of the stretch being read holds ahead of the caller, who converts them
// faster than they are decoded.
constexpr size_t AHEAD_READ = 3;
// The pictures the other worker may hold while it waits for its stretch to be read, at most: so
// much that it is not still waiting when the stretch being read ends. On 30 minutes of 1440x1080
// MPEG-2 on two cores (stretches of some 30 frames, GOPs of 15) the picture pass took 1.33 s with
// 3 pictures, 1.30 s with 8 and 1.07 s with 16 or 32.
constexpr int64_t WAITING_BUDGET = int64_t{40} << 20;
// Caps the count when pictures are small: 1440x1080 at 1.5 bytes a pixel is 2332800 bytes, so the
// budget gives 17 and the cap stays idle.
constexpr size_t MAX_WAITING = 64;

}  // namespace

std::vector<frame_run> search_spans(const std::vector<uint8_t>& quiet) {
    const int32_t n = static_cast<int32_t>(quiet.size());
    std::vector<uint8_t> near(quiet.size(), 0);
    // The starting value lies one frame too far back for frame 0, so nothing counts as near before
    // a quiet frame is met.
    for (int32_t k = 0, last = -SILENCE_SPREAD - 1; k < n; ++k) {
        if (quiet[k]) last = k;
        if (k - last <= SILENCE_SPREAD) near[k] = 1;
    }
    for (int32_t k = n - 1, next = n + SILENCE_SPREAD; k >= 0; --k) {
        if (quiet[k]) next = k;
        if (next - k <= SILENCE_SPREAD) near[k] = 1;
    }
    std::vector<frame_run> spans;
    for (int32_t k = 1; k < n; ++k) {
        if (!near[k]) continue;
        // With frames 4 to 6 near, the span is 3 to 6. When frame 0 is near too, frame 1 still
        // opens the first span, at 0.
        if (!near[k - 1] || spans.empty() || spans.back().last != k - 1)
            spans.push_back({k - 1, k});
        else
            spans.back().last = k;
    }
    return spans;
}

picture_ahead::picture_ahead(decoder_factory make, std::vector<frame_run> spans, int32_t workers,
                             int32_t threads_each, int64_t picture_bytes)
    : make_(std::move(make)),
      spans_(std::move(spans)),
      threads_each_(threads_each),
      ahead_waiting_(std::clamp<size_t>(
          static_cast<size_t>(WAITING_BUDGET / std::max<int64_t>(picture_bytes, 1)), AHEAD_READ,
          MAX_WAITING)) {
    if (spans_.empty() || workers < 1) {
        ended_ = true;
        return;
    }
    workers = std::min<int32_t>(workers, static_cast<int32_t>(spans_.size()));
    // Sized before any thread starts, since workers keep references into it.
    lanes_ = std::vector<lane>(static_cast<size_t>(workers));
    at_ = spans_[0].first;
    for (int32_t w = 0; w < workers; ++w) threads_.emplace_back([this, w] { work(w); });
}

picture_ahead::~picture_ahead() { end(); }

void picture_ahead::end() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = ended_ = true;
    }
    changed_.notify_all();
    // The mutex must be free here: a worker needs it to see the stop, after finishing the picture
    // it is decoding.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    lanes_.clear();
}

void picture_ahead::work(int32_t worker) {
    std::unique_ptr<video_decoder> decoder = make_(threads_each_);
    lane& mine = lanes_[static_cast<size_t>(worker)];
    const size_t count = lanes_.size();
    if (decoder) {
        std::vector<frame_run> mine_in_turn;
        for (size_t s = static_cast<size_t>(worker); s < spans_.size(); s += count)
            mine_in_turn.push_back(spans_[s]);
        decoder->plan(std::move(mine_in_turn));
    }
    for (size_t s = static_cast<size_t>(worker); s < spans_.size(); s += count) {
        for (int32_t f = spans_[s].first; f <= spans_[s].last; ++f) {
            {
                std::unique_lock lock(mutex_);
                // The limit is worked out at each wake, as it drops to the smaller one once the
                // caller enters this run.
                changed_.wait(lock, [&] {
                    return stopping_ ||
                           mine.ready.size() < (s == span_ ? AHEAD_READ : ahead_waiting_);
                });
                if (stopping_) return;
            }
            item it;
            it.frame = f;
            const AVFrame *top = nullptr, *bottom = nullptr;
            it.ok = decoder && decoder->decode(f, top, bottom);
            if (it.ok) {
                it.top.reset(av_frame_clone(top));
                if (bottom != top) it.bottom.reset(av_frame_clone(bottom));
                it.ok = it.top && (bottom == top || it.bottom);
            }
            const bool ok = it.ok;
            {
                std::lock_guard lock(mutex_);
                // A failure is queued too, so the caller meets it only after the good pictures
                // before it.
                mine.ready.push_back(std::move(it));
                if (!ok) mine.done = true;
            }
            changed_.notify_all();
            if (!ok) return;
        }
    }
    std::lock_guard lock(mutex_);
    mine.done = true;
    changed_.notify_all();
}

bool picture_ahead::next(int32_t frame, frame_ptr& top, frame_ptr& bottom) {
    if (ended_) return false;
    if (span_ >= spans_.size() || frame != at_) {
        end();
        return false;
    }
    lane& from = lanes_[span_ % lanes_.size()];
    item it;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !from.ready.empty() || from.done; });
        if (from.ready.empty()) {
            // end() locks the same mutex and joins, so holding it would deadlock.
            lock.unlock();
            end();
            return false;
        }
        it = std::move(from.ready.front());
        from.ready.pop_front();
        // With runs 3-6 and 10-12, taking 6 moves the expected frame to 10.
        if (it.ok && it.frame == frame && ++at_ > spans_[span_].last &&
            ++span_ < spans_.size())
            at_ = spans_[span_].first;
    }
    changed_.notify_all();
    if (!it.ok || it.frame != frame) {
        end();
        return false;
    }
    top = std::move(it.top);
    bottom = std::move(it.bottom);
    return true;
}
