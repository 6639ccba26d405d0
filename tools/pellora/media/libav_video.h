// Pictures of indexed frames as YUY2, decoded on demand: forward from where the decoder stands
// while the requested frame lies within the current GOP, by a seek to the keyframe before it
// otherwise. Only requested frames are converted; a frame whose fields come from two pictures
// (pulldown) is woven from both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libav_index.h"
#include "libav_util.h"

struct video_counters {
    int64_t frames_decoded = 0;    // pictures the decoder gave out
    int64_t frames_converted = 0;  // frames converted to YUY2
    int64_t seeks = 0;
    int64_t packets_sent = 0;  // to the decoder
    int64_t drains = 0;        // ends given before a seek that was known to come
};

// What a caller says of the frame it asks for after this one: which frame, or neither of these.
constexpr int32_t NEXT_UNKNOWN = -1;
constexpr int32_t NEXT_NONE = -2;

class video_decoder {
public:
    // ctx is the context the index was read from; the decoder takes it over.
    video_decoder(format_ptr ctx, codec_ptr decoder, const media_index& index);
    // next: the frame asked for after this one, where the caller knows it. When that one needs a
    // seek (or there is none), the decoder is given no packets past those of this frame's
    // pictures and drained: a frame-threaded decoder then decodes no pictures that are never
    // shown.
    bool picture(int32_t frame, uint8_t* yuy2, int32_t next = NEXT_UNKNOWN);
    // The decoded picture of frame as the decoder gave it (valid until the next call), for a
    // writer that converts it itself; null when the frame is woven from two pictures or
    // cannot be had.
    const AVFrame* decoded(int32_t frame);
    // The two halves of picture(), for pictures decoded on one decoder and converted on
    // another: the pictures of the frame's fields (the same one but where pulldown weaves two),
    // valid until the next call; and their YUY2 frame.
    bool decode(int32_t frame, const AVFrame*& top, const AVFrame*& bottom,
                int32_t next = NEXT_UNKNOWN);
    bool show_pictures(const AVFrame* top, const AVFrame* bottom, uint8_t* yuy2);
    const video_counters& counters() const { return counters_; }
    // false when its packets or frames could not be had (out of memory)
    bool ok() const { return packet_ && current_ && previous_ && received_ && decoder_; }
    const AVFormatContext* format() const { return ctx_.get(); }

private:
    bool seek_to(int32_t keyframe, int32_t target_rank);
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
    bool reach(int32_t frame, int32_t& top, int32_t& bottom, int32_t next = NEXT_UNKNOWN);
    // Whether going on from the picture of rank `from` to frame (whose highest rank is hi) is
    // longer than decoding from the keyframe before it.
    bool far_from(int32_t frame, int32_t hi, int32_t from) const;
    // The last picture in decode order that the frame's pictures need.
    int64_t last_needed(int32_t frame) const;
    const AVFrame* pick(int32_t rank) const;

    format_ptr ctx_;
    codec_ptr decoder_;
    const media_index& index_;
    packet_ptr packet_;
    frame_ptr current_, previous_, received_;
    std::vector<uint8_t> in_frame_;  // per index picture: some frame shows it
    int32_t current_rank_ = -1, previous_rank_ = -1;
    int32_t floor_ = 0;   // pictures below it are leading pictures of the seek point
    int32_t target_ = 0;  // the lowest rank the frame asked for needs
    int64_t cursor_ = 0;  // the index's picture expected next from the demuxer
    bool started_ = false;
    bool packet_pending_ = false;
    bool input_done_ = false;
    bool drained_ = false;        // given its end after drain_after_: a seek comes next
    int64_t drain_after_ = -1;   // the last packet (index picture) to send, -1 for all
    sws_ptr sws_;
    std::vector<uint8_t> woven_;  // the second field's picture of a woven frame
    video_counters counters_;
};

// A decoder of the index's pictures with a demuxer of its own, on this many threads.
std::unique_ptr<video_decoder> make_video_decoder(const std::string& path,
                                                  const media_index& index, int threads);
