// The bar's paint, title and hover text over arbitrary field values from the host, the
// settings and the lists: a current frame anywhere, any frame count, rate, scale, start frame,
// interlace mode and flags, profile names of any length, list values of any size. The title
// stays within its 1028 bytes, the hover text within its 64, and no step overflows.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "host/plugin_state.h"
#include "timeline/timeline.h"
#include "timeline/timeline_paint.h"

namespace {

constexpr size_t HOVER_SIZE = 64;

void fill_list(input_reader& in, int32_t* list) {
    int32_t count = int32_t(in.range(0, POINT_CAPACITY));
    for (int32_t i = 0; i < count; ++i)
        list[i] = in.flag() ? int32_t(in.range(0, 2000)) : in.take<int32_t>();
    for (int32_t i = count; i < POINT_SLOTS; ++i) list[i] = POINT_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto cuts = std::make_unique<int32_t[]>(POINT_SLOTS);
    static auto tags = std::make_unique<int32_t[]>(POINT_SLOTS);
    static auto strip = std::make_unique<draw_list>();
    // Layout: client width (a range up to 65535), a flag for a frame count of 0-3 (else any
    // non-negative one), the count, then current frame, the editing and keep_markframe flags,
    // rate, scale, start frame, interlace mode and edit flags (int32 each), the keyframe,
    // recompress and saveframe flags, the filter name and the profile name (a length then the
    // bytes), a flag for no profile name, the cut list and the tag list (a count then per value
    // a flag for a small one and the value), and the pointer's x.
    input_reader in(data, size);

    timeline_input t;
    t.right = int32_t(in.range(0, 65535));
    t.frame_n = in.flag() ? int32_t(in.range(0, 3)) : int32_t(in.range(0, INT32_MAX));
    t.frame = in.take<int32_t>();
    t.editing = in.flag();
    t.keep_markframe = in.flag();
    t.video_rate = in.take<int32_t>();
    t.video_scale = in.take<int32_t>();
    t.startframe = in.take<int32_t>();
    t.inter = in.take<int32_t>();
    t.edit_flag = in.take<int32_t>();
    t.keyframe = in.flag();
    t.recompress = in.flag();
    t.saveframe = in.flag();
    std::vector<uint8_t> name_bytes = in.bytes(size_t(in.range(0, 1500)));
    std::vector<uint8_t> config_bytes = in.bytes(size_t(in.range(0, 3000)));
    std::string name(name_bytes.begin(), name_bytes.end());
    std::string config(config_bytes.begin(), config_bytes.end());
    bool no_config = in.flag();
    t.filter_name = name.c_str();
    t.config_name = no_config ? nullptr : config.c_str();
    fill_list(in, cuts.get());
    fill_list(in, tags.get());
    t.cut_points = cuts.get();
    t.tag_points = tags.get();
    int32_t x = int32_t(in.range(0, 65535));

    build_strip(t, strip.get());
    FUZZ_CHECK(strip->count <= DRAW_LIST_CAPACITY);
    // Every coordinate lies near the window or far outside it, never wrapped round into it.
    constexpr int64_t FAR = (int64_t{1} << 30) + 65536 + 128;
    for (uint32_t k = 0; k < strip->count; ++k)
        for (int32_t v : strip->ops[k].v) FUZZ_CHECK(v >= -FAR && v <= FAR);
    if (t.editing && t.frame_n > 0 && t.right > STRIP_WIDTH_MARGIN) {
        // The cursor sits at the current frame's column, or beyond the strip's end for a frame
        // after the last one.
        int64_t cursor = STRIP_LEFT + int64_t{t.frame} * (t.right - STRIP_WIDTH_MARGIN) / t.frame_n;
        for (uint32_t k = strip->count; k-- > 0;)
            if (strip->ops[k].kind == draw_op_kind::line && t.frame_n >= 2) {
                int32_t x = strip->ops[k].v[0];
                bool first_line = k >= 2 && strip->ops[k - 1].kind != draw_op_kind::line;
                if (!t.keep_markframe || first_line) {
                    FUZZ_CHECK(cursor > (int64_t{1} << 30) ? x == (1 << 30)
                               : cursor < -(int64_t{1} << 30) ? x == -(1 << 30)
                                                               : x == cursor);
                    break;
                }
            }
    }

    auto title = std::make_unique<char[]>(TITLE_SIZE);  // exactly the module's buffer
    compose_title(t, title.get());
    size_t length = strnlen(title.get(), TITLE_SIZE);
    FUZZ_CHECK(length < TITLE_SIZE);
    size_t name_shown = strnlen(name.c_str(), 1024);
    FUZZ_CHECK(memcmp(title.get(), name.c_str(), name_shown) == 0);

    if (t.right - STRIP_WIDTH_MARGIN > 0 && x >= STRIP_LEFT) {
        int32_t frame = frame_at(x, t.right, t.frame_n);
        int64_t exact = (int64_t{x} - STRIP_LEFT) * t.frame_n / (t.right - STRIP_WIDTH_MARGIN);
        FUZZ_CHECK(frame == exact || (exact > INT32_MAX && frame == INT32_MAX));
        auto hover = std::make_unique<char[]>(HOVER_SIZE);
        format_hover_text(hover.get(), HOVER_SIZE, t.frame, t.frame_n, t.startframe,
                          t.video_rate, t.video_scale);
        FUZZ_CHECK(strnlen(hover.get(), HOVER_SIZE) < HOVER_SIZE);
        FUZZ_CHECK(hover[0] == '[');
    }
    return 0;
}
