// The pictures of the stretches of frames a scene search is about to ask for, decoded ahead by
// worker threads: each stretch by one worker, from the keyframe before it, a few pictures ahead
// of the caller, the workers taking the stretches in turn. The caller converts the pictures.
// The first request out of that order ends the work for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libav_video.h"

struct frame_run {
    int32_t first, last;  // inclusive
};

// The frames a search's histogram pass asks for, in its order, from the quiet frames (quiet[k]:
// every audio value of frame k within the search's silence level): the stretches within the
// search's spread of a quiet frame, each with the frame before it (frame 0 is never compared).
std::vector<frame_run> search_spans(const std::vector<uint8_t>& quiet);

// The frame asked for after `frame` of spans[span] by a reader of every stride-th span from it:
// the next of that span, or the first of the reader's next one (NEXT_NONE after the last).
int32_t next_in_spans(const std::vector<frame_run>& spans, size_t span, int32_t frame,
                      size_t stride);

// The frames of the spans in order, as a caller asks for them: each asked for is told the one
// that follows, until a request out of that order, after which nothing is known.
class span_walk {
public:
    explicit span_walk(std::vector<frame_run> spans);
    // The frame after `frame` when it is the walk's next one; NEXT_UNKNOWN otherwise.
    int32_t step(int32_t frame);
    size_t span() const { return span_; }  // the one the next frame is in

private:
    std::vector<frame_run> spans_;
    size_t span_ = 0;
    int32_t at_ = -1;
};

class picture_ahead {
public:
    using decoder_factory = std::function<std::unique_ptr<video_decoder>(int threads)>;
    picture_ahead(decoder_factory make, std::vector<frame_run> spans, int32_t workers,
                  int32_t threads_each);
    ~picture_ahead();
    picture_ahead(const picture_ahead&) = delete;
    picture_ahead& operator=(const picture_ahead&) = delete;

    // The decoded pictures of `frame` (bottom null where it is the top one) when it is the next
    // frame of the spans; false otherwise, or when its worker could not decode it, and from
    // then on (the caller decoding its frames itself).
    bool next(int32_t frame, frame_ptr& top, frame_ptr& bottom);
    bool active() const { return !ended_; }

private:
    struct item {
        int32_t frame = -1;
        bool ok = false;
        frame_ptr top, bottom;
    };
    struct lane {  // one worker's pictures, in its order
        std::deque<item> ready;
        bool done = false;
    };
    void work(int32_t worker);
    void end();

    decoder_factory make_;
    const std::vector<frame_run> spans_;
    const int32_t threads_each_;
    std::vector<lane> lanes_;
    span_walk walk_;  // the caller's
    bool ended_ = false, stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};
