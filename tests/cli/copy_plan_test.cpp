// The copy cut's decisions without media: which pictures of a GOP structure are
// copied for a range, where audio frames go, the MPEG-2 header fields read and
// patched, and the H.264 numbering read and moved on.
#include "output/copy_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "output/h264_bits.h"
#include "output/h264_headers.h"
#include "output/mpeg2_headers.h"

namespace {

struct coded {
    picture_kind kind;
    int32_t frame;
    bool closed;
};

// GOPs of 15 frames with P every third frame and two B pictures between, in
// decode order: each GOP after the first opens with its I and then its two
// leading B pictures (frames I-2, I-1).
std::vector<coded> gop_structure(int32_t gops, bool closed) {
    std::vector<coded> order;
    for (int32_t g = 0; g < gops; ++g) {
        const int32_t i = 15 * g;
        order.push_back({picture_kind::i, i, closed});
        if (g > 0) {
            order.push_back({picture_kind::b, i - 2, false});
            order.push_back({picture_kind::b, i - 1, false});
        }
        for (int32_t p = i + 3; p < i + 15; p += 3) {
            order.push_back({picture_kind::p, p, false});
            order.push_back({picture_kind::b, p - 2, false});
            order.push_back({picture_kind::b, p - 1, false});
        }
    }
    return order;
}

struct chain_case {
    const char* name;
    bool closed;
    int32_t first, last;
    int32_t damaged;  // frame of a P picture the copy cannot read, -1 for none
    int32_t first_copied, last_anchor;
    bool ended_past_range;
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class CopyChain : public testing::TestWithParam<chain_case> {};

TEST_P(CopyChain, CopiesExactlyThePicturesThatDecodeFromCopiedOnes) {
    const chain_case& c = GetParam();
    copy_chain chain(c.first, c.last);
    std::set<int32_t> copied;
    for (coded p : gop_structure(6, c.closed)) {
        if (p.frame == c.damaged) p.kind = picture_kind::unknown;
        if (chain.take(p.kind, p.frame, p.closed)) copied.insert(p.frame);
    }
    EXPECT_EQ(chain.first_copied(), c.first_copied);
    EXPECT_EQ(chain.last_anchor(), c.last_anchor);
    EXPECT_EQ(chain.ended_past_range(), c.ended_past_range);
    // What is copied is every frame from the first copied one through the last
    // copied anchor, and the B pictures before it; nothing else.
    std::set<int32_t> want;
    if (c.first_copied >= 0)
        for (int32_t f = c.first_copied; f <= c.last_anchor; ++f) want.insert(f);
    EXPECT_EQ(copied, want);
}

const chain_case CHAIN_CASES[] = {
    // Open GOPs: the leading B pictures of the first copied GOP refer to the
    // GOP before.
    {"open_gop_from_a_b_picture", false, 17, 40, -1, 30, 39, true},
    // Closed GOPs: they refer to their I only and are copied.
    {"closed_gop_from_a_b_picture", true, 17, 40, -1, 28, 39, true},
    {"from_an_i_picture_to_a_p_picture", false, 30, 48, -1, 30, 48, true},
    // I to the I after: the leading B pictures of 45 lie between kept anchors.
    {"i_to_i", false, 15, 45, -1, 15, 45, true},
    {"inside_one_gop", false, 16, 28, -1, -1, -1, true},
    {"one_frame_on_an_i_picture", false, 30, 30, -1, 30, 30, true},
    // A P picture that cannot be read stops the copy inside the range; the rest
    // is re-encoded.
    {"damage_stops_the_copy", false, 15, 80, 36, 15, 33, false},
    // To the last frame: nothing past the range ever comes.
    {"to_the_end", false, 47, 89, -1, 60, 87, false},
};

INSTANTIATE_TEST_SUITE_P(Ranges, CopyChain, testing::ValuesIn(CHAIN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioPlacer, PlacesFramesBackToBackWithinHalfAFrameOfWhereTheyBelong) {
    audio_placer placer(1024);
    struct step {
        int64_t ideal, at;
    };
    const step steps[] = {
        {-600, -1},    // more than half a frame before the start: left out
        {300, 0},      // within half a frame: right at the start
        {1324, 1024},  // the next one, back to back
        // A seam: the next range's sound ideally a little earlier or later than
        // the sound so far ends (2048); the one nearest takes the place, the one
        // too early is left out.
        {1500, -1},
        {2400, 2048},
        {3424, 3072},
        // A seam whose sound begins well after: a gap, not a shift of all that
        // follows.
        {9000, 9000},
        {10024, 10024},
    };
    for (const step& s : steps)
        EXPECT_EQ(placer.place(s.ideal, 20000), s.at) << "ideal " << s.ideal;
    EXPECT_EQ(placer.end(), 11048);
    // A range ending at 11500: a frame placed at 11048 would end more than half a
    // frame past it; at 11600, less.
    EXPECT_EQ(placer.place(11048, 11500), -1);
    EXPECT_EQ(placer.place(11048, 11600), 11048);
}

TEST(AudioPlacer, ManySeamsDoNotAddUp) {
    // Ranges of 1001 samples' worth of pictures (not a whole number of audio
    // frames) taken from all over a track: each frame stays within half a frame
    // of its place, the last one too.
    audio_placer placer(1024);
    int64_t out = 0;
    for (int range = 0; range < 500; ++range) {
        const int64_t source_start = 777 * range, length = 1001 * 3;
        for (int64_t pts = (source_start / 1024) * 1024; pts < source_start + length; pts += 1024) {
            const int64_t ideal = pts - source_start + out;
            const int64_t at = placer.place(ideal, out + length);
            if (at >= 0) {
                EXPECT_LE(std::abs(at - ideal), 512) << "range " << range;
            }
        }
        out += length;
        EXPECT_LE(std::abs(placer.end() - out), 512) << "the sound of range " << range << " ends";
    }
}

// A sequence header, its extension, a GOP header (not closed, broken link), a B
// picture with temporal reference 5, its coding extension (non-linear quantiser
// scale) and a slice with quantiser_scale_code 10.
std::vector<uint8_t> coded_b_picture() {
    return {0,    0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE3,
            0x80,                                                  // 320x240
            0,    0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,  // sequence ext
            0,    0, 1, 0xB8, 0x00, 0x08, 0x00, 0x20,              // GOP: broken link
            0,    0, 1, 0x00, 0x01, 0x5F, 0xFF, 0xF8,              // B, tref 5
            0,    0, 1, 0xB5, 0x81, 0x11, 0x13, 0x90, 0x80,        // q_scale_type 1
            0,    0, 1, 0x01, 0x52, 0x00};                         // slice, q 10
}

TEST(Mpeg2Headers, ReadsThePictureAndPatchesOnlyItsHeaderFields) {
    std::vector<uint8_t> data = coded_b_picture();
    mpeg2_picture p = parse_mpeg2_picture(data.data(), data.size());
    EXPECT_EQ(p.kind, picture_kind::b);
    EXPECT_EQ(p.temporal_reference, 5);
    EXPECT_TRUE(p.sequence_header);
    EXPECT_TRUE(p.gop_header);
    EXPECT_FALSE(p.closed_gop);
    EXPECT_TRUE(p.broken_link);
    EXPECT_EQ(p.quantiser,
              6);  // non-linear code 10 is a step of 12: linear code 6

    const std::vector<uint8_t> before = data;
    set_temporal_reference(data.data(), p.picture_at, 2);
    set_closed_gop(data.data(), p.gop_at);
    mpeg2_picture q = parse_mpeg2_picture(data.data(), data.size());
    EXPECT_EQ(q.kind, picture_kind::b);
    EXPECT_EQ(q.temporal_reference, 2);
    EXPECT_TRUE(q.closed_gop);
    EXPECT_FALSE(q.broken_link);
    size_t changed = 0;
    for (size_t i = 0; i < data.size(); ++i) changed += data[i] != before[i];
    EXPECT_EQ(changed, 3u) << "two bytes of the picture header, one of the GOP header";

    const byte_span s = find_sequence_header(data.data(), data.size());
    EXPECT_EQ(s.at, 0);
    EXPECT_EQ(s.size, 22u) << "the header and its extension, up to the GOP header";
    EXPECT_EQ(sequence_vbv_bits(data.data(), s), 112 * 16 * 1024);
}

TEST(Mpeg2Headers, APacketWithoutPictureOrCutShortReadsAsUnknown) {
    const std::vector<uint8_t> whole = coded_b_picture();
    for (size_t size : {size_t(0), size_t(3), size_t(12), size_t(35)}) {
        mpeg2_picture p = parse_mpeg2_picture(whole.data(), size);
        EXPECT_EQ(p.kind, picture_kind::unknown) << size << " bytes";
    }
}

// Bits written most significant first, as exp-Golomb codes or fixed widths.
class bit_builder : public h264::bit_writer {
public:
    void align(uint32_t b) {
        while (position() % 8) bits(b, 1);
    }
    // RBSP trailing bits, then the bytes escaped as a NAL unit behind a start
    // code.
    std::vector<uint8_t> nal(uint8_t header) {
        trailing_bits();
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        h264::escape_into(bytes(), out);
        return out;
    }
};

// What access_unit builds.
struct slice_fields {
    uint32_t slice_type = 0;  // 0 P, 1 B, 2 I
    uint32_t frame_num = 0, poc_lsb = 0;
    bool parameter_sets = true;
    bool cabac = false;
    bool idr = false;
    uint32_t idr_pic_id = 0;
    int32_t mmco1 = -1;  // difference_of_pic_nums_minus1 of a marking operation 1; -1: none
    int32_t long_term_pic_num = -1;  // a list 0 modification naming a long-term picture
    int32_t back = -1;  // a list 0 modification abs_diff_pic_num_minus1 back from the picture
    bool end_long_term = false;  // a marking operation 4 with 0 (alone)
};

// An SPS (id 0, main profile, 8-bit frame_num, POC type 0 with a 6-bit
// order count, interlaced), a PPS (id 1 of SPS 0, CAVLC or CABAC) and a
// reference slice as the fields say, then slice data of zero bytes, 0x01 and
// 0x5A (after CABAC's alignment bits).
std::vector<uint8_t> access_unit(const slice_fields& c) {
    std::vector<uint8_t> au;
    if (c.parameter_sets) {
        bit_builder sps;
        sps.bits(77, 8);
        sps.bits(0, 8);
        sps.bits(40, 8);
        sps.ue(0);      // id
        sps.ue(4);      // log2_max_frame_num - 4
        sps.ue(0);      // POC type
        sps.ue(2);      // log2_max_poc_lsb - 4
        sps.ue(4);      // max_num_ref_frames
        sps.bits(0, 1); // gaps
        sps.ue(19);     // 320 wide
        sps.ue(7);      // 240 high in pairs of macroblocks
        sps.bits(0, 1); // frame_mbs_only: no
        sps.bits(1, 1); // mb_adaptive_frame_field
        const std::vector<uint8_t> s = sps.nal(0x67);
        bit_builder pps;
        pps.ue(1);
        pps.ue(0);
        pps.bits(c.cabac, 1);
        pps.bits(0, 1);  // bottom_field_pic_order_in_frame_present
        pps.ue(0);       // one slice group
        pps.ue(2);       // three references in list 0
        pps.ue(0);
        pps.bits(0, 3);  // no weighted prediction
        pps.ue(0);
        pps.ue(0);
        pps.ue(0);
        pps.bits(1, 1);  // deblocking_filter_control_present
        pps.bits(0, 2);
        const std::vector<uint8_t> p = pps.nal(0x68);
        au.insert(au.end(), s.begin(), s.end());
        au.insert(au.end(), p.begin(), p.end());
    }
    bit_builder slice;
    slice.ue(0);  // first_mb_in_slice
    slice.ue(c.slice_type);
    slice.ue(1);  // PPS
    slice.bits(c.frame_num, 8);
    slice.bits(0, 1);  // field_pic_flag
    if (c.idr) slice.ue(c.idr_pic_id);
    slice.bits(c.poc_lsb, 6);
    if (c.slice_type == 1) slice.bits(1, 1);  // direct_spatial_mv_pred
    if (c.slice_type != 2) {
        slice.bits(0, 1);  // num_ref_idx_active_override
        if (c.long_term_pic_num >= 0 || c.back >= 0) {
            slice.bits(1, 1);
            slice.ue(c.back >= 0 ? 0 : 2);
            slice.ue(static_cast<uint32_t>(c.back >= 0 ? c.back : c.long_term_pic_num));
            slice.ue(3);
        } else {
            slice.bits(0, 1);
        }
        if (c.slice_type == 1) slice.bits(0, 1);
    }
    if (c.idr) {
        slice.bits(0, 2);
    } else if (c.end_long_term) {
        slice.bits(1, 1);
        slice.ue(4);
        slice.ue(0);
        slice.ue(0);
    } else if (c.mmco1 >= 0) {
        slice.bits(1, 1);
        slice.ue(1);
        slice.ue(static_cast<uint32_t>(c.mmco1));
        slice.ue(0);
    } else {
        slice.bits(0, 1);
    }
    if (c.cabac && c.slice_type != 2) slice.ue(1);  // cabac_init_idc
    slice.ue(0);      // slice_qp_delta 0
    slice.ue(1);      // deblocking off
    if (c.cabac) slice.align(1);
    slice.bits(0, 16);
    slice.bits(1, 8);
    slice.bits(0x5A, 8);
    const std::vector<uint8_t> sl = slice.nal(c.idr ? 0x25 : c.slice_type == 1 ? 0x01 : 0x21);
    au.insert(au.end(), sl.begin(), sl.end());
    return au;
}

TEST(H264Headers, ReadsTheKindOfPictureAndWhetherDecodingMayStartThere) {
    struct kind_case {
        uint32_t slice_type;
        bool key;
        picture_kind kind;
    };
    // An I picture that is not marked as an entry point may be referred across:
    // it counts as a P.
    const kind_case cases[] = {{2, true, picture_kind::i},
                               {2, false, picture_kind::p},
                               {7, true, picture_kind::i},
                               {0, false, picture_kind::p},
                               {1, false, picture_kind::b}};
    for (const kind_case& c : cases) {
        const std::vector<uint8_t> au = access_unit({c.slice_type, 3, 6});
        const h264_picture p = parse_h264_picture(au.data(), au.size(), c.key);
        EXPECT_EQ(p.kind, c.kind) << "slice type " << c.slice_type;
        EXPECT_TRUE(p.parameter_sets);
        EXPECT_EQ(p.pps_id, 1);
    }
    std::vector<int32_t> ids;
    const std::vector<uint8_t> au = access_unit({2, 0, 0});
    const std::vector<uint8_t> sets = h264_parameter_sets(au.data(), au.size(), ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(free_parameter_set_id(ids), 2);
    EXPECT_EQ(parse_h264_picture(sets.data(), sets.size(), true).kind, picture_kind::unknown);
}

TEST(H264Headers, RenumbersFrameNumAndOrderCountModuloTheirRangeLeavingTheSliceData) {
    h264_parameters params;
    const std::vector<uint8_t> first = access_unit({2, 250, 60});
    h264_read_parameter_sets(first.data(), first.size(), params);
    const h264_numbering n = h264_read_numbering(first.data(), first.size(), params);
    ASSERT_TRUE(n.known);
    EXPECT_TRUE(n.reference);
    EXPECT_TRUE(n.intra);
    EXPECT_EQ(n.sps_id, 0);
    EXPECT_EQ(n.frame_num, 250u);
    EXPECT_EQ(n.max_frame_num, 256u);
    EXPECT_TRUE(n.has_poc_lsb);
    EXPECT_EQ(n.poc_lsb, 60u);
    EXPECT_EQ(n.max_poc_lsb, 64u);

    struct shift_case {
        uint32_t slice_type, frame_num, poc_lsb, frame_num_shift, poc_lsb_shift;
        bool cabac;
    };
    // Wrapping past the range; moving onto zero, which makes the slice header
    // need emulation prevention bytes it had not; B slices of CABAC.
    const shift_case cases[] = {{0, 250, 60, 10, 8, false},
                                {0, 0, 0, 256, 64, false},
                                {0, 128, 32, 128, 32, false},
                                {1, 7, 9, 3, 60, true}};
    for (const shift_case& c : cases) {
        slice_fields fields{c.slice_type, c.frame_num, c.poc_lsb, false, c.cabac};
        h264_parameters used;
        const std::vector<uint8_t> sets = access_unit({2, 0, 0, true, c.cabac});
        h264_read_parameter_sets(sets.data(), sets.size(), used);
        const std::vector<uint8_t> au = access_unit(fields);
        h264_restamping change;
        change.frame_num_shift = c.frame_num_shift;
        change.poc_lsb_shift = c.poc_lsb_shift;
        std::vector<uint8_t> moved;
        ASSERT_TRUE(h264_restamp(au.data(), au.size(), used, change, moved));
        fields.frame_num = (c.frame_num + c.frame_num_shift) % 256;
        fields.poc_lsb = (c.poc_lsb + c.poc_lsb_shift) % 64;
        EXPECT_EQ(moved, access_unit(fields))
            << c.frame_num << "+" << c.frame_num_shift << ", " << c.poc_lsb << "+"
            << c.poc_lsb_shift;
        const h264_numbering m = h264_read_numbering(moved.data(), moved.size(), used);
        EXPECT_EQ(m.frame_num, fields.frame_num);
        EXPECT_EQ(m.poc_lsb, fields.poc_lsb);
    }
}

// An I picture made an IDR: the NAL type, idr_pic_id put in, the marking in
// the IDR form (its operations dropped); the header grows and the slice data
// keeps its bytes after new alignment bits (CABAC), or moves by whole bytes
// (CAVLC, whose raw macroblocks are byte aligned): there idr_pic_id is one
// that makes the header a whole number of bytes longer, or none does.
TEST(H264Headers, MakesAnIPictureAnIdrKeepingItsSliceDataOnItsBytes) {
    struct idr_case {
        bool cabac;
        bool mmco;                     // the I has a marking operation
        std::vector<uint32_t> taken;   // idr_pic_id of the IDR pictures beside it
        int32_t idr_pic_id;            // -1: cannot be made an IDR
    };
    // CAVLC: the marking grows by a bit, and idr_pic_id 7..14 take 7 bits;
    // with an operation dropped the marking shrinks by 4 bits, which no
    // idr_pic_id (an odd number of bits) makes up.
    const idr_case cases[] = {{true, false, {}, 0},  {true, true, {0}, 1},
                              {false, false, {}, 7}, {false, false, {7, 8}, 9},
                              {false, true, {}, -1}};
    for (const idr_case& c : cases) {
        SCOPED_TRACE(std::string(c.cabac ? "CABAC" : "CAVLC") + (c.mmco ? " with an operation" : ""));
        h264_parameters params;
        slice_fields fields{2, 9, 18, true, c.cabac};
        if (c.mmco) fields.mmco1 = 0;
        const std::vector<uint8_t> au = access_unit(fields);
        h264_read_parameter_sets(au.data(), au.size(), params);
        EXPECT_TRUE(h264_may_become_idr(au.data(), au.size(), params));
        h264_restamping change;
        change.make_idr = true;
        change.idr_pic_ids_taken = c.taken;
        change.frame_num_shift = 256 - 9;
        change.poc_lsb_shift = 64 - 18;
        std::vector<uint8_t> idr;
        ASSERT_EQ(h264_restamp(au.data(), au.size(), params, change, idr), c.idr_pic_id >= 0);
        if (c.idr_pic_id < 0) continue;
        slice_fields want{2, 0, 0, true, c.cabac, true, static_cast<uint32_t>(c.idr_pic_id)};
        EXPECT_EQ(idr, access_unit(want));
        const h264_numbering n = h264_read_numbering(idr.data(), idr.size(), params);
        EXPECT_TRUE(n.idr);
        EXPECT_EQ(n.idr_pic_id, static_cast<uint32_t>(c.idr_pic_id));
        EXPECT_EQ(n.frame_num, 0u);
    }
    // A P picture may not become one.
    h264_parameters params;
    const std::vector<uint8_t> p = access_unit({0, 3, 6});
    h264_read_parameter_sets(p.data(), p.size(), params);
    EXPECT_FALSE(h264_may_become_idr(p.data(), p.size(), params));
}

// The pictures after an I made an IDR keep decoding only when none names a
// picture before it in a list modification or uses a long-term reference;
// their marking operations that unmark a picture before it are dropped.
TEST(H264Headers, PicturesAfterTheIdrMayNotReachBeforeIt) {
    h264_parameters params;
    const std::vector<uint8_t> sets = access_unit({2, 0, 0});
    h264_read_parameter_sets(sets.data(), sets.size(), params);
    struct reach_case {
        const char* name;
        slice_fields later;
        bool keeps;
    };
    // The I's frame_num is 20: the shift moves it onto 0, so a P with frame_num
    // 22 is picture 2 of the new numbering.
    const reach_case cases[] = {
        {"no operations", {0, 22, 4, false}, true},
        {"unmarks a picture before the I", {0, 22, 4, false, false, false, 0, 2}, true},
        {"refers to the I (2 - 1 - 1 = 0)", {0, 22, 4, false, false, false, 0, -1, -1, 1}, true},
        {"refers to a picture before the I", {0, 22, 4, false, false, false, 0, -1, -1, 2},
         false},
        {"a long-term reference", {0, 22, 4, false, false, false, 0, -1, 0}, false},
    };
    for (const reach_case& c : cases) {
        const std::vector<uint8_t> au = access_unit(c.later);
        const std::vector<std::pair<const uint8_t*, size_t>> later = {{au.data(), au.size()}};
        h264_restamping change;
        change.frame_num_shift = 256 - 20;
        change.after_made_idr = true;
        EXPECT_EQ(h264_idr_keeps_references(later, params, change), c.keeps) << c.name;
    }

    // Operation 1 unmarking picture 0, the IDR, is kept; one unmarking a
    // picture before it is dropped, and with it the adaptive marking (CABAC).
    // In CAVLC that would shrink the header by 7 bits; it keeps the adaptive
    // marking (6 bits shorter) and ends the long-term indices instead
    // (operation 4 with 0, 6 bits).
    struct drop_case {
        bool cabac;
        int32_t mmco1;  // difference_of_pic_nums_minus1
        int32_t kept;   // of the operation after: -1 none
        bool end_long_term;
    };
    for (const drop_case& c : {drop_case{true, 1, 1, false}, drop_case{true, 2, -1, false},
                               drop_case{false, 1, 1, false}, drop_case{false, 2, -1, true}}) {
        h264_parameters used;
        const std::vector<uint8_t> sets = access_unit({2, 0, 0, true, c.cabac});
        h264_read_parameter_sets(sets.data(), sets.size(), used);
        const std::vector<uint8_t> au =
            access_unit({0, 22, 4, false, c.cabac, false, 0, c.mmco1});
        h264_restamping change;
        change.frame_num_shift = 256 - 20;
        change.after_made_idr = true;
        std::vector<uint8_t> moved;
        ASSERT_TRUE(h264_restamp(au.data(), au.size(), used, change, moved));
        slice_fields want{0, 2, 4, false, c.cabac, false, 0, c.kept};
        want.end_long_term = c.end_long_term;
        EXPECT_EQ(moved, access_unit(want)) << "operation 1 of " << c.mmco1;
    }
}

}  // namespace
