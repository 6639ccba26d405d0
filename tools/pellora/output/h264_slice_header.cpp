#include "h264_slice_header.h"

#include "h264_bits.h"
#include "h264_headers.h"

using h264::bit_reader;
using h264::bit_writer;

namespace {

constexpr uint32_t P = 0, B = 1, I = 2, SP = 3, SI = 4;

void read_modification(bit_reader& r, bool& flag,
                       std::vector<std::pair<uint32_t, uint32_t>>& list) {
    if (!(flag = r.bit())) return;  // ref_pic_list_modification_flag
    for (int n = 0; n < 100 && !r.failed(); ++n) {
        const uint32_t idc = r.ue();
        if (idc == 3) return;
        list.emplace_back(idc, r.ue());
    }
    r.bits(64);  // runaway: fail past the end
}

void skip_weights(bit_reader& r, uint32_t refs, int chroma_array_type) {
    for (uint32_t i = 0; i < refs && !r.failed(); ++i) {
        if (r.bit()) {
            r.se();
            r.se();
        }
        if (chroma_array_type != 0 && r.bit())
            for (int j = 0; j < 4; ++j) r.se();
    }
}

}  // namespace

bool h264_slice_header::long_term_or_reset() const {
    for (const marking_op& m : marking)
        if (m.op >= 2) return true;  // 2, 3, 4, 6: long-term; 5: reset
    for (const auto& list : modification)
        for (const auto& [idc, value] : list)
            if (idc == 2) return true;
    return long_term_reference;
}

bool h264_read_slice_header(const std::vector<uint8_t>& rbsp, const h264_parameters& params,
                            h264_slice_header& h) {
    h = h264_slice_header{};
    bit_reader r(rbsp);
    r.bits(1);
    h.ref_idc = static_cast<int>(r.bits(2));
    h.nal_type = static_cast<int>(r.bits(5));
    h.first_mb = r.ue();
    h.slice_type = r.ue() % 5;
    h.pps_id = static_cast<int32_t>(r.ue());
    const h264_picture_parameters* pps = params.picture(h.pps_id);
    const h264_sequence* s = params.of_pps(h.pps_id);
    if (!pps || !s || r.failed() || pps->slice_groups > 1) return false;
    h.cabac = pps->cabac;
    if (s->separate_colour_planes) r.bits(2);
    h.frame_num_at = r.position();
    h.frame_num = r.bits(s->log2_max_frame_num);
    if (!s->frame_mbs_only) {
        h.field_pic = r.bit();
        if (h.field_pic) h.bottom_field = r.bit();
    }
    if (h.idr()) h.idr_pic_id = r.ue();
    h.poc_at = h.poc_lsb_end = r.position();
    if (s->poc_type == 0) {
        h.has_poc_lsb = true;
        h.poc_lsb = r.bits(s->log2_max_poc_lsb);
        h.poc_lsb_end = r.position();
        if (pps->bottom_field_pic_order && !h.field_pic) r.se();
    } else if (s->poc_type == 1 && !s->delta_pic_order_always_zero) {
        r.se();
        if (pps->bottom_field_pic_order && !h.field_pic) r.se();
    }
    h.poc_end = r.position();
    if (pps->redundant_pic_cnt) r.ue();
    if (h.slice_type == B) r.bit();  // direct_spatial_mv_pred_flag
    // Inferred for a field from the frames' default: twice as many.
    uint32_t refs[2] = {pps->num_ref_idx_default[0], pps->num_ref_idx_default[1]};
    if (h.field_pic)
        for (uint32_t& n : refs) n = 2 * n + 1;
    h.refs_at = r.position();
    if (h.has_ref_counts()) {
        if ((h.num_ref_override = r.bit())) {
            refs[0] = r.ue();
            if (h.slice_type == B) refs[1] = r.ue();
        }
    }
    h.refs_end = r.position();
    h.num_ref_minus1[0] = refs[0];
    h.num_ref_minus1[1] = refs[1];
    if (h.nal_type == 20 || h.nal_type == 21) return false;  // MVC
    if (h.slice_type != I && h.slice_type != SI) {
        read_modification(r, h.modification_flag[0], h.modification[0]);
        if (h.slice_type == B) read_modification(r, h.modification_flag[1], h.modification[1]);
    }
    h.modification_end = r.position();
    if ((pps->weighted_pred && (h.slice_type == P || h.slice_type == SP)) ||
        (pps->weighted_bipred_idc == 1 && h.slice_type == B)) {
        r.ue();                                 // luma_log2_weight_denom
        if (s->chroma_array_type != 0) r.ue();  // chroma_log2_weight_denom
        skip_weights(r, refs[0] + 1, s->chroma_array_type);
        if (h.slice_type == B) skip_weights(r, refs[1] + 1, s->chroma_array_type);
    }
    h.marking_at = h.marking_end = r.position();
    if (h.ref_idc != 0) {
        if (h.idr()) {
            h.no_output_of_prior_pics = r.bit();
            h.long_term_reference = r.bit();
        } else if ((h.adaptive_marking = r.bit())) {
            for (int n = 0; !r.failed(); ++n) {
                h264_slice_header::marking_op m{r.ue(), 0, 0};
                if (m.op == 0) break;
                if (n > 100) return false;
                if (m.op == 1 || m.op == 3 || m.op == 2 || m.op == 4) m.value = r.ue();
                if (m.op == 3 || m.op == 6) m.long_term_frame_idx = r.ue();
                h.marking.push_back(m);
            }
        }
        h.marking_end = r.position();
    }
    if (h.cabac && h.slice_type != I && h.slice_type != SI) r.ue();  // cabac_init_idc
    r.se();  // slice_qp_delta
    if (h.slice_type == SP || h.slice_type == SI) {
        if (h.slice_type == SP) r.bit();  // sp_for_switch_flag
        r.se();                           // slice_qs_delta
    }
    if (pps->deblocking_control && r.ue() != 1) {
        r.se();
        r.se();
    }
    h.data_at = r.position();
    return !r.failed() && h.data_at <= 8 * rbsp.size();
}

namespace {

void write_header(bit_writer& w, const std::vector<uint8_t>& rbsp, const h264_slice_header& h,
                  const h264_sequence& to, bool same_order_count) {
    w.bits(0, 1);
    w.bits(static_cast<uint32_t>(h.ref_idc), 2);
    w.bits(static_cast<uint32_t>(h.nal_type), 5);
    w.copy(rbsp, 8, h.frame_num_at);
    w.bits(h.frame_num, to.log2_max_frame_num);
    if (!to.frame_mbs_only) {
        w.bits(h.field_pic, 1);
        if (h.field_pic) w.bits(h.bottom_field, 1);
    }
    if (h.idr()) w.ue(h.idr_pic_id);
    if (to.poc_type == 0) w.bits(h.poc_lsb, to.log2_max_poc_lsb);
    if (same_order_count) w.copy(rbsp, h.poc_lsb_end, h.poc_end);
    w.copy(rbsp, h.poc_end, h.refs_at);
    if (h.has_ref_counts()) {
        w.bits(h.num_ref_override, 1);
        if (h.num_ref_override) {
            w.ue(h.num_ref_minus1[0]);
            if (h.slice_type == B) w.ue(h.num_ref_minus1[1]);
        }
    }
    if (!h.intra()) {
        for (int list = 0; list < (h.slice_type == B ? 2 : 1); ++list) {
            w.bits(h.modification_flag[list], 1);
            if (!h.modification_flag[list]) continue;
            for (const auto& [idc, value] : h.modification[list]) {
                w.ue(idc);
                w.ue(value);
            }
            w.ue(3);
        }
    }
    w.copy(rbsp, h.modification_end, h.marking_at);
    if (h.ref_idc != 0) {
        if (h.idr()) {
            w.bits(h.no_output_of_prior_pics, 1);
            w.bits(h.long_term_reference, 1);
        } else {
            w.bits(h.adaptive_marking, 1);
            if (h.adaptive_marking) {
                for (const h264_slice_header::marking_op& m : h.marking) {
                    w.ue(m.op);
                    if (m.op == 1 || m.op == 3 || m.op == 2 || m.op == 4) w.ue(m.value);
                    if (m.op == 3 || m.op == 6) w.ue(m.long_term_frame_idx);
                }
                w.ue(0);
            }
        }
    }
    w.copy(rbsp, h.marking_end, h.data_at);
}

int ue_bits(uint32_t v) {
    int n = 0;
    while ((uint64_t{v} + 1) >> (n + 1)) ++n;
    return 2 * n + 1;
}

}  // namespace

int64_t h264_header_growth(const std::vector<uint8_t>& rbsp, const h264_slice_header& h,
                           const h264_sequence& to, bool same_order_count) {
    bit_writer w;
    write_header(w, rbsp, h, to, same_order_count);
    return static_cast<int64_t>(w.position()) - static_cast<int64_t>(h.data_at);
}

bool h264_pad_to_bytes(h264_slice_header& h, int64_t growth) {
    auto whole = [](int64_t bits) { return ((bits % 8) + 8) % 8 == 0; };
    if (whole(growth)) return true;
    if (!h.has_ref_counts()) return false;
    const int lists = h.slice_type == B ? 2 : 1;
    int64_t override_bits = 0;  // the flag is there either way
    for (int l = 0; l < lists; ++l) override_bits += ue_bits(h.num_ref_minus1[l]);
    // An adaptive marking without long-term pictures (none is taken) may end
    // the long-term indices it has none of (operation 4 with 0).
    const bool no_long_term_end =
        h.adaptive_marking && !h.long_term_or_reset();
    // choice: bit 0 the override, bits 1 and 2 an empty modification (its
    // closing 3) of a list that has none, bit 3 the operation 4.
    for (int choice = 1; choice < 16; ++choice) {
        const bool override = choice & 1, end_long_term = choice & 8;
        const bool empty[2] = {(choice & 2) != 0, (choice & 4) != 0};
        if ((override && h.num_ref_override) || (end_long_term && !no_long_term_end)) continue;
        int64_t added = (override ? override_bits : 0) + (end_long_term ? ue_bits(4) + 1 : 0);
        bool possible = true;
        for (int l = 0; l < 2; ++l) {
            if (!empty[l]) continue;
            possible = possible && l < lists && !h.modification_flag[l];
            added += ue_bits(3);
        }
        if (!possible || !whole(growth + added)) continue;
        h.num_ref_override = h.num_ref_override || override;
        for (int l = 0; l < 2; ++l) h.modification_flag[l] = h.modification_flag[l] || empty[l];
        if (end_long_term) h.marking.push_back({4, 0, 0});
        return true;
    }
    return false;
}

std::vector<uint8_t> h264_write_slice(const std::vector<uint8_t>& rbsp, const h264_slice_header& h,
                                      const h264_sequence& to, bool same_order_count) {
    bit_writer w;
    write_header(w, rbsp, h, to, same_order_count);
    if (h.cabac) {
        // cabac_alignment_one_bits, then the byte-aligned data as it was.
        if (w.position() % 8) w.bits(0xFF, static_cast<int>(8 - w.position() % 8));
        w.copy_bytes(rbsp, (h.data_at + 7) / 8);
        return w.bytes();
    }
    // The data up to the stop bit of the RBSP trailing bits, which are made anew.
    size_t stop = 8 * rbsp.size();
    while (stop > h.data_at && !((rbsp[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1)) --stop;
    if (stop > h.data_at) --stop;
    w.copy(rbsp, h.data_at, stop);
    w.trailing_bits();
    return w.bytes();
}
