// Inputs the fuzz targets found faults with, kept as cases of their own.
#include <gtest/gtest.h>

#include <cstdint>

#include "scene/audio_source.h"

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
