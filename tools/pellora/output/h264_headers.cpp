#include "h264_headers.h"

#include <algorithm>

#include "h264_bits.h"
#include "h264_slice_header.h"

namespace {

constexpr int SEI_RECOVERY_POINT = 6;
using namespace h264;

// A slice header, read from as much of its NAL unit as headers take (the
// whole unit when that is not enough): a picture's slice data runs to many
// kilobytes that a look at its header need not copy.
constexpr size_t HEADER_BYTES = 1024;
bool read_header(const uint8_t* d, const nal_unit& u, const h264_parameters& params,
                 h264_slice_header& h) {
    const size_t size = u.end - u.start;
    if (size > HEADER_BYTES &&
        h264_read_slice_header(unescaped(d + u.start, HEADER_BYTES), params, h))
        return true;
    return h264_read_slice_header(unescaped(d + u.start, size), params, h);
}

void skip_scaling_list(bit_reader& r, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (next != 0) next = (last + r.se() + 256) % 256;
        if (next != 0) last = next;
    }
}

bool read_sps(bit_reader& r, int32_t& id, h264_sequence& s) {
    const uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    id = static_cast<int32_t>(r.ue());
    static const uint32_t HIGH[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(HIGH), std::end(HIGH), profile) != std::end(HIGH)) {
        const uint32_t chroma = r.ue();
        if (chroma == 3) s.separate_colour_planes = r.bit();
        s.chroma_array_type = s.separate_colour_planes ? 0 : static_cast<int32_t>(chroma);
        r.ue();   // bit depth, luma
        r.ue();   // and chroma
        r.bit();  // qpprime_y_zero_transform_bypass
        if (r.bit())
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
    }
    s.log2_max_frame_num = static_cast<int32_t>(r.ue()) + 4;
    s.poc_type = static_cast<int32_t>(r.ue());
    if (s.poc_type == 0) {
        s.log2_max_poc_lsb = static_cast<int32_t>(r.ue()) + 4;
    } else if (s.poc_type == 1) {
        s.delta_pic_order_always_zero = r.bit();
        r.se();
        r.se();
        const uint32_t n = r.ue();
        for (uint32_t i = 0; i < n && i < 256; ++i) r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed
    r.ue();   // width and
    r.ue();   // height in macroblocks
    s.frame_mbs_only = r.bit();
    return !r.failed() && s.log2_max_frame_num <= 16 && s.log2_max_poc_lsb <= 16;
}

bool has_recovery_point(const uint8_t* d, size_t size) {
    size_t at = 0;
    while (at + 2 <= size && d[at] != 0x80) {  // 0x80: the RBSP trailing bits
        uint32_t type = 0, length = 0;
        while (at < size && d[at] == 0xFF) type += d[at++];
        if (at >= size) return false;
        type += d[at++];
        while (at < size && d[at] == 0xFF) length += d[at++];
        if (at >= size) return false;
        length += d[at++];
        if (type == SEI_RECOVERY_POINT) return true;
        at += length;
    }
    return false;
}

}  // namespace

h264_picture parse_h264_picture(const uint8_t* d, size_t size, bool key) {
    h264_picture p;
    bool sps = false, pps = false;
    const std::vector<nal_unit> units = nal_units(d, size);
    for (size_t n = 0; n < units.size(); ++n) {
        const nal_unit& u = units[n];
        if (u.start >= u.end) continue;
        const int type = d[u.start] & 0x1F;
        if (type == NAL_AUD && n == 0) {
            p.after_delimiter = static_cast<ptrdiff_t>(n + 1 < units.size() ? units[n + 1].code_at
                                                                             : size);
        } else if (type == NAL_SPS) {
            sps = true;
        } else if (type == NAL_PPS) {
            pps = true;
        } else if (type == NAL_SEI) {
            p.recovery_point = p.recovery_point ||
                               has_recovery_point(d + u.start + 1, u.end - u.start - 1);
        } else if (type == NAL_SLICE || type == NAL_IDR) {
            const std::vector<uint8_t> rbsp =
                unescaped(d + u.start + 1, std::min(u.end - u.start - 1, HEADER_BYTES));
            bit_reader r(rbsp);
            r.ue();  // first_mb_in_slice
            const uint32_t slice_type = r.ue() % 5;
            const uint32_t pps_id = r.ue();
            if (r.failed()) break;
            p.pps_id = static_cast<int32_t>(pps_id);
            p.idr = type == NAL_IDR;
            const bool intra = slice_type == 2 || slice_type == 4;  // I, SI
            if (intra)
                p.kind = p.idr || p.recovery_point || key ? picture_kind::i : picture_kind::p;
            else
                p.kind = slice_type == 1 ? picture_kind::b : picture_kind::p;
            break;
        }
    }
    p.parameter_sets = sps && pps;
    return p;
}

namespace {

// Calls each(unit, type, payload) for every SPS and PPS NAL unit of data (payload:
// after the NAL header, without emulation prevention).
template <typename F>
void for_each_parameter_set(const uint8_t* d, size_t size, F each) {
    for (const nal_unit& u : nal_units(d, size)) {
        if (u.start >= u.end) continue;
        const int type = d[u.start] & 0x1F;
        if (type == NAL_SPS || type == NAL_PPS)
            each(u, type, unescaped(d + u.start + 1, u.end - u.start - 1));
    }
}

}  // namespace

std::vector<uint8_t> h264_parameter_sets(const uint8_t* d, size_t size,
                                         std::vector<int32_t>& ids) {
    std::vector<uint8_t> sets;
    for_each_parameter_set(d, size, [&](const nal_unit& u, int type,
                                        const std::vector<uint8_t>& rbsp) {
        bit_reader r(rbsp);
        if (type == NAL_SPS) r.bits(24);  // profile, constraint flags, level
        const uint32_t id = r.ue();
        if (!r.failed()) ids.push_back(static_cast<int32_t>(id));
        static const uint8_t START[4] = {0, 0, 0, 1};
        sets.insert(sets.end(), START, START + 4);
        sets.insert(sets.end(), d + u.start, d + u.end);
    });
    return sets;
}

int32_t free_parameter_set_id(const std::vector<int32_t>& taken) {
    int32_t id = 0;
    while (id < 31 && std::find(taken.begin(), taken.end(), id) != taken.end()) ++id;
    return id;
}

const h264_picture_parameters* h264_parameters::picture(int32_t pps_id) const {
    auto p = pps.find(pps_id);
    return p == pps.end() ? nullptr : &p->second;
}

const h264_sequence* h264_parameters::of_pps(int32_t pps_id) const {
    const h264_picture_parameters* p = picture(pps_id);
    if (!p) return nullptr;
    auto s = sps.find(p->sps_id);
    return s == sps.end() ? nullptr : &s->second;
}

namespace {

bool read_pps(bit_reader& r, int32_t& id, h264_picture_parameters& p) {
    id = static_cast<int32_t>(r.ue());
    p.sps_id = static_cast<int32_t>(r.ue());
    p.cabac = r.bit();
    p.bottom_field_pic_order = r.bit();
    p.slice_groups = static_cast<int32_t>(r.ue()) + 1;
    if (p.slice_groups > 1) return !r.failed();  // the slices of such a picture are not read
    p.num_ref_idx_default[0] = r.ue();
    p.num_ref_idx_default[1] = r.ue();
    p.weighted_pred = r.bit();
    p.weighted_bipred_idc = static_cast<int32_t>(r.bits(2));
    r.se();  // pic_init_qp_minus26
    r.se();  // pic_init_qs_minus26
    r.se();  // chroma_qp_index_offset
    p.deblocking_control = r.bit();
    r.bit();  // constrained_intra_pred_flag
    p.redundant_pic_cnt = r.bit();
    return !r.failed();
}

// The first slice NAL unit of an access unit, read; false when there is none
// or it does not read.
bool first_slice(const uint8_t* d, size_t size, const h264_parameters& params,
                 h264_slice_header& h) {
    for (const nal_unit& u : nal_units(d, size)) {
        if (u.start >= u.end) continue;
        const int type = d[u.start] & 0x1F;
        if (type != NAL_SLICE && type != NAL_IDR) continue;
        return read_header(d, u, params, h);
    }
    return false;
}

}  // namespace

void h264_read_parameter_sets(const uint8_t* d, size_t size, h264_parameters& params) {
    for_each_parameter_set(d, size, [&](const nal_unit&, int type,
                                        const std::vector<uint8_t>& rbsp) {
        bit_reader r(rbsp);
        if (type == NAL_SPS) {
            int32_t id = 0;
            h264_sequence s;
            if (read_sps(r, id, s)) params.sps[id] = s;
        } else {
            int32_t id = 0;
            h264_picture_parameters p;
            if (read_pps(r, id, p)) params.pps[id] = p;
        }
    });
}

h264_numbering h264_read_numbering(const uint8_t* d, size_t size, const h264_parameters& params) {
    h264_numbering n;
    h264_slice_header h;
    if (!first_slice(d, size, params, h)) return n;
    const h264_sequence* s = params.of_pps(h.pps_id);
    n.sps_id = params.picture(h.pps_id)->sps_id;
    n.frame_num = h.frame_num;
    n.max_frame_num = 1u << s->log2_max_frame_num;
    n.has_poc_lsb = h.has_poc_lsb;
    n.poc_lsb = h.poc_lsb;
    n.max_poc_lsb = 1u << s->log2_max_poc_lsb;
    n.reference = h.ref_idc != 0;
    n.idr = h.idr();
    n.intra = h.intra();
    n.field = h.field_pic;
    n.bottom_field = h.bottom_field;
    n.idr_pic_id = h.idr_pic_id;
    n.known = true;
    return n;
}

namespace {

// Whether h, changed, keeps its slice data on whole bytes (CAVLC), padded
// where it needs.
bool keeps_bytes(const std::vector<uint8_t>& rbsp, h264_slice_header& h, const h264_sequence& s) {
    return h.cabac || h264_pad_to_bytes(h, h264_header_growth(rbsp, h, s, true));
}

}  // namespace

bool h264_restamp(const uint8_t* d, size_t size, const h264_parameters& params,
                  const h264_restamping& change, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(size + 16);
    size_t copied = 0;  // bytes of d already in out
    int64_t idr_pic_id = -1;  // the one chosen, for every slice of the picture
    int picture = -1;         // of the data: the second field of a pair comes with the first
    for (const nal_unit& u : nal_units(d, size)) {
        if (u.start >= u.end) continue;
        const int type = d[u.start] & 0x1F;
        if (type != NAL_SLICE && type != NAL_IDR) continue;
        const std::vector<uint8_t> rbsp = unescaped(d + u.start, u.end - u.start);
        h264_slice_header h;
        if (!h264_read_slice_header(rbsp, params, h)) continue;
        if (picture < 0 || h.first_mb == 0) ++picture;
        // Only the first field becomes the IDR picture; the second, I or P,
        // follows it (with frame_num 0).
        const bool make_idr = change.make_idr && picture == 0;
        const bool after_made_idr = change.after_made_idr || (change.make_idr && picture > 0);
        const h264_sequence& s = *params.of_pps(h.pps_id);
        h.frame_num = (h.frame_num + change.frame_num_shift) & ((1u << s.log2_max_frame_num) - 1);
        if (h.has_poc_lsb)
            h.poc_lsb = (h.poc_lsb + change.poc_lsb_shift) & ((1u << s.log2_max_poc_lsb) - 1);
        bool kept = false;
        if (after_made_idr && h.adaptive_marking) {
            // CurrPicNum - (difference_of_pic_nums_minus1 + 1) below 0: before the IDR.
            const int64_t pic_num = h.field_pic ? 2 * int64_t{h.frame_num} + 1 : h.frame_num;
            auto gone = [&](const h264_slice_header::marking_op& m) {
                return m.op == 1 && pic_num - static_cast<int64_t>(m.value) - 1 < 0;
            };
            h.marking.erase(std::remove_if(h.marking.begin(), h.marking.end(), gone),
                            h.marking.end());
            // With no operation left the sliding window may apply, which removes
            // nothing (the pictures left are fewer than those the source kept),
            // or the adaptive marking stay with none.
            h264_slice_header window = h;
            window.adaptive_marking = !h.marking.empty();
            if (h.cabac || keeps_bytes(rbsp, window, s)) {
                h = window;
                kept = true;
            } else {
                kept = keeps_bytes(rbsp, h, s);
            }
        } else if (make_idr) {
            h.nal_type = NAL_IDR;
            h.no_output_of_prior_pics = h.long_term_reference = false;
            h.adaptive_marking = false;
            h.marking.clear();
            for (uint32_t id = 0; id < 256 && !kept; ++id) {
                if (idr_pic_id >= 0 && id != static_cast<uint32_t>(idr_pic_id)) continue;
                if (std::find(change.idr_pic_ids_taken.begin(), change.idr_pic_ids_taken.end(),
                              id) != change.idr_pic_ids_taken.end())
                    continue;
                h.idr_pic_id = id;
                kept = h.cabac || h264_header_growth(rbsp, h, s, true) % 8 == 0;
            }
            idr_pic_id = h.idr_pic_id;
        } else {
            kept = keeps_bytes(rbsp, h, s);
        }
        if (!kept) return false;
        out.insert(out.end(), d + copied, d + u.start);
        escape_into(h264_write_slice(rbsp, h, s, true), out);
        copied = u.end;
    }
    out.insert(out.end(), d + copied, d + size);
    return true;
}

namespace {

// Whether a picture number a list modification or a marking operation names
// lies before the IDR picture: in the numbering that restarts there, below 0.
// pic_num: CurrPicNum; max: MaxPicNum.
bool before_idr(int64_t pic_num_no_wrap, int64_t pic_num, int64_t max) {
    const int64_t n = pic_num_no_wrap > pic_num ? pic_num_no_wrap - max : pic_num_no_wrap;
    return n < 0;
}

}  // namespace

bool h264_idr_keeps_references(const std::vector<std::pair<const uint8_t*, size_t>>& later,
                               const h264_parameters& params, const h264_restamping& change) {
    const uint32_t frame_num_shift = change.frame_num_shift;
    std::vector<uint8_t> restamped;
    int64_t references = 1;  // the IDR on: while fewer than MaxFrameNum, a picture number
                             // below 0 is one before the IDR
    for (const auto& [d, size] : later) {
        bool reference = false;
        for (const nal_unit& u : nal_units(d, size)) {
            if (u.start >= u.end) continue;
            const int type = d[u.start] & 0x1F;
            if (type == NAL_IDR) return true;  // the numbering starts afresh there anyway
            if (type != NAL_SLICE) continue;
            h264_slice_header h;
            if (!h264_read_slice_header(unescaped(d + u.start, u.end - u.start), params, h))
                return false;
            if (h.long_term_or_reset()) return false;
            const h264_sequence& s = *params.of_pps(h.pps_id);
            const int64_t max_frame_num = int64_t{1} << s.log2_max_frame_num;
            if (references >= max_frame_num) return false;
            reference = reference || h.ref_idc != 0;
            const int64_t frame_num = (h.frame_num + frame_num_shift) % max_frame_num;
            const int64_t pic_num = h.field_pic ? 2 * frame_num + 1 : frame_num;
            const int64_t max = h.field_pic ? 2 * max_frame_num : max_frame_num;
            for (const auto& list : h.modification) {
                int64_t pred = pic_num;
                for (const auto& [idc, value] : list) {
                    if (idc == 0) {
                        pred -= value + 1;
                        if (pred < 0) pred += max;
                    } else {
                        pred += value + 1;
                        if (pred >= max) pred -= max;
                    }
                    if (before_idr(pred, pic_num, max)) return false;
                }
            }
        }
        if (!h264_restamp(d, size, params, change, restamped)) return false;
        references += reference;
    }
    return true;
}

bool h264_may_become_idr(const uint8_t* d, size_t size, const h264_parameters& params) {
    bool any = false;
    for (const nal_unit& u : nal_units(d, size)) {
        if (u.start >= u.end) continue;
        const int type = d[u.start] & 0x1F;
        if (type != NAL_SLICE && type != NAL_IDR) continue;
        h264_slice_header h;
        if (!read_header(d, u, params, h)) return false;
        if (any && h.first_mb == 0) break;  // a second field: it stays as it is
        if (!h.intra() || h.ref_idc == 0) return false;
        for (const h264_slice_header::marking_op& m : h.marking)
            if (m.op >= 2) return false;
        any = true;
    }
    return any;
}
