// The pictures of the stretches of frames a scene search is about to ask for, decoded ahead by
// worker threads: each stretch by one worker, from the keyframe before it, the workers taking the
// stretches in turn. The worker of the stretch being read keeps a few pictures ahead of the
// caller, a worker waiting for its stretch to be read more (within a budget of bytes). The caller
// converts the pictures.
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

// The frames a search's histogram pass asks for, in its order, from the quiet frames (quiet[k]:
// every audio value of frame k within the search's silence level): the stretches within the
// search's spread of a quiet frame, each with the frame before it (frame 0 is never compared).
std::vector<frame_run> search_spans(const std::vector<uint8_t>& quiet);

class picture_ahead {
public:
    using decoder_factory = std::function<std::unique_ptr<video_decoder>(int threads)>;
    // picture_bytes: the size of one decoded picture.
    picture_ahead(decoder_factory make, std::vector<frame_run> spans, int32_t workers,
                  int32_t threads_each, int64_t picture_bytes);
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
    const size_t ahead_waiting_;
    std::vector<lane> lanes_;
    size_t span_ = 0;      // the caller's stretch: written under the mutex, for the workers
    int32_t at_ = -1;      // the caller's next frame in it
    bool ended_ = false, stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};
