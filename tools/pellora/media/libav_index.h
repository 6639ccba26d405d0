// The frame and audio-packet index of a media file, read in one pass over its packets at open.
// Frames are numbered in the order a decoder presents them, across timestamp discontinuities
// (picture_order.h); audio packets carry their sample position on the frame-based timeline,
// each following the pictures of its own stretch of the clock, so that any access path places
// the same samples at the same position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_spill.h"
#include "libav_scan.h"
#include "libav_util.h"

struct indexed_picture {  // every video packet, in decode order
    int64_t pts, dts, byte_pos;  // as read (byte_pos -1 when unknown)
    int32_t size;
    int32_t rank;  // place in presentation order, -1 when not shown
    bool key;
    bool second_field = false;  // of a field pair: decoded with the picture before it, unranked
};

struct indexed_frame {
    int32_t top, bottom;  // pictures of its two fields (equal but where pulldown weaves two)
};

struct indexed_audio_packet {  // file order
    int64_t pts;       // as read, audio time base
    int64_t position;  // first sample, in samples per channel on the frame timeline
    int64_t byte_pos;  // -1 when unknown
    int32_t stretch;   // of the clock (segment of pictures) it follows
    int8_t channels;   // as the packet's own header says, 0 when it says nothing
};

// From frame `frame` on, the frames' audio lies `shift` samples away from where the frame count
// puts it: the pictures' timestamps jumped there within a stretch of the clock (lost pictures).
struct audio_shift {
    int32_t frame;
    int64_t shift;
};

// An audio track of the programme, in the programme's order.
struct audio_track_info {
    int stream = -1;
    std::string description;  // codec, rate, channels, PID or stream number
    bool usable = false;      // parameters known and a decoder at hand
};

struct media_index {
    int video_stream = -1;
    int audio_stream = -1;
    AVRational video_time_base{1, 1};
    AVRational audio_time_base{1, 1};
    int32_t width = 0, height = 0;
    int32_t video_rate = 0, video_scale = 1;
    AVRational aspect{0, 1};  // sample aspect ratio, 0 when unknown
    int32_t audio_channels = 0, audio_rate = 0;
    std::vector<audio_track_info> audio_tracks;
    int32_t audio_track = -1;  // the chosen one among audio_tracks
    bool deep_probe = false;   // the streams' parameters needed a longer look into the file
    bool pulldown = false;     // frames made from repeated fields
    std::vector<indexed_picture> pictures;
    std::vector<int32_t> shown;               // picture of each presentation place
    std::vector<indexed_frame> frames;        // presentation order
    std::vector<int32_t> keyframes;           // frame numbers, ascending
    std::vector<indexed_audio_packet> audio;  // file order, positions about ascending
    std::vector<int64_t> audio_reach;         // per packet: the largest position up to it
    std::vector<int64_t> stretch_end;         // per stretch: where the next one's audio starts
    std::vector<audio_shift> shifts;          // ascending frames, the first at frame 0
    int32_t segments = 0;     // stretches of the clock laid end to end
    int32_t corrected = 0;    // timestamps replaced from the frame rate
    int32_t scan_ranges = 1;  // byte ranges the packets were read in, in parallel (1: one pass)

    bool is_key(int32_t frame) const;
    int64_t byte_pos(int32_t frame) const { return pictures[frames[frame].top].byte_pos; }
    // The last keyframe at or before frame (frame 0 when there is none).
    int32_t keyframe_before(int32_t frame) const;
    // Frames from keyframe to the next keyframe (or from the one before, for the last).
    int32_t gop_length(int32_t keyframe) const;
    // Samples per channel of a frame's audio: frames last video_scale / video_rate seconds and
    // their spans add up without drift.
    int64_t audio_span(int64_t frame) const;
    // First sample of a frame's audio on the audio timeline: where the frame count puts it,
    // moved along with the pictures where their clock skips within a stretch.
    int64_t audio_start(int64_t frame) const;
    // Index of the last audio packet whose position is at or before position, or 0.
    size_t audio_packet_before(int64_t position) const;
    // Where the samples of audio packet k end at the latest: where its stretch ends, or where a
    // packet read soon after it starts within its span (the next programme's sound at a
    // splice overlapping this one's last packets: the later sound keeps its own place).
    int64_t audio_limit(size_t k, int64_t samples) const;
    // The channels of a frame's audio: the most that its packets' own headers say (else the
    // stream's), at most 8.
    int32_t channels_of(int64_t frame) const;
    // The most channels the audio of these frames has, so that a part in 5.1 among stereo
    // ones is not mixed down.
    int32_t most_channels(const std::vector<int32_t>& frames) const;
    // The packet of `packets` read as the one after `cursor`, matched by its timestamps and
    // byte position near there (or anywhere); -1 when the index has none such.
    int64_t match_picture(int64_t cursor, int64_t pts, int64_t dts, int64_t pos) const;
    int64_t match_audio(int64_t cursor, int64_t pts) const;
};

// The audio packets of the index pass as it read them, kept for the audio decoders so that they
// read less of the file: the packets of the track in reading order (their data, timestamp and
// flags), all of them or, where the track does not fit the budget, the first ones only (all of
// them where a spill takes the rest); and
// where each of the index's audio packets is among all of the track's. Kept only where every
// packet among them can be given back as read; empty otherwise.
struct kept_audio {
    struct packet {
        std::vector<uint8_t> data;  // empty where spilled
        int64_t pts;
        int64_t spilled_at = -1;  // its place in the spill
        int flags;
        int32_t size = 0;  // of the data spilled
    };
    int64_t budget = 0;  // bytes, set by the caller
    // Set by the caller: the bytes of its first part kept where the track does not fit.
    int64_t part_budget = 0;
    // Set by the caller: where the packets not kept in memory go, all of them then kept.
    std::shared_ptr<audio_spill> spill;
    std::vector<packet> packets;
    std::vector<int32_t> of_index;  // per media_index::audio packet
    bool whole = true;              // else the packets after these are read from the file:
    struct {
        int64_t pos = -1, pts = 0;  // the next one's, which begins a PES
        int32_t size = 0;
    } next;
    bool empty() const { return packets.empty(); }
};

// Chooses the streams of ctx (freshly opened from path; audio: the programme's first track, or
// the audio_choice-th) and reads every packet of them once (scan_packets: ranges 0 chooses).
// false and a reason on failure (no video stream, no decodable frame, no such track, stopped).
// ctx is left anywhere in the file. kept, when given, receives the audio packets within its
// budget.
bool build_media_index(AVFormatContext* ctx, const std::string& path, media_index& index,
                       std::string& error, const scan_progress& progress = {},
                       int32_t ranges = 0, int32_t audio_choice = -1, kept_audio* kept = nullptr);
