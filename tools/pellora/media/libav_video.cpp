#include "libav_video.h"

#include <algorithm>
#include <cstring>

#include "yuy2_pack.h"

namespace {

// libav's H.264 frame threads, told to skip the unreferenced pictures before the ones asked for,
// now and then decode a P field after a seek from the wrong reference field (the P fields of a
// recording with B field pairs, after some runs of seeks): there every picture is decoded.
bool skips_unreferenced(const AVCodecContext* decoder, const media_index& index) {
    return !(decoder && decoder->codec_id == AV_CODEC_ID_H264 &&
             (decoder->active_thread_type & FF_THREAD_FRAME) &&
             std::any_of(index.pictures.begin(), index.pictures.end(),
                         [](const indexed_picture& p) { return p.second_field; }));
}

}  // namespace

video_decoder::video_decoder(format_ptr ctx, codec_ptr decoder, const media_index& index)
    : ctx_(std::move(ctx)),
      decoder_(std::move(decoder)),
      index_(index),
      skips_unreferenced_(skips_unreferenced(decoder_.get(), index_)),
      packet_(av_packet_alloc()),
      current_(av_frame_alloc()),
      previous_(av_frame_alloc()),
      received_(av_frame_alloc()) {}

const AVFrame* video_decoder::holding(int32_t rank) const {
    if (rank >= 0 && rank == current_rank_) return current_.get();
    if (rank >= 0 && rank == previous_rank_) return previous_.get();
    return nullptr;
}

void video_decoder::ranks_of(int32_t frame, int32_t& lo, int32_t& hi) const {
    const indexed_frame& f = index_.frames[frame];
    const int32_t top = index_.pictures[f.top].rank, bottom = index_.pictures[f.bottom].rank;
    lo = std::min(top, bottom);
    hi = std::max(top, bottom);
}

bool video_decoder::far_ahead(int32_t from, int32_t frame, int32_t hi) const {
    const int32_t key = index_.keyframe_before(frame);
    const int32_t key_rank = index_.pictures[index_.frames[key].top].rank;
    return key_rank > from && hi - from > index_.gop_length(key);
}

void video_decoder::plan(std::vector<frame_run> runs) {
    plan_ = std::move(runs);
    plan_at_ = 0;
}

void video_decoder::plan_drain(int32_t frame) {
    drain_after_ = -1;
    while (plan_at_ < plan_.size() && plan_[plan_at_].last < frame) ++plan_at_;
    if (plan_at_ >= plan_.size() || plan_[plan_at_].first > frame) {
        plan_.clear();  // asked for off the plan, which no longer tells what comes
        return;
    }
    const int32_t last = plan_[plan_at_].last;
    if (last < 0 || last >= static_cast<int32_t>(index_.frames.size())) return;
    int32_t lo = 0, last_rank = 0;
    ranks_of(last, lo, last_rank);
    if (plan_at_ + 1 < plan_.size()) {
        const int32_t next = plan_[plan_at_ + 1].first;
        if (next < 0 || next >= static_cast<int32_t>(index_.frames.size())) return;
        int32_t next_lo = 0, next_hi = 0;
        ranks_of(next, next_lo, next_hi);
        if (next_lo >= last_rank && !far_ahead(last_rank, next, next_hi)) return;  // decoded on
    }
    // The last picture in decode order shown at or before the run's end: reordering puts it
    // at most a few pictures (fields) after the run's own.
    constexpr int64_t REORDER_SPAN = 34;
    const int64_t count = static_cast<int64_t>(index_.pictures.size());
    const indexed_frame& f = index_.frames[last];
    const int64_t own = std::max(f.top, f.bottom);
    int64_t end = own;
    for (int64_t k = own + 1;
         k < count && (k <= own + REORDER_SPAN || index_.pictures[k].second_field); ++k) {
        const int64_t first = index_.pictures[k].second_field ? k - 1 : k;
        const int32_t r = index_.pictures[first].rank;
        if (r >= 0 && r <= last_rank) end = k;
    }
    drain_after_ = end;
    drain_rank_ = last_rank;
}

bool video_decoder::reach(int32_t frame, int32_t& top, int32_t& bottom) {
    if (frame < 0 || frame >= static_cast<int32_t>(index_.frames.size())) return false;
    const indexed_frame& f = index_.frames[frame];
    top = index_.pictures[f.top].rank;
    bottom = index_.pictures[f.bottom].rank;
    int32_t lo = 0, hi = 0;
    ranks_of(frame, lo, hi);
    target_ = lo;
    if (!holding(lo) || !holding(hi)) {
        // Backwards, or further ahead than a GOP with a keyframe between: decoding from that
        // keyframe is shorter than decoding on. A drained decoder has nothing past its run.
        const int32_t key = index_.keyframe_before(frame);
        if (!started_ || (lo < current_rank_ && !holding(lo)) ||
            far_ahead(current_rank_, frame, hi) || (drained_ && hi > drain_rank_)) {
            if (!seek_to(key, lo)) return false;
        }
        plan_drain(frame);
        while (current_rank_ < hi) {
            if (!next_picture()) break;
        }
    }
    return true;
}

bool video_decoder::picture(int32_t frame, uint8_t* yuy2) {
    int32_t top = 0, bottom = 0;
    if (!reach(frame, top, bottom) || !show(top, bottom, yuy2)) return false;
    ++counters_.frames_converted;
    return true;
}

const AVFrame* video_decoder::decoded(int32_t frame) {
    int32_t top = 0, bottom = 0;
    if (!reach(frame, top, bottom) || top != bottom) return nullptr;
    return pick(top);
}

// A picture the decoder skipped (damaged data) shows as the last one before it, or where there
// is none since the seek, as the first one after it.
const AVFrame* video_decoder::pick(int32_t rank) const {
    if (const AVFrame* held = holding(rank)) return held;
    if (previous_rank_ >= 0 && previous_rank_ < rank && current_rank_ > rank)
        return previous_.get();
    if (current_rank_ >= 0 && current_rank_ < rank) return current_.get();
    if (previous_rank_ < 0 && current_rank_ > rank) return current_.get();
    return nullptr;
}

bool video_decoder::decode(int32_t frame, const AVFrame*& top, const AVFrame*& bottom) {
    int32_t top_rank = 0, bottom_rank = 0;
    if (!reach(frame, top_rank, bottom_rank)) return false;
    top = pick(top_rank);
    bottom = pick(bottom_rank);
    return top && bottom;
}

bool video_decoder::show(int32_t top_rank, int32_t bottom_rank, uint8_t* yuy2) {
    const AVFrame* top = pick(top_rank);
    const AVFrame* bottom = pick(bottom_rank);
    return top && bottom && show_pictures(top, bottom, yuy2);
}

bool video_decoder::show_pictures(const AVFrame* top, const AVFrame* bottom, uint8_t* yuy2) {
    if (!convert(top, yuy2)) return false;
    if (bottom == top) return true;
    // The bottom field's rows from the other picture.
    if (pack_yuy2_rows(bottom, index_.width, index_.height, 1, 2, yuy2)) return true;
    const size_t row = 2 * static_cast<size_t>(index_.width);
    woven_.resize(row * index_.height);
    if (!convert(bottom, woven_.data())) return false;
    for (int32_t y = 1; y < index_.height; y += 2)
        std::memcpy(yuy2 + y * row, woven_.data() + y * row, row);
    return true;
}

bool video_decoder::seek_container(int32_t frame) {
    const indexed_picture& p = index_.pictures[index_.frames[frame].top];
    int err;
    if (seeks_by_byte(ctx_.get()) && p.byte_pos >= 0) {
        err = av_seek_frame(ctx_.get(), -1, byte_seek_target(ctx_.get(), p.byte_pos),
                           AVSEEK_FLAG_BYTE);
    } else {
        // Container indexes (MP4, Matroska) seek by presentation time.
        err = av_seek_frame(ctx_.get(), index_.video_stream, p.pts, AVSEEK_FLAG_BACKWARD);
    }
    cursor_ = index_.frames[frame].top;
    return err >= 0;
}

bool video_decoder::seek_to(int32_t keyframe, int32_t target_rank) {
    ++counters_.seeks;
    started_ = true;
    av_frame_unref(current_.get());
    av_frame_unref(previous_.get());
    current_rank_ = previous_rank_ = -1;
    packet_pending_ = false;
    input_done_ = drained_ = false;
    // A container seek may land after the keyframe asked for; step back a keyframe until the
    // first keyframe read is at or before the target, at worst from the start of the file.
    int32_t key = keyframe;
    for (int attempt = 0;; ++attempt) {
        bool from_start = attempt >= 4 || key == 0;
        if (!from_start && !seek_container(key)) from_start = true;
        if (from_start) rewind();
        avcodec_flush_buffers(decoder_.get());
        int32_t landed = read_to_keyframe();
        if (landed >= 0 && (landed <= target_rank || from_start)) {
            floor_ = from_start ? 0 : landed;
            packet_pending_ = true;
            return true;
        }
        if (from_start) return false;
        key = index_.keyframe_before(key - 1);
    }
}

void video_decoder::rewind() {
    if (seeks_by_byte(ctx_.get()))
        av_seek_frame(ctx_.get(), -1, 0, AVSEEK_FLAG_BYTE);
    else
        avformat_seek_file(ctx_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    cursor_ = 0;
}

bool video_decoder::read_packet() {
    for (;;) {
        av_packet_unref(packet_.get());
        if (av_read_frame(ctx_.get(), packet_.get()) < 0) return false;
        if (packet_->stream_index != index_.video_stream) continue;
        // The decoder hands each picture back with its packet's pts: the index's picture
        // number, whatever the file's timestamps say.
        const int64_t k = index_.match_picture(cursor_, packet_->pts, packet_->dts, packet_->pos);
        if (k >= 0) cursor_ = k + 1;
        packet_->pts = k >= 0 ? k : AV_NOPTS_VALUE;
        packet_->dts = AV_NOPTS_VALUE;
        return true;
    }
}

int32_t video_decoder::read_to_keyframe() {
    while (read_packet()) {
        if (!(packet_->flags & AV_PKT_FLAG_KEY) || packet_->pts == AV_NOPTS_VALUE) continue;
        const int32_t rank = index_.pictures[packet_->pts].rank;
        if (rank >= 0) return rank;
    }
    return -1;
}

void video_decoder::send_next_packet() {
    if (!packet_pending_) {
        if (!read_packet()) {
            input_done_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            return;
        }
        packet_pending_ = true;
    }
    if (drain_after_ >= 0 && packet_->pts != AV_NOPTS_VALUE && packet_->pts > drain_after_) {
        input_done_ = drained_ = true;  // the packet stays pending
        ++counters_.drains;
        avcodec_send_packet(decoder_.get(), nullptr);
        return;
    }
    // Pictures before the ones asked for are only needed where later ones refer to them. A
    // second field is decoded into its first field's picture.
    int64_t k = packet_->pts;
    if (k > 0 && index_.pictures[k].second_field) --k;
    const int32_t rank = k != AV_NOPTS_VALUE ? index_.pictures[k].rank : -1;
    decoder_->skip_frame =
        skips_unreferenced_ && rank < target_ ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    int err = avcodec_send_packet(decoder_.get(), packet_.get());
    if (err == AVERROR(EAGAIN)) return;  // receive first, the packet stays pending
    ++counters_.packets_sent;
    packet_pending_ = false;             // a damaged packet is dropped; the decoder goes on
}

bool video_decoder::next_picture() {
    for (;;) {
        int err = avcodec_receive_frame(decoder_.get(), received_.get());
        if (err == 0) {
            ++counters_.frames_decoded;
            const int64_t k = received_->pts;
            const int32_t rank =
                k >= 0 && k < static_cast<int64_t>(index_.pictures.size()) ? index_.pictures[k].rank
                                                                           : -1;
            if (rank < 0 || rank < floor_ || rank <= current_rank_) {
                av_frame_unref(received_.get());
                continue;
            }
            av_frame_unref(previous_.get());
            av_frame_move_ref(previous_.get(), current_.get());
            previous_rank_ = current_rank_;
            av_frame_move_ref(current_.get(), received_.get());
            current_rank_ = rank;
            return true;
        }
        if (err == AVERROR(EAGAIN) && !input_done_) {
            send_next_packet();
            continue;
        }
        // A damaged picture is reported here with its packet dropped (pictures decoded with
        // the parameters of a recording joined before them): the decoder goes on after it.
        if (err == AVERROR_EOF || err == AVERROR(EAGAIN) || err == AVERROR(ENOMEM)) return false;
    }
}

bool video_decoder::convert(const AVFrame* frame, uint8_t* yuy2) {
    const int w = index_.width, h = index_.height;
    if (pack_yuy2_rows(frame, w, h, 0, 1, yuy2)) return true;
    sws_ = sws_ptr(sws_getCachedContext(
        sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w,
        h, AV_PIX_FMT_YUYV422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return false;
    uint8_t* dst[4] = {yuy2, nullptr, nullptr, nullptr};
    int dst_stride[4] = {2 * w, 0, 0, 0};
    return sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, dst,
                     dst_stride) == h;
}
