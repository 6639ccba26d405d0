// The reads a search shares: the index pass over a thinned MPEG-TS (the video's slice data left
// out) gives exactly the packets of the whole file, on clean, cut and damaged recordings and
// over parallel ranges; the stretches a search's picture pass will ask for, found from the
// quiet frames; and pictures decoded ahead for them (where that pays: MPEG-2 on two cores or
// more) equal those decoded on request.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_media.h"
#include "cpu_affinity.h"
#include "libav_index.h"
#include "libav_index_input.h"
#include "libav_source.h"

namespace {

std::string clock_path(const std::string& name) {
    return std::string(CLOCK_MEDIA_DIR) + "/" + name;
}

struct scan_result {
    bool ok = false;
    std::vector<scanned_packet> packets;
    int64_t left_out = 0;
    std::string error;
};

// The packets of the index pass over path (its streams as the index chooses them), read
// through open_index_media when `thinned`, else over the whole file.
scan_result scan(const std::string& path, bool thinned, int32_t ranges) {
    av_log_set_level(AV_LOG_FATAL);
    scan_result r;
    media_index chosen;
    format_ptr probe = open_media(path, r.error);
    if (!probe || !build_media_index(probe.get(), path, chosen, r.error, {}, 1)) return r;
    format_ptr ctx = thinned ? open_index_media(path, r.error) : open_media(path, r.error);
    if (!ctx) return r;
    discard_other_streams(ctx.get(), chosen.video_stream, chosen.audio_stream);
    const scan_streams streams{chosen.video_stream, chosen.audio_stream, chosen.audio_time_base,
                               chosen.audio_rate};
    int32_t used = 0;
    r.ok = scan_packets(ctx.get(), path, streams, r.packets, r.error, {}, ranges, used);
    r.left_out = packets_left_out(ctx.get());
    return r;
}

TEST(ReadSharing, ThinnedIndexPassGivesTheWholeFilesPackets) {
    const std::string files[] = {
        media_path("seek_m2.ts"),    media_path("seek_midgop.ts"), media_path("scenes_m2.ts"),
        media_path("seek_gap.ts"),   media_path("copy_m2.ts"),     media_path("seek_h264.ts"),
        clock_path("clean.ts"),      clock_path("back.ts"),        clock_path("forward.ts"),
        clock_path("far.ts"),        clock_path("duplicate.ts"),   clock_path("wrap.ts"),
        clock_path("no_pts.ts"),     clock_path("flip_pts.ts"),    clock_path("lost_pes.ts"),
        clock_path("garbled.ts"),    clock_path("head_cut.ts"),    clock_path("tail_cut.ts"),
        clock_path("late_audio.ts"), clock_path("no_audio.ts"),    clock_path("two_audio.ts"),
        clock_path("film.ts"),
    };
    int64_t thinned_files = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const scan_result whole = scan(file, false, 1);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_FALSE(whole.packets.empty());
        for (int32_t ranges : {1, 3}) {
            SCOPED_TRACE(ranges);
            const scan_result thin = scan(file, true, ranges);
            ASSERT_TRUE(thin.ok) << thin.error;
            ASSERT_EQ(thin.packets.size(), whole.packets.size());
            for (size_t i = 0; i < whole.packets.size(); ++i)
                ASSERT_TRUE(thin.packets[i] == whole.packets[i]) << "packet " << i;
            if (ranges == 1 && thin.left_out > 0) ++thinned_files;
        }
    }
    // The MPEG-2 recordings are thinned indeed (the H.264 one never is).
    EXPECT_GE(thinned_files, 15);
    EXPECT_EQ(scan(media_path("seek_h264.ts"), true, 1).left_out, 0);
}

TEST(ReadSharing, SpansAreTheStretchesNearQuietFramesWithTheFrameBefore) {
    struct row {
        int32_t frames;
        std::vector<int32_t> quiet;
        std::vector<frame_run> spans;
    };
    const row rows[] = {
        {100, {20}, {{11, 28}}},                // 12 to 28 marked, compared with 11
        {100, {3}, {{0, 11}}},                  // from frame 0, which is never compared
        {100, {40, 57}, {{31, 65}}},            // 17 apart: one stretch
        {100, {40, 58}, {{31, 48}, {49, 66}}},  // 18 apart: frame 49 unmarked
        {100, {0}, {{0, 8}}},
        {100, {99}, {{90, 99}}},  // to the last frame
        {1, {0}, {}},             // a single frame: nothing compared
        {100, {}, {}},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> quiet(static_cast<size_t>(r.frames), 0);
        for (int32_t q : r.quiet) quiet[static_cast<size_t>(q)] = 1;
        const std::vector<frame_run> spans = search_spans(quiet);
        ASSERT_EQ(spans.size(), r.spans.size())
            << "quiet frame " << (r.quiet.empty() ? -1 : r.quiet[0]);
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(spans[i].first, r.spans[i].first);
            EXPECT_EQ(spans[i].last, r.spans[i].last);
        }
    }
}

std::unique_ptr<libav_source> open_source(const std::string& path) {
    std::string error;
    auto source = libav_source::open(path, error);
    EXPECT_TRUE(source) << error;
    return source;
}

// Frame 0's audio (the search's look for bursts), then every frame's in order, as a search's
// silence pass asks for it; the quiet frames.
std::vector<uint8_t> silence_pass(libav_source& source) {
    const media_info& info = source.info();
    std::vector<int16_t> samples(1 << 16);
    source.audio(0, samples.data(), 8192);
    std::vector<uint8_t> quiet;
    for (int32_t f = 0; f < info.frame_count; ++f) {
        const int32_t n = source.audio(f, samples.data(), 8192);
        const auto end = samples.begin() + static_cast<std::ptrdiff_t>(n) * info.audio_channels;
        quiet.push_back(
            std::all_of(samples.begin(), end, [](int16_t v) { return v >= -4 && v <= 4; }));
    }
    return quiet;
}

// Decodes the pictures a search asks for on a source that decodes them ahead and on one that
// does not: the same pictures, the workers on where they pay.
void compare_pictures_ahead(const char* file) {
    auto ahead = open_source(media_path(file));
    auto plain = open_source(media_path(file));
    ASSERT_TRUE(ahead && plain);
    const std::vector<frame_run> spans = search_spans(silence_pass(*ahead));
    ASSERT_FALSE(spans.empty());
    const media_info& info = ahead->info();
    std::vector<uint8_t> a(static_cast<size_t>(info.width) * info.height * 2), b(a.size());
    size_t asked = 0;
    for (const frame_run& s : spans)
        for (int32_t f = s.first; f <= s.last; ++f) {
            ASSERT_TRUE(ahead->picture(f, a.data()));
            // Only where it pays (a decoder without frame threads, two cores or more).
            EXPECT_EQ(ahead->pictures_ahead_active(), ahead->pictures_ahead_pays())
                << "frame " << f;
            ASSERT_TRUE(plain->picture(f, b.data()));
            EXPECT_EQ(checksum(a.data(), a.size()), checksum(b.data(), b.size()))
                << "frame " << f;
            ++asked;
        }
    EXPECT_GT(asked, 20u);
    // A request out of that order ends the work; the pictures stay right.
    ASSERT_TRUE(ahead->picture(spans[0].first, a.data()));
    EXPECT_FALSE(ahead->pictures_ahead_active());
    ASSERT_TRUE(plain->picture(spans[0].first, b.data()));
    EXPECT_EQ(checksum(a.data(), a.size()), checksum(b.data(), b.size()));
}

TEST(ReadSharing, PicturesDecodedAheadEqualThoseDecodedOnRequest) {
    for (const char* file : {"scenes_m2.ts", "scenes_h264.ts", "scenes_h264.mp4", "seek_gap.ts"}) {
        SCOPED_TRACE(file);
        compare_pictures_ahead(file);
    }
}

TEST(ReadSharing, PicturesDecodedAheadOnTwoCoresAndNotOnOne) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    for (const char* file : {"scenes_m2.ts", "seek_gap.ts"}) {
        SCOPED_TRACE(file);
        with_affinity({cpus.back()}, [&] {
            auto source = open_source(media_path(file));
            ASSERT_TRUE(source);
            EXPECT_FALSE(source->pictures_ahead_pays());
        });
        if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
        with_affinity({cpus[0], cpus[1]}, [&] {
            auto source = open_source(media_path(file));
            ASSERT_TRUE(source);
            EXPECT_TRUE(source->pictures_ahead_pays());
            compare_pictures_ahead(file);
        });
    }
}

TEST(ReadSharing, NoPicturesAheadWithoutAWholeSilencePassInOrder) {
    auto source = open_source(media_path("scenes_m2.ts"));
    ASSERT_TRUE(source);
    std::vector<int16_t> samples(1 << 16);
    for (int32_t f = 0; f < source->info().frame_count; f += 2)
        source->audio(f, samples.data(), 8192);
    std::vector<uint8_t> picture(static_cast<size_t>(source->info().width) * source->info().height *
                                 2);
    ASSERT_TRUE(source->picture(10, picture.data()));
    EXPECT_FALSE(source->pictures_ahead_active());
}

}  // namespace
