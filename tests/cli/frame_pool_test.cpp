// Picture buffers of several decoders from one pool: the buffers one decoder's pictures held and
// gave back serve the next decoder; its pictures equal those of a decoder on its own buffers,
// and outlive the pool and the decoders; pictures of another size take the decoder's own.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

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

size_t luma_checksum(const AVFrame* frame) {
    size_t sum = 0;
    for (int y = 0; y < frame->height; ++y) {
        const char* row = reinterpret_cast<const char*>(frame->data[0]) +
                          static_cast<ptrdiff_t>(y) * frame->linesize[0];
        sum = sum * 31 + std::hash<std::string_view>{}({row, static_cast<size_t>(frame->width)});
    }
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

constexpr size_t PICTURES = 320;

// The first PICTURES pictures' luma checksums, decoded a few at a time; the last few are held in
// `last`.
std::vector<size_t> checksums(decoding& d, std::vector<frame_ptr>& last) {
    std::vector<size_t> sums;
    while (sums.size() < PICTURES) {
        std::vector<frame_ptr> batch = decode(d, 8);
        if (batch.empty()) break;
        for (const frame_ptr& f : batch) sums.push_back(luma_checksum(f.get()));
        last = std::move(batch);
    }
    return sums;
}

TEST(SharedFramePool, PicturesEqualThoseOnTheDecodersOwnBuffersAndOutliveThePool) {
    for (const char* file : {"scenes_m2.ts", "scenes_h264.ts", "seek_gap.ts"}) {
        SCOPED_TRACE(file);
        std::vector<size_t> pooled;
        std::vector<frame_ptr> last;
        int64_t allocated = 0;
        {
            shared_frame_pool pool;
            decoding d = open_decoding(media_path(file), &pool);
            ASSERT_TRUE(d.decoder);
            pooled = checksums(d, last);
            allocated = pool.allocated();
        }
        decoding own = open_decoding(media_path(file), nullptr);
        ASSERT_TRUE(own.decoder);
        std::vector<frame_ptr> own_last;
        const std::vector<size_t> plain = checksums(own, own_last);
        ASSERT_EQ(plain.size(), PICTURES);
        EXPECT_EQ(pooled, plain);
        // Given back and taken again: a few pictures' buffers (a buffer a plane) for the file.
        EXPECT_GE(allocated, 3 * 8);
        EXPECT_LT(allocated, 3 * 24);
        // Held past the pool and the decoder, the pictures are still theirs.
        ASSERT_FALSE(last.empty());
        for (size_t i = 0; i < last.size(); ++i)
            EXPECT_EQ(luma_checksum(last[i].get()), plain[plain.size() - last.size() + i]);
    }
}

TEST(SharedFramePool, PicturesOfAnotherSizeTakeTheDecodersOwnBuffers) {
    shared_frame_pool pool;
    decoding first = open_decoding(media_path("scenes_m2.ts"), &pool);  // 1280x720
    ASSERT_TRUE(first.decoder);
    ASSERT_EQ(decode(first, 5).size(), 5u);
    const int64_t allocated = pool.allocated();
    ASSERT_GT(allocated, 0);
    decoding other = open_decoding(media_path("seek_gap.ts"), &pool);  // 320x240
    decoding own = open_decoding(media_path("seek_gap.ts"), nullptr);
    ASSERT_TRUE(other.decoder && own.decoder);
    const std::vector<frame_ptr> served = decode(other, 60), plain = decode(own, 60);
    ASSERT_EQ(served.size(), 60u);
    ASSERT_EQ(plain.size(), 60u);
    EXPECT_EQ(pool.allocated(), allocated);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(luma_checksum(served[i].get()), luma_checksum(plain[i].get())) << "picture " << i;
}

}  // namespace
