// Writes a small H.264 elementary stream of field pictures (PAFF), which no
// encoder on hand makes: x264 codes frames and MBAFF only, and its frame
// streams woven field by field do not decode as it meant (a field's residual
// coefficients are read in the field scan order). So the pictures are coded
// here, CAVLC, with only raw (I_PCM) and skipped macroblocks:
//   paff_media OUT.264 FRAMES [b | mixed]
// 320x256 at 30000/1001 frames a second, top field first, a GOP every 15
// frames: an IDR top field, then a P bottom field that refers to it; the later
// GOPs open with a non-IDR I top field behind a recovery point. Every other
// field is a P field that refers to the field of the same parity before. Frame
// f carries f in its top macroblock row (16 blocks of 16x16, block b bright
// when bit b is set, in both fields); below it a bright block moves one place
// every third frame, and the bottom field differs in four blocks.
// With b, only every third frame is a reference (I or P, referring to the one
// three before) and the two between are pairs of B fields, of raw macroblocks
// only, coded after the reference frame that follows them (open GOPs: the two
// before an I frame come after it); frame numbers count the reference frames.
// The stream then has no timestamps a muxer can take: the frame shown at
// decoded frame k is 0 for k = 0, else 3 (k - 1) / 3 + 3 where (k - 1) % 3 is
// 0, 3 (k - 1) / 3 + (k - 1) % 3 otherwise.
// With mixed, the frames f with f % 4 == 2 are frame pictures (one picture of
// both fields, frame macroblocks) among the field pairs; frame 30 opens its
// GOP as an I frame picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "output/h264_bits.h"

namespace {

using h264::bit_writer;

constexpr int MBS_X = 20, MBS_Y = 8;  // of a field
constexpr int GOP = 15;

struct block {
    uint8_t y, u, v;
    bool operator==(const block& o) const { return y == o.y && u == o.u && v == o.v; }
};

block content(int frame, bool bottom, int bx, int by) {
    if (by == 0) return {static_cast<uint8_t>(bx < 16 && (frame >> bx) & 1 ? 235 : 16), 128, 128};
    const bool moving = bx == (frame / 3 + 3 * by) % MBS_X;
    uint8_t y = static_cast<uint8_t>(moving ? 200 : 50 + 12 * ((bx + 2 * by) % 6));
    if (bottom && by == 1 && bx < 4) y = static_cast<uint8_t>(y + 40);
    return {y, static_cast<uint8_t>(108 + 10 * ((bx + by) % 4)),
            static_cast<uint8_t>(150 - 10 * ((2 * bx + by) % 3))};
}

void nal(std::vector<uint8_t>& out, const bit_writer& w) {
    static const uint8_t START[4] = {0, 0, 0, 1};
    out.insert(out.end(), START, START + 4);
    h264::escape_into(w.bytes(), out);
}

void sequence_header(std::vector<uint8_t>& out, bool b_frames) {
    bit_writer sps;
    sps.bits(0x67, 8);
    sps.bits(77, 8);  // main
    sps.bits(0, 8);
    sps.bits(30, 8);  // level 3
    sps.ue(0);        // id
    sps.ue(4);        // log2_max_frame_num: 8
    sps.ue(0);        // order count type 0
    sps.ue(4);        // log2_max_pic_order_cnt_lsb: 8
    sps.ue(2);        // max_num_ref_frames: the field before of either parity
    sps.bits(0, 1);
    sps.ue(MBS_X - 1);
    sps.ue(MBS_Y - 1);  // map units: a field's macroblock rows
    sps.bits(0, 1);     // frame_mbs_only_flag
    sps.bits(0, 1);     // mb_adaptive_frame_field_flag
    sps.bits(1, 1);     // direct_8x8_inference_flag
    sps.bits(0, 1);     // frame_cropping_flag
    sps.bits(1, 1);     // vui_parameters_present_flag
    sps.bits(0, 4);     // aspect ratio, overscan, signal type, chroma location
    sps.bits(1, 1);     // timing_info_present_flag
    sps.bits(1001, 32);
    sps.bits(60000, 32);
    sps.bits(1, 1);  // fixed_frame_rate_flag
    sps.bits(0, 3);  // no HRD, no pic_struct
    sps.bits(b_frames, 1);  // bitstream_restriction_flag
    if (b_frames) {
        sps.bits(1, 1);  // motion vectors within the picture
        sps.ue(0);
        sps.ue(0);
        sps.ue(16);
        sps.ue(16);
        sps.ue(1);  // max_num_reorder_frames
        sps.ue(2);  // max_dec_frame_buffering
    }
    sps.trailing_bits();
    nal(out, sps);
    bit_writer pps;
    pps.bits(0x68, 8);
    pps.ue(0);
    pps.ue(0);
    pps.bits(0, 2);  // CAVLC; bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);       // one slice group
    pps.ue(0);
    pps.ue(0);
    pps.bits(0, 3);  // no weighted prediction
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.bits(1, 1);  // deblocking_filter_control_present_flag
    pps.bits(0, 2);
    pps.trailing_bits();
    nal(out, pps);
}

void recovery_point(std::vector<uint8_t>& out) {
    bit_writer sei;
    sei.bits(0x06, 8);
    sei.bits(6, 8);  // recovery point
    sei.bits(1, 8);  // one byte
    sei.ue(0);       // recovery_frame_cnt
    sei.bits(1, 1);  // exact_match_flag
    sei.bits(0, 3);  // broken_link_flag, changing_slice_group_idc
    sei.trailing_bits();  // the payload's alignment
    sei.trailing_bits();
    nal(out, sei);
}

// A raw macroblock of a field (top and bottom the same block) or of a frame,
// whose rows (luma and chroma) alternate between the two fields' blocks.
void pcm(bit_writer& w, const block& top, const block& bottom) {
    while (w.position() % 8) w.bits(0, 1);  // pcm_alignment_zero_bit
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 16; ++x) w.bits((row % 2 ? bottom : top).y, 8);
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 8; ++x) w.bits((row % 2 ? bottom : top).u, 8);
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 8; ++x) w.bits((row % 2 ? bottom : top).v, 8);
}

enum class coding { intra, predicted, bipredicted };

// A slice of a whole picture, field (top or bottom) or frame. frame_num: the
// reference frames before (a B picture: and the one after).
void slice_header(bit_writer& w, int frame, bool field_picture, bool bottom, bool idr,
                  coding kind, int frame_num) {
    const bool intra = kind == coding::intra, b = kind == coding::bipredicted;
    w.bits(idr ? 0x65 : b ? 0x01 : 0x41, 8);  // B pictures are not references
    w.ue(0);                                    // first_mb_in_slice
    w.ue(intra ? 7 : b ? 6 : 5);                // I, B or P, every slice of the picture
    w.ue(0);                                    // PPS
    w.bits(static_cast<uint32_t>(frame_num % 256), 8);
    w.bits(field_picture, 1);  // field_pic_flag
    if (field_picture) w.bits(bottom, 1);
    if (idr) w.ue(static_cast<uint32_t>(frame / GOP % 2));
    w.bits(static_cast<uint32_t>((2 * frame + bottom) % 256), 8);  // pic_order_cnt_lsb
    if (b) w.bits(1, 1);  // direct_spatial_mv_pred_flag
    if (!intra) {
        w.bits(1, 1);  // num_ref_idx_active_override_flag: one reference a list
        w.ue(0);
        if (b) w.ue(0);
        w.bits(0, b ? 2 : 1);  // no list modification
    }
    if (idr)
        w.bits(0, 2);
    else if (!b)
        w.bits(0, 1);  // sliding window
    w.se(0);           // slice_qp_delta
    w.ue(1);           // no deblocking
}

// One macroblock: raw, or skipped where a P slice's reference holds the same.
void macroblock(bit_writer& w, coding kind, bool as_reference, uint32_t& skipped,
                const block& top, const block& bottom) {
    if (kind == coding::intra) {
        w.ue(25);  // I_PCM
        pcm(w, top, bottom);
        return;
    }
    if (kind == coding::predicted && as_reference) {
        ++skipped;
        return;
    }
    w.ue(skipped);
    skipped = 0;
    w.ue(kind == coding::bipredicted ? 23 + 25 : 5 + 25);  // I_PCM in a B or P slice
    pcm(w, top, bottom);
}

// One field picture; `reference`: the field a P field's macroblocks are copied
// from where they are skipped (nullptr for an I field).
void field(std::vector<uint8_t>& out, int frame, bool bottom, bool idr, coding kind,
           int frame_num, const std::vector<block>* reference, std::vector<block>& picture) {
    bit_writer w;
    slice_header(w, frame, true, bottom, idr, kind, frame_num);
    picture.assign(MBS_X * MBS_Y, block{});
    uint32_t skipped = 0;
    for (int m = 0; m < MBS_X * MBS_Y; ++m) {
        const block mb = content(frame, bottom, m % MBS_X, m / MBS_X);
        picture[static_cast<size_t>(m)] = mb;
        macroblock(w, kind, reference && (*reference)[static_cast<size_t>(m)] == mb, skipped, mb,
                   mb);
    }
    if (skipped) w.ue(skipped);
    w.trailing_bits();
    nal(out, w);
}

// One frame picture of both fields: frame macroblocks, whose even rows are
// the top field's and odd rows the bottom field's. `reference`: the fields of
// the frame before, where a P frame's macroblocks are skipped (nullptr for an
// I frame); `picture`: the fields' blocks.
void frame_picture(std::vector<uint8_t>& out, int frame, bool intra, int frame_num,
                   const std::vector<block>* reference, std::vector<block>* picture) {
    const coding kind = intra ? coding::intra : coding::predicted;
    bit_writer w;
    slice_header(w, frame, false, false, false, kind, frame_num);
    for (int parity = 0; parity < 2; ++parity) {
        picture[parity].assign(MBS_X * MBS_Y, block{});
        for (int m = 0; m < MBS_X * MBS_Y; ++m)
            picture[parity][static_cast<size_t>(m)] =
                content(frame, parity == 1, m % MBS_X, m / MBS_X);
    }
    uint32_t skipped = 0;
    for (int m = 0; m < MBS_X * 2 * MBS_Y; ++m) {
        // Frame macroblock row r holds half of field macroblock row r / 2 of each field.
        const size_t field_mb = static_cast<size_t>((m / MBS_X / 2) * MBS_X + m % MBS_X);
        const block top = picture[0][field_mb], bottom = picture[1][field_mb];
        const bool as_reference =
            reference && reference[0][field_mb] == top && reference[1][field_mb] == bottom;
        macroblock(w, kind, as_reference, skipped, top, bottom);
    }
    if (skipped) w.ue(skipped);
    w.trailing_bits();
    nal(out, w);
}

}  // namespace

int main(int argc, char** argv) {
    const bool b_frames = argc == 4 && strcmp(argv[3], "b") == 0;
    const bool mixed = argc == 4 && strcmp(argv[3], "mixed") == 0;
    if ((argc != 3 && !b_frames && !mixed) || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: paff_media OUT.264 FRAMES [b | mixed]\n");
        return 2;
    }
    const int frames = atoi(argv[2]);
    // Frames in the order they are coded.
    std::vector<int> order;
    for (int f = 0; f < frames; ++f) {
        if (!b_frames || f == 0) {
            order.push_back(f);
        } else if (f % 3 == 0) {
            order.push_back(f);
            order.push_back(f - 2);
            order.push_back(f - 1);
        }
    }
    std::vector<uint8_t> out;
    std::vector<block> before[2], now[2];  // the fields of the reference frame before, of this
    int references = 0;
    for (int f : order) {
        const bool opens = f % GOP == 0;
        const bool reference = !b_frames || f % 3 == 0;
        // Without B frames every frame counts one on from the GOP's start.
        const int frame_num = b_frames ? references : f % GOP;
        sequence_header(out, b_frames);
        if (opens && f > 0) recovery_point(out);
        if (mixed && f % 4 == 2) {
            frame_picture(out, f, opens, frame_num, opens ? nullptr : before, now);
            before[0] = now[0];
            before[1] = now[1];
            continue;
        }
        if (!reference) {
            field(out, f, false, false, coding::bipredicted, frame_num, nullptr, now[0]);
            field(out, f, true, false, coding::bipredicted, frame_num, nullptr, now[1]);
            continue;
        }
        // A P bottom field of an opening frame refers to its top field: the one
        // of opposite parity (a skipped block there is that field's block moved
        // by a quarter chroma sample, still one value a block here).
        field(out, f, false, opens && f == 0, opens ? coding::intra : coding::predicted, frame_num,
              opens ? nullptr : &before[0], now[0]);
        field(out, f, true, false, coding::predicted, frame_num, opens ? nullptr : &before[1],
              now[1]);
        before[0] = now[0];
        before[1] = now[1];
        ++references;
    }
    std::ofstream o(argv[1], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return o ? 0 : 1;
}
