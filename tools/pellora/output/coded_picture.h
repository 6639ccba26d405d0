// One coded picture of the copied video as the copy cut sees it, whatever its
// codec (MPEG-2 or H.264 byte stream), and the stream headers it may need in
// front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264_headers.h"
#include "libav_util.h"
#include "mpeg2_headers.h"

struct picture_info {
    picture_kind kind = picture_kind::unknown;  // i: a picture decoding may start at
    bool closed_gop = false;  // its leading pictures refer to it alone
    bool headers = false;     // carries the stream's headers (sequence header; SPS and PPS)
    ptrdiff_t headers_at = 0; // where headers go when added (past an access unit delimiter)
    int32_t quantiser = 0;    // MPEG-2: of the first slice; 0 when not read
    mpeg2_picture mpeg2;      // the MPEG-2 header fields the copy may patch
};

struct coded_picture {
    packet_ptr packet;
    int32_t frame;  // -1: not a frame of the index
    picture_info info;
    bool fields = false;  // H.264: the packet holds both field pictures of its frame
};
using picture_group = std::vector<coded_picture>;  // one GOP in decode order, from its I picture

// The headers a decoder needs to start at an entry point: MPEG-2's sequence
// header with its extensions, H.264's SPS and PPS (with the ids they define).
struct stream_headers {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ids;
};

// Whether the copy reads pictures of this codec.
bool copy_reads_codec(AVCodecID codec);

picture_info read_picture(AVCodecID codec, const AVPacket* packet);

// Keeps the headers of a picture that carries them, when none are kept yet.
void keep_headers(AVCodecID codec, const AVPacket* packet, const picture_info& info,
                  stream_headers& headers);

// H.264 field pictures come one a packet; the copy takes a frame's two as one
// coded picture (what it decides for the first field holds for both, and the
// second field of an I frame may be a P field referring to the first).
class field_pairs {
public:
    // Whether `next` is the second field of the picture p holds (the field of
    // the other parity, with its frame_num), which is then joined to it.
    bool join(coded_picture& p, const AVPacket* next);

private:
    h264_parameters params_;
};
