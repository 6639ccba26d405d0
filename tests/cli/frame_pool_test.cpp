// Picture buffers of several decoders from one pool: the buffers one decoder's pictures held and
// gave back serve the next decoder; its pictures equal those of a decoder on its own buffers,
// and outlive the pool and the decoders.
#include <gtest/gtest.h>

#include "cli_media.h"
#include "frame_pool.h"
#include "libav_util.h"

namespace {

struct decoding {
    format_ptr ctx;
    codec_ptr decoder;
    int stream = -1;
    packet_ptr packet{av_packet_alloc()};
    bool flushed = false;
};

decoding open_decoding(const std::string& path, shared_frame_pool* pool) {
    decoding d;
    std::string error;
    d.ctx = open_media(path, error);
    if (!d.ctx) return d;
    d.stream = av_find_best_stream(d.ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.stream < 0) return d;
    d.decoder = open_decoder(d.ctx->streams[d.stream], error, {0, 1}, 1, pool);
    return d;
}

// The next n pictures of d (fewer at the end), held.
std::vector<frame_ptr> decode(decoding& d, size_t n) {
    std::vector<frame_ptr> pictures;
    while (pictures.size() < n) {
        frame_ptr frame(av_frame_alloc());
        const int got = avcodec_receive_frame(d.decoder.get(), frame.get());
        if (got == 0) {
            pictures.push_back(std::move(frame));
            continue;
        }
        if (got != AVERROR(EAGAIN)) break;
        int read = 0;
        while ((read = av_read_frame(d.ctx.get(), d.packet.get())) >= 0 &&
               d.packet->stream_index != d.stream)
            av_packet_unref(d.packet.get());
        if (read < 0) {
            if (d.flushed) break;
            d.flushed = true;
            avcodec_send_packet(d.decoder.get(), nullptr);
        } else {
            avcodec_send_packet(d.decoder.get(), d.packet.get());
            av_packet_unref(d.packet.get());
        }
    }
    return pictures;
}

uint32_t luma_checksum(const AVFrame* frame) {
    uint32_t sum = 0;
    for (int y = 0; y < frame->height; ++y)
        sum = static_cast<uint32_t>(
            crc32(sum, frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                  static_cast<uInt>(frame->width)));
    return sum;
}

TEST(SharedFramePool, BuffersGivenBackServeTheNextDecoder) {
    constexpr size_t HELD = 12;
    shared_frame_pool pool;
    decoding first = open_decoding(media_path("scenes_m2.ts"), &pool);
    ASSERT_TRUE(first.decoder);
    std::vector<frame_ptr> held = decode(first, HELD);
    ASSERT_EQ(held.size(), HELD);
    const int64_t after_first = pool.allocated();
    EXPECT_GE(after_first, static_cast<int64_t>(HELD));
    held.clear();
    first = decoding{};
    decoding second = open_decoding(media_path("scenes_m2.ts"), &pool);
    ASSERT_TRUE(second.decoder);
    held = decode(second, HELD);
    ASSERT_EQ(held.size(), HELD);
    EXPECT_EQ(pool.allocated(), after_first);
}

TEST(SharedFramePool, PicturesEqualThoseOnTheDecodersOwnBuffersAndOutliveThePool) {
    for (const char* file : {"scenes_m2.ts", "scenes_h264.ts", "seek_gap.ts"}) {
        SCOPED_TRACE(file);
        std::vector<frame_ptr> pooled;
        int64_t allocated = 0;
        {
            shared_frame_pool pool;
            decoding d = open_decoding(media_path(file), &pool);
            ASSERT_TRUE(d.decoder);
            pooled = decode(d, 400);
            allocated = pool.allocated();
        }
        decoding own = open_decoding(media_path(file), nullptr);
        ASSERT_TRUE(own.decoder);
        const std::vector<frame_ptr> plain = decode(own, 400);
        ASSERT_EQ(pooled.size(), plain.size());
        ASSERT_GT(plain.size(), 30u);
        EXPECT_GE(allocated, static_cast<int64_t>(pooled.size()));
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(luma_checksum(pooled[i].get()), luma_checksum(plain[i].get()))
                << "picture " << i;
    }
}

}  // namespace
