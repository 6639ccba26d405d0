// The reads a search shares: the index pass over a thinned MPEG-TS (the video's slice data left
// out) gives exactly the packets of the whole file, on clean, cut and damaged recordings, in
// 188- and 192-byte packets and over parallel ranges; the audio packets it keeps (all, or the
// first part) are the track's, and a silence pass from them gives the streaming pass's samples,
// as does any read from them going on from the file; the stretches a search's picture pass
// will ask for, found from the quiet frames; and pictures decoded ahead for them (where that
// pays: MPEG-2 on two cores or more) equal those decoded on request.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>

#include "cli_media.h"
#include "cpu_affinity.h"
#include "libav_index.h"
#include "libav_index_input.h"
#include "libav_source.h"
#include "ts_file.h"

namespace {

std::string clock_path(const std::string& name) {
    return std::string(CLOCK_MEDIA_DIR) + "/" + name;
}

struct scan_result {
    bool ok = false;
    std::vector<scanned_packet> packets;
    int64_t left_out = 0;
    bool read_again = false;  // the thinned pass lost track: the whole file was read again
    int32_t ranges_used = 0;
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
    r.read_again = index_input_lost(ctx.get());
    r.ranges_used = used;
    return r;
}

// Clean, cut and damaged transport streams.
std::vector<std::string> ts_recordings() {
    return {
        media_path("seek_m2.ts"), media_path("seek_midgop.ts"), media_path("scenes_m2.ts"),
        media_path("seek_gap.ts"), media_path("copy_m2.ts"), media_path("seek_h264.ts"),
        clock_path("clean.ts"), clock_path("back.ts"), clock_path("forward.ts"),
        clock_path("far.ts"), clock_path("duplicate.ts"), clock_path("wrap.ts"),
        clock_path("no_pts.ts"), clock_path("flip_pts.ts"), clock_path("lost_pes.ts"),
        clock_path("garbled.ts"), clock_path("merged_pes.ts"), clock_path("head_cut.ts"),
        clock_path("tail_cut.ts"), clock_path("late_audio.ts"), clock_path("no_audio.ts"),
        clock_path("two_audio.ts"), clock_path("film.ts"), clock_path("clean.m2ts"),
        clock_path("arrival.m2ts"), clock_path("interleaved.ts"), clock_path("interleaved.m2ts"),
        clock_path("parity.ts"),
    };
}

// H.264 ones: MBAFF, CAVLC, progressive, field pairs (with B pairs, with frame pictures among
// them), joined, in 192-byte packets, of several slices a picture (and pictures in one PES).
std::vector<std::string> h264_ts_recordings() {
    return {
        media_path("copy_h264.ts"),      media_path("copy_h264_cavlc.ts"),
        media_path("copy_h264_prog.ts"), media_path("copy_paff.ts"),
        media_path("copy_paff_b.ts"),    media_path("copy_paff_mixed.ts"),
        media_path("copy_joined_h264.ts"), media_path("scenes_h264.ts"),
        media_path("scenes_h264.m2ts"),  clock_path("back_h264.ts"),
        clock_path("back_h264.m2ts"),    clock_path("slices_h264.ts"),
        clock_path("merged_h264.ts"),
    };
}

TEST(ReadSharing, ThinnedIndexPassGivesTheWholeFilesPackets) {
    int64_t thinned_files = 0;
    std::vector<std::string> files = ts_recordings();
    for (const std::string& h264 : h264_ts_recordings()) files.push_back(h264);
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
            // From the thinned reads themselves, not from a read of the whole file after them:
            // the ranges merged, as they do unthinned (field pairs' ranges too, paired from a
            // keyframe on).
            EXPECT_FALSE(thin.read_again);
            EXPECT_EQ(thin.ranges_used, ranges);
            if (ranges > 1) {
                EXPECT_EQ(scan(file, false, ranges).ranges_used, ranges);
            }
            if (ranges == 1 && thin.left_out > 0) ++thinned_files;
        }
    }
    // The recordings are thinned indeed, MPEG-2 and H.264, in 192- and 204-byte packets too.
    EXPECT_GE(thinned_files, 30);
    for (const char* bdav : {"clean.m2ts", "arrival.m2ts", "interleaved.m2ts", "parity.ts"})
        EXPECT_GT(scan(clock_path(bdav), true, 1).left_out, 0) << bdav;
    for (const std::string& h264 :
         {media_path("copy_paff.ts"), media_path("copy_h264.ts"), clock_path("slices_h264.ts")})
        EXPECT_GT(scan(h264, true, 1).left_out, 0) << h264;
}

TEST(ReadSharing, PacketSizeIsToldFromTheSyncBytesPastADamagedHead) {
    struct row {
        int64_t stride;    // of the packets laid out, from `first` on
        int64_t first;     // where the first packet's sync byte lies
        int64_t expected;  // offset found, -1 for none
        int64_t packets = 8;
    };
    const row rows[] = {
        {188, 0, 0},     {192, 4, 4},     {204, 0, 0},
        {188, 100, 100}, {192, 177, 177},  // a head cut inside a packet
        {192, 4, -1, 4},                   // fewer packets than a run
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.stride << " from " << r.first);
        // Garbage before the packets holds sync bytes that make no run.
        std::vector<uint8_t> d(static_cast<size_t>(r.first + r.packets * r.stride), 0x11);
        for (int64_t at = 0; at + 1 < r.first; at += 50) d[static_cast<size_t>(at)] = TS_SYNC;
        for (int64_t k = 0; k < r.packets; ++k)
            d[static_cast<size_t>(r.first + k * r.stride)] = TS_SYNC;
        int64_t stride = 0;
        EXPECT_EQ(first_packet_run(d.data(), static_cast<int64_t>(d.size()), 5, stride),
                  r.expected);
        if (r.expected >= 0) {
            EXPECT_EQ(stride, r.stride);
        }
    }
}

struct track_packet {
    std::vector<uint8_t> data;
    int64_t pts;
    int flags;
};

// Every packet of the track as a demuxer of its own reads it.
std::vector<track_packet> read_track(const std::string& path, int stream) {
    std::string error;
    format_ptr ctx = open_media(path, error);
    std::vector<track_packet> packets;
    if (!ctx) return packets;
    discard_other_streams(ctx.get(), -1, stream);
    packet_ptr pkt(av_packet_alloc());
    while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == stream)
            packets.push_back({{pkt->data, pkt->data + pkt->size}, pkt->pts, pkt->flags});
        av_packet_unref(pkt.get());
    }
    return packets;
}

// Bytes a budget must hold for all of the track's packets, as the index pass counts them.
int64_t kept_cost(const std::vector<track_packet>& track) {
    int64_t bytes = 0;
    for (const track_packet& p : track) bytes += static_cast<int64_t>(p.data.size()) + KEPT_PACKET_BYTES;
    return bytes;
}

// The index of file with the audio packets kept within budget.
bool index_keeping(const std::string& file, int32_t ranges, int64_t budget, media_index& index,
                   kept_audio& kept, bool part = true) {
    std::string error;
    format_ptr ctx = open_index_media(file, error);
    kept.budget = budget;
    kept.part_budget = part ? budget : 0;
    const bool ok =
        ctx && build_media_index(ctx.get(), file, index, error, {}, ranges, -1, &kept);
    EXPECT_TRUE(ok) << error;
    return ok;
}

// Half the cost of keeping the main audio track of file.
int64_t half_the_track(const std::string& file) {
    media_index index;
    kept_audio kept;
    if (!index_keeping(file, 1, 0, index, kept) || index.audio_stream < 0) return 0;
    return kept_cost(read_track(file, index.audio_stream)) / 2;
}

// A kept packet's bytes, from memory or read back from the spill.
std::vector<uint8_t> kept_bytes_of(const kept_audio& kept, size_t i) {
    const kept_audio::packet& k = kept.packets[i];
    if (k.spilled_at < 0) return k.data;
    std::vector<uint8_t> data(static_cast<size_t>(k.size));
    spill_reader reader;
    if (!kept.spill || !reader.read(*kept.spill, k.spilled_at, data.data(), k.size)) return {};
    return data;
}

TEST(ReadSharing, AudioPacketsKeptByTheIndexPassAreTheTracksPackets) {
    // All of them in memory (a spill given, and not used); the first ones only, where the track
    // is twice the budget; all of them, those in the spill.
    enum mode { in_memory, first_part, spilled };
    int32_t files[3] = {0, 0, 0};
    for (const std::string& file : ts_recordings()) {
        SCOPED_TRACE(file);
        std::vector<track_packet> track;
        for (int32_t ranges : {1, 3}) {
            for (mode m : {in_memory, first_part, spilled}) {
                SCOPED_TRACE(testing::Message() << ranges << " ranges, mode " << m);
                media_index index;
                kept_audio kept;
                if (m != first_part) kept.spill = audio_spill::create();
                ASSERT_TRUE(m == first_part || kept.spill);
                const int64_t budget = m != in_memory ? kept_cost(track) / 2 : int64_t{1} << 30;
                if (m != in_memory && track.empty()) continue;
                ASSERT_TRUE(index_keeping(file, ranges, budget, index, kept));
                if (kept.empty()) continue;
                if (track.empty()) track = read_track(file, index.audio_stream);
                if (m == first_part) {
                    ASSERT_LT(kept.packets.size(), track.size());
                    EXPECT_FALSE(kept.whole);
                } else {
                    ASSERT_EQ(kept.packets.size(), track.size());
                    EXPECT_TRUE(kept.whole);
                }
                EXPECT_EQ(kept.spill != nullptr, m == spilled);
                ranges == 1 && ++files[m];
                for (size_t i = 0; i < kept.packets.size(); ++i) {
                    EXPECT_EQ(kept.packets[i].spilled_at >= 0, m == spilled) << "packet " << i;
                    ASSERT_EQ(kept_bytes_of(kept, i), track[i].data) << "packet " << i;
                    ASSERT_EQ(kept.packets[i].pts, track[i].pts) << "packet " << i;
                    ASSERT_EQ(kept.packets[i].flags, track[i].flags) << "packet " << i;
                }
                // Where the index's packets are among the track's, kept or not.
                ASSERT_EQ(kept.of_index.size(), index.audio.size());
                for (size_t k = 0; k < index.audio.size(); ++k) {
                    ASSERT_LT(static_cast<size_t>(kept.of_index[k]), track.size());
                    EXPECT_EQ(track[static_cast<size_t>(kept.of_index[k])].pts, index.audio[k].pts);
                    if (k > 0) {
                        EXPECT_GT(kept.of_index[k], kept.of_index[k - 1]);
                    }
                }
            }
        }
    }
    for (int32_t n : files) EXPECT_GE(n, 15);
    // Within a budget too small for the first PES, none; nor with half the budget where the
    // first part is not to be kept.
    const std::string file = media_path("scenes_m2.ts");
    for (const auto& [budget, part] : {std::pair{int64_t{64}, true},
                                       std::pair{half_the_track(file), false}}) {
        media_index index;
        kept_audio kept;
        ASSERT_TRUE(index_keeping(file, 1, budget, index, kept, part));
        EXPECT_TRUE(kept.empty());
        EXPECT_FALSE(index.audio.empty());
    }
}

TEST(ReadSharing, ASpillThatCannotBeWrittenKeepsNone) {
    const std::string file = media_path("scenes_m2.ts");
    const int64_t budget = half_the_track(file);
    ASSERT_GT(budget, 0);
    for (int32_t ranges : {1, 3}) {
        SCOPED_TRACE(testing::Message() << ranges << " ranges");
        media_index index, without;
        kept_audio failing, none;
        failing.spill = std::make_shared<audio_spill>(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(index_keeping(file, ranges, budget, index, failing));
        EXPECT_TRUE(failing.empty());
        // The index itself as without keeping.
        ASSERT_TRUE(index_keeping(file, ranges, 0, without, none));
        EXPECT_EQ(index.audio.size(), without.audio.size());
        EXPECT_EQ(index.frames.size(), without.frames.size());
    }
}

TEST(ReadSharing, StartCodePrefixesFoundAtEveryPlaceAndLength) {
    // Prefixes planted at each place of buffers of each length around the 32-byte steps, among
    // bytes that almost form one (00 00 02, 00 01).
    for (int length = 0; length <= 200; ++length)
        for (int at = -1; at < length; ++at) {
            std::vector<uint8_t> d(static_cast<size_t>(length) + 8, 0x47);
            for (int k = 0; k + 2 < length; k += 7) d[k] = 0, d[k + 1] = (k % 2) ? 1 : 0;
            for (int k = 0; k + 2 < length; k += 7) d[k + 2] = 2;
            if (at >= 0)
                for (int k = 0; k < 3 && at + k < length; ++k) d[at + k] = k < 2 ? 0 : 1;
            for (int from : {0, 1, 5, 31, 33}) {
                int expected = -1;
                for (int i = from; i + 3 < length && expected < 0; ++i)
                    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) expected = i;
                ASSERT_EQ(find_start_prefix(d.data(), from, length), expected)
                    << "length " << length << ", planted at " << at << ", from " << from;
            }
        }
}

TEST(ReadSharing, ZeroPairsFoundAtEveryPlaceOfAPayload) {
    // A pair planted at each place among single zeros one byte apart from it, and the bytes
    // after the payload zero (never looked at).
    for (int at = -1; at + 1 < 184; ++at)
        for (int spacing : {2, 3, 7}) {
            std::vector<uint8_t> d(184 + 40, 0);
            for (int k = 0; k < 184; ++k) d[k] = (k % spacing == 0) ? 0 : 0x5A;
            for (int k = 0; k + 1 < 184; ++k)
                if (d[k] == 0 && d[k + 1] == 0) d[k + 1] = 0x5A;
            if (at >= 0) d[at] = d[at + 1] = 0;
            bool expected = false;
            for (int k = 0; k + 1 < 184; ++k) expected = expected || (d[k] == 0 && d[k + 1] == 0);
            ASSERT_EQ(has_zero_pair(d.data()), expected) << "pair at " << at << ", " << spacing;
            ASSERT_EQ(expected, at >= 0);
        }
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

std::unique_ptr<libav_source> open_source(const std::string& path,
                                          int64_t keep_audio = libav_source::KEEP_AUDIO_BYTES,
                                          bool spill = true) {
    std::string error;
    auto source = libav_source::open(path, error, {}, -1, keep_audio, spill);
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

// After a silence pass the decoder has the stretches to come: it is drained after each one a
// seek follows, not fed pictures no one asks for. The same pictures with fewer decoded, and
// frames asked for off that plan (just past a drained stretch, within one, backwards, on past
// the last) right, as a cut after the search asks for them.
TEST(ReadSharing, DecoderDrainedAfterEachStretchASeekFollows) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    struct row {
        std::string file;
        bool one_core;  // where the pictures are not decoded ahead but on request
    };
    const row rows[] = {
        {media_path("scenes_h264.ts"), false},
        {media_path("scenes_h264.m2ts"), false},
        {media_path("scenes_m2.ts"), true},
        {media_path("scenes_paff_b.ts"), false},  // field pairs
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        with_affinity(r.one_core ? std::vector<int>{cpus.back()} : cpus, [&] {
            auto planned = open_source(r.file);
            auto plain = open_source(r.file);
            ASSERT_TRUE(planned && plain);
            const std::vector<frame_run> spans = search_spans(silence_pass(*planned));
            ASSERT_GE(spans.size(), 3u);
            const media_info info = planned->info();  // planned is opened again below
            std::vector<uint8_t> a(static_cast<size_t>(info.width) * info.height * 2), b(a.size());
            auto same = [&](int32_t f) {
                ASSERT_TRUE(planned->picture(f, a.data())) << "frame " << f;
                ASSERT_TRUE(plain->picture(f, b.data())) << "frame " << f;
                ASSERT_EQ(checksum(a.data(), a.size()), checksum(b.data(), b.size()))
                    << "frame " << f;
            };
            for (const frame_run& s : spans)
                for (int32_t f = s.first; f <= s.last; ++f) same(f);
            ASSERT_FALSE(planned->pictures_ahead_active());
            const video_counters& p = planned->video_stats();
            const video_counters& q = plain->video_stats();
            EXPECT_GT(p.drains, 0);
            EXPECT_LT(p.packets_sent, q.packets_sent);
            EXPECT_EQ(p.seeks, q.seeks);

            planned = open_source(r.file);
            plain = open_source(r.file);
            ASSERT_TRUE(planned && plain);
            silence_pass(*planned);
            for (int32_t f = spans[0].first; f <= spans[0].last; ++f) same(f);
            for (int32_t f = spans[0].last + 1; f <= spans[0].last + 3; ++f) same(f);
            for (int32_t f = spans[1].first + 2; f <= spans[1].last; ++f) same(f);
            same(spans[1].first);
            same(spans[0].last);
            const int32_t past = std::min(spans[2].last + 3, info.frame_count - 1);
            for (int32_t f = spans[2].first; f <= past; ++f) same(f);
            // Only the first stretch was drained: the first frame off the plan ended it.
            EXPECT_EQ(planned->video_stats().drains, 1);
        });
    }
}

TEST(ReadSharing, SilencePassFromTheKeptPacketsEqualsTheStreamingPass) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    const std::vector<int> few(cpus.begin(), cpus.begin() + std::min<size_t>(2, cpus.size()));
    // All of the track kept; its first part (on few cores), the workers going on from the file;
    // with a spill, all of it there.
    for (bool spill : {false, true})
    for (bool part : {false, true}) with_affinity(part ? few : cpus, [&] {
        if (spill && !part) return;  // the whole fits: nothing spilled
        SCOPED_TRACE(testing::Message() << "part " << part << ", spill " << spill);
        int32_t kept_files = 0, ahead_files = 0, spilled_files = 0;
        for (const std::string& file : ts_recordings()) {
            SCOPED_TRACE(file);
            const int64_t budget = part ? half_the_track(file) : libav_source::KEEP_AUDIO_BYTES;
            auto ahead = open_source(file, budget, spill);
            auto plain = open_source(file, 0);
            ASSERT_TRUE(ahead && plain);
            const media_info& info = ahead->info();
            if (!info.has_audio) continue;
            kept_files += ahead->audio_kept();
            spilled_files += ahead->audio_spilled();
            std::vector<int16_t> a(1 << 16), b(a.size());
            ahead->audio(0, a.data(), 8192);
            for (int32_t f = 0; f < info.frame_count; ++f) {
                const int32_t n = ahead->audio(f, a.data(), 8192);
                // Every frame asked for twice: never a run in order, so no workers.
                plain->audio(f, b.data(), 8192);
                ASSERT_EQ(plain->audio(f, b.data(), 8192), n) << "frame " << f;
                const auto values = static_cast<std::ptrdiff_t>(n) * info.audio_channels;
                ASSERT_TRUE(std::equal(a.begin(), a.begin() + values, b.begin()))
                    << "frame " << f;
            }
            EXPECT_FALSE(plain->audio_ahead_active());
            ahead_files += ahead->audio_ahead_active();
            // Held up to the first picture, and the workers' last samples with them; the sound
            // is then read from the file.
            std::vector<uint8_t> picture(static_cast<size_t>(info.width) * info.height * 2);
            ASSERT_TRUE(ahead->picture(0, picture.data()));
            EXPECT_FALSE(ahead->audio_kept());
            EXPECT_FALSE(ahead->audio_ahead_active());
            for (const int32_t f : {info.frame_count - 1, info.frame_count / 2}) {
                const int32_t n = ahead->audio(f, a.data(), 8192);
                ASSERT_EQ(plain->audio(f, b.data(), 8192), n) << "frame " << f;
                const auto values = static_cast<std::ptrdiff_t>(n) * info.audio_channels;
                EXPECT_TRUE(std::equal(a.begin(), a.begin() + values, b.begin()))
                    << "frame " << f;
            }
        }
        // Kept whole, or within half the track's cost its first part only (or spilled).
        EXPECT_GE(kept_files, 15);
        EXPECT_GE(ahead_files, 15);
        if (spill) EXPECT_GE(spilled_files, 15);
        else EXPECT_EQ(spilled_files, 0);
    });
    // On many cores only a whole track is kept in memory; with a spill, all of it there.
    if (cpus.size() > 4) {
        const std::string file = media_path("scenes_m2.ts");
        auto whole = open_source(file, libav_source::KEEP_AUDIO_BYTES, false);
        auto part = open_source(file, half_the_track(file), false);
        auto spilled = open_source(file, half_the_track(file));
        ASSERT_TRUE(whole && part && spilled);
        EXPECT_TRUE(whole->audio_kept());
        EXPECT_FALSE(part->audio_kept());
        EXPECT_TRUE(spilled->audio_kept() && spilled->audio_spilled());
    }
    // Not from a container with an index of its own.
    auto mp4 = open_source(media_path("scenes_h264.mp4"));
    ASSERT_TRUE(mp4);
    EXPECT_FALSE(mp4->audio_kept());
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

// A decoder of file's audio track reading the packets kept, or the file.
std::unique_ptr<audio_decoder> track_decoder(const std::string& file, const media_index& index,
                                             std::shared_ptr<const kept_audio> kept) {
    std::string error;
    format_ptr ctx = open_media_streams(file, error, {index.audio_stream}, index.deep_probe);
    if (!ctx) return nullptr;
    codec_ptr dec =
        open_decoder(ctx->streams[index.audio_stream], error, AVRational{1, index.audio_rate});
    if (!dec) return nullptr;
    return std::make_unique<audio_decoder>(std::move(ctx), std::move(dec), index,
                                           index.audio_channels, std::move(kept));
}

// Every frame's samples of both decoders equal, asked for in order and then back and forth;
// false at the first that differs.
bool same_sound(audio_decoder& a, audio_decoder& b, const media_index& index) {
    const int32_t frames = static_cast<int32_t>(index.frames.size());
    std::vector<int32_t> order(static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) order[static_cast<size_t>(f)] = f;
    uint32_t seed = 1;
    for (int32_t k = 0; k < 60; ++k) {
        seed = seed * 1103515245u + 12345u;
        order.push_back(static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(frames)));
    }
    std::vector<int16_t> x(1 << 16), y(x.size());
    for (const int32_t f : order) {
        const int32_t n = a.samples(f, x.data(), 8192);
        EXPECT_EQ(b.samples(f, y.data(), 8192), n) << "frame " << f;
        const auto values = static_cast<std::ptrdiff_t>(n) * index.audio_channels;
        if (!std::equal(x.begin(), x.begin() + values, y.begin())) {
            ADD_FAILURE() << "frame " << f;
            return false;
        }
    }
    return true;
}

TEST(ReadSharing, SoundFromTheKeptOrSpilledPacketsIsTheFilesAtEveryFrame) {
    // Half the track's cost: its first part kept, the file going on after them; or, with a
    // spill, all of it there.
    for (bool spill : {false, true}) {
        SCOPED_TRACE(testing::Message() << "spill " << spill);
        auto keep = [&](const std::string& file, media_index& index) {
            auto kept = std::make_shared<kept_audio>();
            if (spill) kept->spill = audio_spill::create();
            EXPECT_TRUE(index_keeping(file, 1, half_the_track(file), index, *kept));
            return kept;
        };
        int32_t files = 0;
        for (const std::string& file : ts_recordings()) {
            SCOPED_TRACE(file);
            media_index index;
            auto kept = keep(file, index);
            if (kept->empty()) continue;
            ++files;
            ASSERT_EQ(kept->whole, spill);
            ASSERT_EQ(kept->spill != nullptr, spill);
            auto from_kept = track_decoder(file, index, kept);
            auto from_file = track_decoder(file, index, nullptr);
            ASSERT_TRUE(from_kept && from_kept->ok() && from_file && from_file->ok());
            ASSERT_TRUE(same_sound(*from_kept, *from_file, index));
            // The kept packets were read, and the file went on after them without a seek of its
            // own (or was not read at all).
            EXPECT_GT(from_kept->counters().packets_kept, 0);
            EXPECT_EQ(from_kept->counters().seeks, from_file->counters().seeks);
        }
        EXPECT_GE(files, 15);
        // Where the file does not give the packet the pass read after the last kept one, or the
        // spill cannot be read, the sound is read from a seek (on a recording whose sound does
        // not depend on where decoding starts).
        const std::string file = media_path("scenes_m2.ts");
        media_index index;
        auto kept = keep(file, index);
        ASSERT_FALSE(kept->empty());
        if (spill)
            kept->spill = std::make_shared<audio_spill>(open("/dev/null", O_WRONLY | O_CLOEXEC));
        else
            kept->next.pts += 1;
        auto from_kept = track_decoder(file, index, kept);
        auto from_file = track_decoder(file, index, nullptr);
        ASSERT_TRUE(from_kept && from_file);
        EXPECT_TRUE(same_sound(*from_kept, *from_file, index));
        EXPECT_GT(from_kept->counters().seeks, from_file->counters().seeks);
    }
}

}  // namespace
