// Pictures packed into YUY2 rows byte for byte as libswscale's conversion at the same size
// packs them, whole or a row in two; formats and sizes it does not pack are left to libswscale.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "libav_util.h"
#include "yuy2_pack.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A picture of random samples, its rows padded past the width.
frame_ptr random_picture(AVPixelFormat format, int width, int height, uint32_t seed) {
    frame_ptr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    std::mt19937 random(seed);
    for (AVBufferRef* buffer : frame->buf)
        if (buffer)
            for (size_t i = 0; i < buffer->size; ++i)
                buffer->data[i] = static_cast<uint8_t>(random());
    return frame;
}

std::vector<uint8_t> swscale_yuy2(const AVFrame* frame) {
    // Its SIMD loops write past the last row's end where the width is no multiple of 16.
    const size_t size = 2 * static_cast<size_t>(frame->width) * frame->height;
    std::vector<uint8_t> out(size + 64);
    sws_ptr sws(sws_getContext(frame->width, frame->height,
                               static_cast<AVPixelFormat>(frame->format), frame->width,
                               frame->height, AV_PIX_FMT_YUYV422, SWS_FAST_BILINEAR, nullptr,
                               nullptr, nullptr));
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {2 * frame->width, 0, 0, 0};
    EXPECT_EQ(sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride),
              frame->height);
    out.resize(size);
    return out;
}

struct pack_case {
    AVPixelFormat format;
    int width, height;
};

TEST(Yuy2Pack, PacksAsSwscaleDoes) {
    const pack_case cases[] = {
        {AV_PIX_FMT_YUV420P, 1440, 1080}, {AV_PIX_FMT_YUV420P, 1920, 1080},
        {AV_PIX_FMT_YUV420P, 720, 480},   {AV_PIX_FMT_YUV420P, 34, 3},
        {AV_PIX_FMT_YUV420P, 2, 1},       {AV_PIX_FMT_YUV420P, 62, 17},
        {AV_PIX_FMT_YUV422P, 1440, 1080}, {AV_PIX_FMT_YUV422P, 30, 5},
    };
    uint32_t seed = 1;
    for (const pack_case& c : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << ' ' << c.width << 'x'
                                        << c.height);
        const frame_ptr frame = random_picture(c.format, c.width, c.height, seed++);
        ASSERT_TRUE(frame);
        const std::vector<uint8_t> want = swscale_yuy2(frame.get());
        std::vector<uint8_t> got(want.size(), 0xAA);
        ASSERT_TRUE(pack_yuy2_rows(frame.get(), c.width, c.height, 0, 1, got.data()));
        EXPECT_EQ(got, want);

        // The other picture's bottom rows over these: the top ones stay.
        const frame_ptr other = random_picture(c.format, c.width, c.height, seed++);
        const std::vector<uint8_t> bottom = swscale_yuy2(other.get());
        ASSERT_TRUE(pack_yuy2_rows(other.get(), c.width, c.height, 1, 2, got.data()));
        const size_t row = 2 * static_cast<size_t>(c.width);
        for (int y = 0; y < c.height; ++y) {
            const std::vector<uint8_t>& from = y % 2 ? bottom : want;
            ASSERT_TRUE(std::equal(got.begin() + y * row, got.begin() + (y + 1) * row,
                                   from.begin() + y * row))
                << "row " << y;
        }
    }
}

TEST(Yuy2Pack, LeavesOtherPicturesToSwscale) {
    const struct {
        AVPixelFormat format;
        int width, height, want_width, want_height;
    } cases[] = {
        {AV_PIX_FMT_YUVJ420P, 64, 16, 64, 16},      // full range: converted
        {AV_PIX_FMT_YUV420P10LE, 64, 16, 64, 16},   // deeper samples
        {AV_PIX_FMT_NV12, 64, 16, 64, 16},
        {AV_PIX_FMT_YUV420P, 63, 16, 63, 16},       // odd width
        {AV_PIX_FMT_YUV420P, 64, 16, 80, 16},       // scaled
        {AV_PIX_FMT_YUV420P, 64, 16, 64, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << ' ' << c.width);
        const frame_ptr frame = random_picture(c.format, c.width, c.height, 7);
        ASSERT_TRUE(frame);
        std::vector<uint8_t> out(2 * static_cast<size_t>(c.want_width) * c.want_height, 0xAA);
        EXPECT_FALSE(pack_yuy2_rows(frame.get(), c.want_width, c.want_height, 0, 1, out.data()));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));
    }
}

}  // namespace
