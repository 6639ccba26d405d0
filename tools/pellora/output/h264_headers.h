// What the copy cut needs to know of one coded H.264 access unit in byte-stream
// form (one demuxed packet): the type of its first slice, whether it opens a
// group the decoder can start at, the parameter sets it carries and how it is
// numbered; and the access unit with its slice headers renumbered, or made an
// IDR picture, the slice data carried over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "mpeg2_headers.h"

struct h264_picture {
    picture_kind kind = picture_kind::unknown;  // i only for an entry point
    bool idr = false;
    bool recovery_point = false;   // an SEI says decoding may start here
    bool parameter_sets = false;   // an SPS and a PPS in front of the slices
    int32_t pps_id = -1;           // of the first slice, when read
    ptrdiff_t after_delimiter = 0;      // offset past a leading access unit delimiter
};

// key: the demuxer marked the packet as a keyframe. An I picture is an entry
// point (kind i) when it is an IDR, carries a recovery point or is marked key;
// any other I picture may be referred across, so it counts as a P.
h264_picture parse_h264_picture(const uint8_t* data, size_t size, bool key);

// The SPS and PPS NAL units of data, each behind a 4-byte start code; empty
// when there is none. The ids they define are added to ids.
std::vector<uint8_t> h264_parameter_sets(const uint8_t* data, size_t size,
                                         std::vector<int32_t>& ids);

// What slice headers need of the parameter sets in force.
struct h264_sequence {
    int32_t log2_max_frame_num = 4;
    int32_t poc_type = 0;
    int32_t log2_max_poc_lsb = 4;  // POC type 0 only
    bool delta_pic_order_always_zero = false;  // POC type 1 only
    bool frame_mbs_only = true;
    bool separate_colour_planes = false;
    int32_t chroma_array_type = 1;
};
struct h264_picture_parameters {
    int32_t sps_id = 0;
    bool cabac = false;
    bool bottom_field_pic_order = false;  // bottom_field_pic_order_in_frame_present_flag
    int32_t slice_groups = 1;
    uint32_t num_ref_idx_default[2] = {0, 0};  // minus 1
    bool weighted_pred = false;
    int32_t weighted_bipred_idc = 0;
    bool deblocking_control = false;
    bool redundant_pic_cnt = false;
};
struct h264_parameters {
    std::map<int32_t, h264_sequence> sps;
    std::map<int32_t, h264_picture_parameters> pps;
    const h264_sequence* of_pps(int32_t pps_id) const;
    const h264_picture_parameters* picture(int32_t pps_id) const;
};

// Reads the SPS and PPS NAL units of data into params (a later one of the
// same id replaces the earlier).
void h264_read_parameter_sets(const uint8_t* data, size_t size, h264_parameters& params);

// The numbering of an access unit's first slice as a decoder reads it.
struct h264_numbering {
    bool known = false;
    bool reference = false;  // nal_ref_idc != 0
    bool idr = false;
    bool intra = false;      // an I (or SI) slice
    bool field = false, bottom_field = false;
    int32_t sps_id = -1;
    uint32_t idr_pic_id = 0;
    uint32_t frame_num = 0, max_frame_num = 16;
    bool has_poc_lsb = false;
    uint32_t poc_lsb = 0, max_poc_lsb = 16;
};
h264_numbering h264_read_numbering(const uint8_t* data, size_t size,
                                   const h264_parameters& params);

// What h264_restamp changes in every slice of an access unit.
struct h264_restamping {
    uint32_t frame_num_shift = 0, poc_lsb_shift = 0;  // added modulo their ranges
    // Made an IDR picture (its slices all I slices of a reference picture): the
    // NAL type, idr_pic_id, and the IDR form of the reference marking (prior
    // pictures output, no long-term reference).
    bool make_idr = false;
    std::vector<uint32_t> idr_pic_ids_taken;  // by the IDR pictures next to it
    // A picture after one made an IDR (in the same GOP): its marking operations
    // that unmark a picture before the IDR, which is gone, are dropped.
    bool after_made_idr = false;
};

// The access unit with its slice headers rewritten into out; the slice data
// is carried over (for CAVLC moved by whole bytes only: the header is padded
// to keep its length in bytes, and an IDR's idr_pic_id chosen so). A slice
// whose header does not read is left as it is. False when a CAVLC header
// cannot keep its length in bytes.
bool h264_restamp(const uint8_t* data, size_t size, const h264_parameters& params,
                  const h264_restamping& change, std::vector<uint8_t>& out);

// Whether an access unit may be made an IDR picture: every slice an I slice
// of a reference picture that marks no long-term reference (the marking
// operations it has are dropped: an IDR leaves no picture before it).
bool h264_may_become_idr(const uint8_t* data, size_t size, const h264_parameters& params);

// Whether the pictures that follow an I picture made an IDR still decode:
// none refers to a picture before it by a list modification (in the numbering
// that keeps the differences), uses a long-term reference or resets the
// numbering. (Marking operations that unmark pictures before it are dropped
// by h264_restamp, which must be able to write each of them with `change`.)
// later: the pictures after it in decode order, up to the end of its GOP.
bool h264_idr_keeps_references(const std::vector<std::pair<const uint8_t*, size_t>>& later,
                               const h264_parameters& params, const h264_restamping& change);

// The smallest id in 0..31 that none of `taken` uses.
int32_t free_parameter_set_id(const std::vector<int32_t>& taken);
