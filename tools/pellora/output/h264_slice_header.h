// An H.264 slice header read field by field, and the slice written back with
// some of its fields changed: those that say how the picture is numbered, what
// it is (IDR or not, frame or field) and how it marks its references. The rest
// of the header and the slice data are carried over as they are, moved to
// their new bit position (CAVLC) or re-aligned (CABAC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct h264_sequence;
struct h264_parameters;

struct h264_slice_header {
    int ref_idc = 0, nal_type = 0;
    uint32_t first_mb = 0;  // first_mb_in_slice
    uint32_t slice_type = 0;  // 0..4 (P, B, I, SP, SI)
    int32_t pps_id = 0;
    uint32_t frame_num = 0;
    bool field_pic = false, bottom_field = false;
    uint32_t idr_pic_id = 0;
    bool has_poc_lsb = false;
    uint32_t poc_lsb = 0;
    // num_ref_idx_active_override_flag and the counts it gives (minus 1) of
    // lists 0 and 1 (P, SP and B slices).
    bool num_ref_override = false;
    uint32_t num_ref_minus1[2] = {0, 0};
    // dec_ref_pic_marking: the IDR form's two flags, or the adaptive operations
    // (each operation with its values) of a non-IDR reference slice.
    bool no_output_of_prior_pics = false, long_term_reference = false;
    bool adaptive_marking = false;
    struct marking_op {
        uint32_t op, value, long_term_frame_idx;
    };
    std::vector<marking_op> marking;
    // ref_pic_list_modification of lists 0 and 1: the flag, and each
    // (modification_of_pic_nums_idc, value) up to the closing 3
    bool modification_flag[2] = {false, false};
    std::vector<std::pair<uint32_t, uint32_t>> modification[2];

    // Where its parts lie in the RBSP (bit offsets, the NAL header byte included).
    size_t frame_num_at = 0;  // past pic_parameter_set_id (and colour_plane_id)
    size_t poc_at = 0;        // past idr_pic_id: where the order count fields begin
    size_t poc_lsb_end = 0;   // past pic_order_cnt_lsb (poc_at when there is none)
    size_t poc_end = 0;       // past the order count fields
    size_t refs_at = 0, refs_end = 0;  // num_ref_idx_active_override_flag and its counts
    size_t modification_end = 0;       // past ref_pic_list_modification (refs_end: none)
    size_t marking_at = 0, marking_end = 0;  // dec_ref_pic_marking (empty for a non-reference slice)
    size_t data_at = 0;       // past the header: the slice data (before CABAC's alignment)
    bool cabac = false;

    bool idr() const { return nal_type == 5; }
    bool intra() const { return slice_type == 2 || slice_type == 4; }
    bool has_ref_counts() const { return slice_type == 0 || slice_type == 1 || slice_type == 3; }
    // Uses a long-term reference, or resets the numbering (memory management
    // operation 5): what keeps a picture from being renumbered safely.
    bool long_term_or_reset() const;
};

// Reads the slice header of a slice NAL unit (rbsp: its payload without
// emulation prevention, the NAL header byte first). False when the parameter
// sets it names are not known or the header does not read.
bool h264_read_slice_header(const std::vector<uint8_t>& rbsp, const h264_parameters& params,
                            h264_slice_header& h);

// How many bits longer the header of h written for `to` is than the one read.
int64_t h264_header_growth(const std::vector<uint8_t>& rbsp, const h264_slice_header& h,
                           const h264_sequence& to, bool same_order_count);

// Changes that leave what a P or B slice means as it is but make its header
// longer, so that a CAVLC slice's data keeps its place within the bytes (its
// raw macroblocks, I_PCM, are byte aligned): the override of the reference
// counts with the counts in force, an empty list modification, and in an
// adaptive marking without long-term pictures the operation that leaves no
// long-term index (4 with 0). Picks those that make `growth` a whole number
// of bytes; false when none do.
bool h264_pad_to_bytes(h264_slice_header& h, int64_t growth);

// The slice NAL unit (RBSP, header byte first) with the fields of h, for the
// sequence `to` (widths of frame_num and the order count, whether there are
// field flags). The order count fields past pic_order_cnt_lsb are carried over
// only when `to` counts the same way as the sequence the slice was read with.
std::vector<uint8_t> h264_write_slice(const std::vector<uint8_t>& rbsp, const h264_slice_header& h,
                                      const h264_sequence& to, bool same_order_count);
