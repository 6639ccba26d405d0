// Picture buffers for several decoders of one stream from one pool: the pictures one decoder's
// caller holds for long then do not leave every decoder's own pool grown by as many.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

class shared_frame_pool {
public:
    shared_frame_pool() = default;
    ~shared_frame_pool();
    shared_frame_pool(const shared_frame_pool&) = delete;
    shared_frame_pool& operator=(const shared_frame_pool&) = delete;

    // Has the decoder ctx, before it is opened, take its pictures' buffers from the pool where
    // its codec allows. The pool must outlive the decoder; the pictures may outlive both.
    void serve(AVCodecContext* ctx);
    // Buffers the pool has allocated so far.
    int64_t allocated() const { return allocated_.load(); }

private:
    static int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags);
    static AVBufferRef* allocate(void* opaque, size_t size);
    bool fill(AVCodecContext* ctx, AVFrame* frame);
    bool set_up(AVCodecContext* ctx, const AVFrame* frame);

    std::mutex mutex_;
    // The one picture layout the pool is for, set by the first picture; other pictures take the
    // decoder's own buffers.
    bool tried_ = false;
    int format_ = -1, width_ = 0, height_ = 0;
    int linesize_[4] = {};
    AVBufferPool* pools_[4] = {};
    std::atomic<int64_t> allocated_{0};
};
