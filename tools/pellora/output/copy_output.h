// The copy cut's output file: its streams, the timing of every packet written to it, the
// renumbering of copied H.264 pictures and the placing of sound and data through each kept
// range.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "burst_track.h"
#include "copy_plan.h"
#include "h264_headers.h"
#include "libav_index.h"
#include "output_tags.h"
#include "source_timeline.h"
#include "ts_program_map.h"

// Source frames first..last, written from output frame out_first on.
struct kept_range {
    int32_t first, last;
    int64_t out_first;  // output frame of `first`
};

// The presentation time of a frame: its (top field's) picture's. Where a
// container leaves it out (AVI stores only decode times, and gives them as the
// presentation times of B pictures alone), it is counted in frames from the
// nearest frame that has one.
int64_t frame_pts(const media_index& index, int32_t frame);

// The output file: its streams and the timing of everything written to it.
// Output frame k is shown at frame_time(k + delay), the k-th picture in decode
// order is decoded at frame_time(k): delay is the stream's reorder depth (at
// least one picture), so the first picture's decode time is 0 and no picture is
// shown before it is decoded.
class copy_output {
public:
    bool open(const std::string& target, const std::string& path, AVFormatContext* in,
              const media_index& index, const output_tags& tags, std::string& error);

    int64_t frame_time(int64_t k) const;

    int64_t pictures_written() const { return decoded_; }

    // A video packet (ours) for output frame out_frame, the next in decode order.
    bool write_video(AVPacket* pkt, int64_t out_frame, std::string& error);

    // A picture of a re-encoded stretch.
    bool write_reencoded(AVPacket* pkt, int64_t out_frame, std::string& error);
    int64_t reencoded() const { return reencoded_; }

    // A copied picture. H.264 pictures number themselves on from the picture
    // before them in the source (frame_num, and the POC's low bits), so a run
    // of copied pictures that follows other pictures (re-encoded ones, another
    // range) is renumbered on from the last reference picture written: a
    // decoder then sees no frame gap and no picture order going back, with the
    // slices' data untouched. Where the run's first picture activates other
    // parameter sets than the picture before (after a re-encoded stretch, or
    // first in the file), it is made an IDR picture and the run is numbered on
    // from it. starts_run: the run's first picture; later: the copied pictures
    // after it in decode order, up to the end of its GOP.
    bool write_copied_video(AVPacket* pkt, int64_t out_frame, bool starts_run,
                            const std::vector<std::pair<const uint8_t*, size_t>>& later,
                            std::string& error);

    // An audio packet, placed where its sound lies on the index's timeline within the range
    // mapped onto the output (or left out when the range has no place for it); past: it lies
    // past the range's end (its track needs no more reading for the range).
    bool write_audio(AVPacket* pkt, const kept_range& range, bool& past, std::string& error);

    // The source is read from byte pos on (-1: unknown), or else from frame.
    void restart_reading(int64_t pos, int32_t frame);

private:
    // Where a packet lies from the range's first frame on the source's timeline: into, in
    // samples (of an audio packet's own rate, else any), and the room left before its stretch
    // of the clock ends.
    struct range_place {
        int64_t into;
        int64_t room = INT64_MAX;
    };

    // A packet of stream, time t in its stream's time base, read at byte pos; length: its
    // samples. On the index's timeline where the index places it; else (an index without
    // audio, a packet far from the index's) on its own clock from the range's first picture.
    range_place place_in_range(int stream, int64_t t, int64_t pos, int64_t length,
                               const kept_range& range, AVRational samples);

    // Where the timeline's sample `position` lies on the output from the range's start, in
    // units: in the sound of the range's frame that it falls in, each frame's where the frame
    // is written (the sound of a picture lost from the recording is no frame's); before the
    // range or past it, from its first frame or its end.
    int64_t from_range_start(int64_t position, const kept_range& range, AVRational units) const;

    // Time t of stream from the range's first picture on the stream's own clock, in units.
    int64_t on_own_clock(int stream, int64_t t, const kept_range& range, AVRational units) const;

    // An audio packet timed in samples of its track, placed `at` into the range, which ends
    // for it where its stretch's sound does (the next stretch's sound keeps its place).
    bool place_audio(AVPacket* pkt, const range_place& at, const kept_range& range,
                     std::string& error);

public:
    // Captions, subtitles and data: their source times mapped through the range,
    // when inside it. A subtitle cue that lasts (its duration known) and overlaps
    // the range is kept for the part of it inside the range: one begun before
    // the range shows from the range's first frame, one running on past the
    // range ends with its last frame.
    bool write_other(AVPacket* pkt, const kept_range& range, std::string& error);

    bool is_audio(int stream) const { return audio_.count(stream) != 0; }
    bool is_kept(int stream) const;
    std::vector<int> audio_streams() const;

    bool finish(std::string& error);

    ~copy_output() {
        if (out_) close_file();
    }

private:
    // A transport stream cut from one: the PAT names the source's transport
    // stream, programme and PMT PID (the muxer's options), and the PMT is the
    // source's (written over the muxer's on the way to the file).
    void keep_program_map(const std::string& target, AVDictionary*& options);

    int close_file();

    struct audio_track {
        audio_placer placer;
        int rate;
        int length;  // samples per coded frame
        std::shared_ptr<burst_track> bursts;  // of a PCM track carrying AAC bursts
    };

    AVRational frame_rate_inverse() const {
        return AVRational{index_->video_scale, index_->video_rate};
    }

    // Whether the copied I picture n that starts a run is made an IDR picture,
    // and how (change): when it activates other parameter sets than the picture
    // written before it (none at the file's start), so the decoder starts a new
    // sequence there as it must, and when the pictures after it refer to none
    // before it. Numbered from 0, with an idr_pic_id unlike its neighbours'.
    bool becomes_idr(const AVPacket* pkt, const h264_numbering& n,
                     const std::vector<std::pair<const uint8_t*, size_t>>& later,
                     h264_restamping& change) const;

    bool write(AVPacket* pkt, int in_stream, AVRational tb, std::string& error);

    struct output_closer {
        void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
    };
    std::unique_ptr<ts_pmt_filter> pmt_;  // outlives out_, whose pb it may hold
    std::unique_ptr<AVFormatContext, output_closer> out_;
    std::set<int> copied_pids_;  // streams copied as they are in the source, by PID
    std::string target_;  // names the file in messages
    AVFormatContext* in_ = nullptr;
    const AVProgram* programme_ = nullptr;  // the video's, where the source has programmes
    const media_index* index_ = nullptr;
    std::unique_ptr<source_timeline> timeline_;
    std::vector<int> out_index_;
    std::map<int, audio_track> audio_;
    int64_t decoded_ = 0;
    int64_t reencoded_ = 0;  // pictures
    int64_t delay_ = 1;
    bool h264_ = false;
    h264_parameters parameters_;  // of the pictures written
    h264_numbering last_reference_, last_written_;
    uint32_t frame_num_shift_ = 0, poc_lsb_shift_ = 0;  // of the copied run being written
    size_t after_made_idr_ = 0;  // pictures of the GOP still to come after one made an IDR
};
