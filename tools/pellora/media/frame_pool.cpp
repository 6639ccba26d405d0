#include "frame_pool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// What libav's own buffers keep: rows aligned for its widest vector code, and room past the end
// for the reads of its bitstream and motion code.
constexpr int ROW_ALIGN = 64;
constexpr size_t TAIL_PADDING = 16 + ROW_ALIGN - 1;

}  // namespace

shared_frame_pool::~shared_frame_pool() {
    // Buffers still out free themselves when they come back.
    for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
}

void shared_frame_pool::serve(AVCodecContext* ctx) {
    if (!ctx->codec || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1) ||
        ctx->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    ctx->opaque = this;
    ctx->get_buffer2 = &shared_frame_pool::get_buffer;
}

AVBufferRef* shared_frame_pool::allocate(void* opaque, size_t size) {
    static_cast<shared_frame_pool*>(opaque)->allocated_.fetch_add(1);
    return av_buffer_allocz(size);
}

int shared_frame_pool::get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    auto* self = static_cast<shared_frame_pool*>(ctx->opaque);
    if (self && self->fill(ctx, frame)) return 0;
    return avcodec_default_get_buffer2(ctx, frame, flags);
}

bool shared_frame_pool::set_up(AVCodecContext* ctx, const AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) ||
        frame->width <= 0 || frame->height <= 0)
        return false;
    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &w, &h, align);
    int linesize[4] = {};
    // Rows widened until every plane's row meets its alignment (not each row padded alone: a
    // decoder may rely on the planes' rows keeping their ratio).
    for (;; w += w & ~(w - 1)) {
        if (av_image_fill_linesizes(linesize, format, w) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            if (align[i] > 0 && linesize[i] % align[i]) aligned = false;
        if (aligned) break;
    }
    size_t sizes[4] = {};
    ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i) strides[i] = linesize[i];
    if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return false;
    for (int i = 0; i < 4 && sizes[i]; ++i) {
        pools_[i] = av_buffer_pool_init2(sizes[i] + TAIL_PADDING, this, &allocate, nullptr);
        if (!pools_[i]) return false;
        linesize_[i] = linesize[i];
    }
    format_ = frame->format;
    width_ = frame->width;
    height_ = frame->height;
    return true;
}

bool shared_frame_pool::fill(AVCodecContext* ctx, AVFrame* frame) {
    {
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            if (!set_up(ctx, frame))
                for (AVBufferPool*& pool : pools_) av_buffer_pool_uninit(&pool);
        }
    }
    if (frame->format != format_ || frame->width != width_ || frame->height != height_)
        return false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    for (int i = 0; i < 4 && pools_[i]; ++i) {
        frame->buf[i] = av_buffer_pool_get(pools_[i]);
        if (!frame->buf[i]) {
            for (int j = 0; j < i; ++j) av_buffer_unref(&frame->buf[j]);
            return false;
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = linesize_[i];
    }
    frame->extended_data = frame->data;
    return true;
}
