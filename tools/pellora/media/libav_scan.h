// The packets of a file's chosen streams in reading order, as one pass of av_read_frame gives
// them: read in one pass, or for MPEG-TS over byte ranges by workers in parallel and merged into
// exactly that sequence.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libav_util.h"

// What an MPEG-2 picture's headers say about the fields it shows.
struct picture_fields {
    int8_t fields = 0;       // 2, or 3 with the first repeated; 0: no picture coding extension
    bool top_first = true;
    int8_t progressive_sequence = -1;  // from a sequence extension in the packet, -1 without
    int16_t temporal_reference = -1;   // display place within its GOP, -1 without a header
    bool gop_start = false;            // a GOP header precedes the picture
    bool operator==(const picture_fields&) const = default;
};

class audio_spill;

// An audio packet's data and flags kept from the pass for the audio decoders: in memory, or in
// the pass's spill at `spilled_at`. Packets compare without it: the pass's readers may keep it
// or not.
struct kept_bytes {
    std::vector<uint8_t> data;
    int64_t spilled_at = -1;
    int flags = 0;
    bool held = false;
    bool operator==(const kept_bytes&) const { return true; }
};

struct scanned_packet {
    int64_t pts, dts, pos;
    int32_t size;
    int32_t samples;  // audio: samples per channel the packet holds, 0 when unknown
    bool video;       // else audio
    bool key;
    picture_fields shown{};  // MPEG-2 video
    int8_t channels = 0;     // audio: as an ADTS header in the packet says, 0 when unknown
    // H.264 video: the second field of a pair of field pictures, decoded with the first into
    // one picture.
    bool second_field = false;
    kept_bytes kept{};  // audio, where the pass keeps them
    bool operator==(const scanned_packet&) const = default;
};

// The audio packets' data kept by a pass, up to a budget: those of the PES packets that start
// before byte `below` (all of them where it lies past the end), or none. Off for good once the
// budget is spent or a packet among them cannot be given back as it was read (no timestamp,
// side data a decoder might use); the packets then hold no data. With a spill, the packets past
// the budget or `below` go to it instead (the budget then never ends the keeping).
// What a kept packet costs besides its data: its vector and the allocator's rounding.
constexpr int64_t KEPT_PACKET_BYTES = 48;

struct audio_keeping {
    explicit audio_keeping(int64_t budget, int64_t below = INT64_MAX)
        : budget(budget), below(below) {}
    const int64_t budget;  // bytes
    const int64_t below;
    audio_spill* spill = nullptr;
    std::atomic<int64_t> spent{0};
    std::atomic<bool> on{true};
    // A packet within `below` went to the spill: were it lost, the rest would be no first part.
    std::atomic<bool> spilled_in_part{false};
};

// The field flags of an MPEG-2 packet's picture (its headers before the first slice).
picture_fields mpeg2_picture_fields(const uint8_t* data, int size);
// The channels of an AAC frame that begins with an ADTS header; 0 without one, or where the
// header leaves the layout to the stream (configuration 0).
int8_t adts_channels(const uint8_t* data, int size);

// Hears how far the pass has read; false stops it.
using scan_progress = std::function<bool(int64_t bytes_read, int64_t bytes_total)>;

struct scan_streams {
    int video = -1, audio = -1;
    AVRational audio_time_base{1, 1};
    int32_t audio_rate = 0;
    audio_keeping* keep = nullptr;  // the audio packets' data kept, when given
};

// Every packet of the two streams of ctx (freshly opened from path, the other streams discarded)
// in the order one pass reads them; ctx is read to its end or wherever it breaks. ranges: byte
// ranges to read in parallel, 0 to choose by the file's size and the cores, 1 for one pass; used
// only where the container is MPEG-TS. ranges_used tells how many were merged (1: one pass).
bool scan_packets(AVFormatContext* ctx, const std::string& path, const scan_streams& streams,
                  std::vector<scanned_packet>& packets, std::string& error,
                  const scan_progress& progress, int32_t ranges, int32_t& ranges_used);

// The discard flags of an index pass: every stream but the two is skipped.
void discard_other_streams(AVFormatContext* ctx, int video, int audio);
