// Pictures of indexed frames as YUY2, decoded on demand: forward from where the decoder stands
// while the requested frame lies within the current GOP, by a seek to the keyframe before it
// otherwise. Only requested frames are converted; a frame whose fields come from two pictures
// (pulldown) is woven from both.
#pragma once

#include <cstdint>
#include <vector>

#include "libav_index.h"
#include "libav_util.h"

struct video_counters {
    int64_t packets_sent = 0;      // handed to the decoder
    int64_t frames_decoded = 0;    // pictures the decoder gave out
    int64_t frames_converted = 0;  // frames converted to YUY2
    int64_t seeks = 0;
    int64_t drains = 0;  // runs of the plan ended by draining the decoder
};

struct frame_run {
    int32_t first, last;  // inclusive
};

class video_decoder {
public:
    // ctx is the context the index was read from; the decoder takes it over.
    video_decoder(format_ptr ctx, codec_ptr decoder, const media_index& index);
    bool picture(int32_t frame, uint8_t* yuy2);
    // The decoded picture of frame as the decoder gave it (valid until the next call), for a
    // writer that converts it itself; null when the frame is woven from two pictures or
    // cannot be had.
    const AVFrame* decoded(int32_t frame);
    // The two halves of picture(), for pictures decoded on one decoder and converted on
    // another: the pictures of the frame's fields (the same one but where pulldown weaves two),
    // valid until the next call; and their YUY2 frame.
    bool decode(int32_t frame, const AVFrame*& top, const AVFrame*& bottom);
    bool show_pictures(const AVFrame* top, const AVFrame* bottom, uint8_t* yuy2);
    // The frames about to be asked for, in order. Where a seek follows a run, the decoder is
    // drained after the run's last picture rather than fed pictures no one asks for (with
    // frame threads, a picture per thread). The first frame asked for off it ends the plan.
    void plan(std::vector<frame_run> runs);
    const video_counters& counters() const { return counters_; }
    // false when its packets or frames could not be had (out of memory)
    bool ok() const { return packet_ && current_ && previous_ && received_ && decoder_; }
    const AVFormatContext* format() const { return ctx_.get(); }

private:
    bool seek_to(int32_t keyframe, int32_t target_rank);
    // Going on from the picture of rank `from` to frame's (ranks up to hi) is longer than
    // decoding from the keyframe before it.
    bool far_ahead(int32_t from, int32_t frame, int32_t hi) const;
    void ranks_of(int32_t frame, int32_t& lo, int32_t& hi) const;
    void plan_drain(int32_t frame);
    bool seek_container(int32_t frame);
    void rewind();
    int32_t read_to_keyframe();  // rank of the first keyframe packet read, -1 at the end
    bool next_picture();  // the next picture at or after floor_ into current_; false at the end
    void send_next_packet();
    bool read_packet();  // the next video packet, matched to the index
    const AVFrame* holding(int32_t rank) const;
    bool convert(const AVFrame* frame, uint8_t* yuy2);
    bool show(int32_t top_rank, int32_t bottom_rank, uint8_t* yuy2);
    // Decodes up to the pictures of frame; false when it cannot.
    bool reach(int32_t frame, int32_t& top, int32_t& bottom);
    const AVFrame* pick(int32_t rank) const;

    format_ptr ctx_;
    codec_ptr decoder_;
    const media_index& index_;
    const bool skips_unreferenced_;  // pictures before those asked for where nothing refers to them
    packet_ptr packet_;
    frame_ptr current_, previous_, received_;
    int32_t current_rank_ = -1, previous_rank_ = -1;
    int32_t floor_ = 0;   // pictures below it are leading pictures of the seek point
    int32_t target_ = 0;  // the lowest rank the frame asked for needs
    std::vector<frame_run> plan_;
    size_t plan_at_ = 0;
    int64_t drain_after_ = -1;  // the last picture to send before draining, -1: none
    int32_t drain_rank_ = -1;   // every picture up to it comes out of the drained decoder
    bool drained_ = false;
    int64_t cursor_ = 0;  // the index's picture expected next from the demuxer
    bool started_ = false;
    bool packet_pending_ = false;
    bool input_done_ = false;
    sws_ptr sws_;
    std::vector<uint8_t> woven_;  // the second field's picture of a woven frame
    video_counters counters_;
};
