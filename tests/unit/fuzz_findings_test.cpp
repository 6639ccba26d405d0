// Inputs the fuzz targets found faults with, kept as cases of their own.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/plugin_state.h"
#include "scene/audio_source.h"
#include "timeline/timeline_paint.h"

namespace {

// 2 x ((i + 1) x scale x 96000 div rate), computed without any bound.
int64_t bytes_through_exactly(int64_t i, int32_t rate, int32_t scale) {
    __int128 values = __int128(i + 1) * scale * DECODER_VALUES_PER_SECOND / rate;
    return int64_t(2 * values);
}

TEST(FuzzFindings, DecoderSharesFarIntoAVideoOfALargeScale) {
    // One frame a second in units of 2^30: at frame 2^24 the plain product passed 2^63. Every
    // rate here is one the search sizes its buffers for.
    struct rates {
        int32_t rate, scale;
    };
    for (rates r : {rates{1 << 30, 1 << 30}, rates{INT32_MAX, INT32_MAX - 1}, rates{30000, 1001},
                    rates{1000, 80000}}) {
        FILE_INFO info = {};
        info.video_rate = r.rate;
        info.video_scale = r.scale;
        audio_source source = {};
        source.info = &info;
        ASSERT_TRUE(size_audio_buffers(&source));
        for (int64_t i : {int64_t{0}, int64_t{1} << 24, int64_t{INT32_MAX} - 65,
                          int64_t{INT32_MAX} - 1}) {
            SCOPED_TRACE(testing::Message() << r.rate << "/" << r.scale << " frame " << i);
            EXPECT_EQ(decoder_bytes_through(i, r.rate, r.scale),
                      bytes_through_exactly(i, r.rate, r.scale));
            EXPECT_EQ(decoder_bytes_through(i - 1, r.rate, r.scale),
                      bytes_through_exactly(i - 1, r.rate, r.scale));
        }
    }
}

}  // namespace

namespace {

// A point far beyond the frame count (a current frame or a list value from the host or a
// damaged list file) wrapped round to a column inside the strip: a lone IN point at 2^31 - 1 of
// 50 frames painted the whole strip as kept, and its tag landed at a random column.
TEST(FuzzFindings, ColumnsOfFramesBeyondTheCountStayBeyondTheStrip) {
    static int32_t cuts[POINT_SLOTS], tags[POINT_SLOTS];
    cuts[0] = INT32_MAX;
    cuts[1] = POINT_END;
    tags[0] = INT32_MAX;
    tags[1] = POINT_END;
    timeline_input in;
    in.right = 640;
    in.frame_n = 50;
    in.frame = INT32_MAX;
    in.editing = true;
    in.cut_points = cuts;
    in.tag_points = tags;
    in.video_rate = 30000;
    in.video_scale = 1001;
    static draw_list strip;
    build_strip(in, &strip);
    int32_t kept_fills = 0;
    const draw_op* cursor = nullptr;
    for (uint32_t k = 0; k < strip.count; ++k) {
        const draw_op& op = strip.ops[k];
        if (op.kind == draw_op_kind::fill_rect && op.slot == SLOT_KEPT_BRUSH) {
            ++kept_fills;
            EXPECT_GE(op.v[0], op.v[2]);  // empty: nothing of the strip is kept
        }
        if (op.kind == draw_op_kind::polyline) {
            EXPECT_GT(op.v[0], in.right);
        }
        if (op.kind == draw_op_kind::line) cursor = &op;  // the last line drawn
    }
    EXPECT_EQ(kept_fills, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_GT(cursor->v[0], in.right);
}

}  // namespace
