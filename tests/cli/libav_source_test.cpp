// The libav media source over generated recordings: what the host's file information is made
// of, frame-accurate pictures along any access path, and each frame's audio on the frame
// timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "cli_media.h"
#include "cpu_affinity.h"
#include "libav_source.h"
#include "seek_order.h"

namespace {

std::unique_ptr<libav_source> open_source(const std::string& name) {
    std::string error;
    auto source = libav_source::open(media_path(name), error);
    EXPECT_TRUE(source) << error;
    return source;
}

std::vector<uint32_t> picture_checksums(libav_source& source, const std::vector<int32_t>& frames) {
    const media_info& info = source.info();
    std::vector<uint8_t> picture(static_cast<size_t>(info.width) * info.height * 2);
    std::vector<uint32_t> sums;
    for (int32_t f : frames) {
        EXPECT_TRUE(source.picture(f, picture.data())) << "frame " << f;
        sums.push_back(checksum(picture.data(), picture.size()));
    }
    return sums;
}

std::vector<int32_t> all_frames(const libav_source& source) {
    std::vector<int32_t> frames(static_cast<size_t>(source.info().frame_count));
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int32_t>(i);
    return frames;
}

int64_t timeline_sample(int64_t frame) {
    return frame * 48000 * 1001 / 30000;
}

TEST(LibavSource, FileInformationFromTheStreams) {
    struct info_case {
        const char* file;
        int32_t width, height, frames;
    };
    const info_case cases[] = {
        {"seek_m2.ts", 320, 240, 360},    {"seek_h264.ts", 320, 240, 360},
        {"seek_h264.mp4", 320, 240, 360}, {"scenes_h264.ts", 1280, 720, 720},
        {"scenes_m2.ts", 1280, 720, 720}, {"scenes_h264.mp4", 1280, 720, 720},
    };
    for (const info_case& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = open_source(c.file);
        ASSERT_TRUE(source);
        const media_info& info = source->info();
        EXPECT_EQ(info.path, media_path(c.file));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.video_rate, 30000);
        EXPECT_EQ(info.video_scale, 1001);
        EXPECT_EQ(info.frame_count, c.frames);
        EXPECT_TRUE(info.has_audio);
        EXPECT_EQ(info.audio_channels, 2);
        EXPECT_EQ(info.audio_rate, 48000);
        EXPECT_TRUE(source->is_keyframe(0));
    }
}

TEST(LibavSource, KeyframesAreThoseFfmpegReports) {
    for (const char* file : {"seek_m2.ts", "seek_h264.ts", "seek_h264.mp4", "copy_paff.ts",
                             "copy_paff_b.ts", "copy_paff_mixed.ts"}) {
        SCOPED_TRACE(file);
        auto source = open_source(file);
        ASSERT_TRUE(source);
        std::string command =
            "ffprobe -v error -select_streams v -show_entries frame=key_frame "
            "-of default=nw=1:nk=1 '" +
            media_path(file) + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::vector<bool> keys;
        int key = 0;
        while (fscanf(pipe, "%d", &key) == 1) keys.push_back(key != 0);
        pclose(pipe);
        ASSERT_EQ(static_cast<int32_t>(keys.size()), source->info().frame_count);
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(source->is_keyframe(static_cast<int32_t>(i)), keys[i]) << "frame " << i;
    }
}

class PictureAccess : public testing::TestWithParam<const char*> {};

TEST_P(PictureAccess, ForwardPicturesAreFfmpegsFramesDecodedOnce) {
    auto source = open_source(GetParam());
    ASSERT_TRUE(source);
    const media_info& info = source->info();
    auto reference = ffmpeg_luma(media_path(GetParam()), info.width, info.height);
    ASSERT_EQ(static_cast<int32_t>(reference.size()), info.frame_count);
    std::vector<uint8_t> picture(static_cast<size_t>(info.width) * info.height * 2);
    for (int32_t f = 0; f < info.frame_count; ++f) {
        ASSERT_TRUE(source->picture(f, picture.data()));
        size_t differing = 0;
        for (size_t k = 0; k < reference[f].size(); ++k)
            differing += picture[2 * k] != reference[f][k];
        EXPECT_EQ(differing, 0u) << "luma of frame " << f;
    }
    // One pass: one seek to the start, every frame decoded and converted once.
    EXPECT_EQ(source->video_stats().seeks, 1);
    EXPECT_EQ(source->video_stats().frames_decoded, info.frame_count);
    EXPECT_EQ(source->video_stats().frames_converted, info.frame_count);
}

TEST_P(PictureAccess, SeekedPicturesEqualForwardOnes) {
    auto forward = open_source(GetParam());
    ASSERT_TRUE(forward);
    std::vector<uint32_t> expected = picture_checksums(*forward, all_frames(*forward));
    auto seeking = open_source(GetParam());
    std::vector<int32_t> order = scattered_frames(*seeking, 37, 7, 60);
    std::vector<uint32_t> got = picture_checksums(*seeking, order);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(got[i], expected[order[i]]) << "frame " << order[i] << " (request " << i << ")";
    EXPECT_EQ(seeking->video_stats().frames_converted, static_cast<int64_t>(order.size()));
}

INSTANTIATE_TEST_SUITE_P(GeneratedFiles, PictureAccess,
                         // copy_paff.ts: H.264 field pictures, a packet per field;
                         // copy_paff_b.ts: with B field pairs between; copy_paff_mixed.ts:
                         // frame pictures among the field pairs
                         testing::Values("seek_m2.ts", "seek_h264.ts", "seek_h264.mp4",
                                         "seek_midgop.ts", "copy_paff.ts", "copy_paff_b.ts",
                                         "copy_paff_mixed.ts"),
                         [](const auto& p) {
                             std::string name = p.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(LibavSource, SeeksOnlyBackwardsOrFurtherThanAGop) {
    auto source = open_source("seek_h264.ts");  // keyframes every 30 frames
    ASSERT_TRUE(source);
    std::vector<uint8_t> picture(320 * 240 * 2);
    struct step {
        int32_t frame;
        int64_t seeks_after;
    };
    const step steps[] = {
        {0, 1},   {5, 1},   {29, 1}, {31, 1},  // within reach: decoded forward
        {60, 1},                               // 29 ahead, a keyframe between: still forward
        {200, 2},                              // far ahead: seek to the keyframe 180
        {201, 2}, {190, 3},                    // backwards
        {190, 3},                              // the same frame again: nothing decoded
        {205, 3},
    };
    for (const step& s : steps) {
        ASSERT_TRUE(source->picture(s.frame, picture.data()));
        EXPECT_EQ(source->video_stats().seeks, s.seeks_after) << "after frame " << s.frame;
    }
    // Frames nobody asked for are never converted.
    EXPECT_EQ(source->video_stats().frames_converted, static_cast<int64_t>(std::size(steps)));
}

TEST(LibavSource, RecordingCutInsideAGopStartsAtItsFirstKeyframe) {
    auto whole = open_source("seek_m2.ts");
    auto cut = open_source("seek_midgop.ts");
    ASSERT_TRUE(whole && cut);
    std::vector<uint32_t> whole_sums = picture_checksums(*whole, all_frames(*whole));
    std::vector<uint32_t> cut_sums = picture_checksums(*cut, all_frames(*cut));
    auto at = std::find(whole_sums.begin(), whole_sums.end(), cut_sums[0]);
    ASSERT_NE(at, whole_sums.end()) << "the first frame of the cut file is a frame of the whole";
    const int32_t offset = static_cast<int32_t>(at - whole_sums.begin());
    EXPECT_GT(offset, 0);
    EXPECT_TRUE(whole->is_keyframe(offset));
    ASSERT_EQ(cut->info().frame_count, whole->info().frame_count - offset);
    for (int32_t f = 0; f < cut->info().frame_count; ++f)
        EXPECT_EQ(cut_sums[f], whole_sums[f + offset]) << "frame " << f;
}

struct audio_scan {
    std::vector<int32_t> counts;
    std::vector<uint32_t> sums;
    int64_t first_loud = -1, last_loud = -1;  // timeline samples
};

audio_scan scan_audio(libav_source& source, const std::vector<int32_t>& frames) {
    audio_scan scan;
    std::vector<int16_t> buffer(4 * 48000);
    const int channels = source.info().audio_channels;
    for (int32_t f : frames) {
        int32_t n = source.audio(f, buffer.data(), 48000);
        scan.counts.push_back(n);
        scan.sums.push_back(checksum(buffer.data(), static_cast<size_t>(n) * channels * 2));
        for (int32_t k = 0; k < n; ++k) {
            if (std::abs(buffer[static_cast<size_t>(k) * channels]) <= 8000) continue;
            int64_t at = timeline_sample(f) + k;
            if (scan.first_loud < 0) scan.first_loud = at;
            scan.last_loud = at;
        }
    }
    return scan;
}

TEST(LibavSource, FrameAudioFollowsTheFrameTimelineInSync) {
    // The tone runs from frame 120 to frame 150 of the source (frame 90 to 120 in the file
    // cut 30 frames in).
    struct sync_case {
        const char* file;
        int32_t tone_first, tone_end;
    };
    const sync_case cases[] = {
        {"seek_m2.ts", 120, 150},
        {"seek_h264.ts", 120, 150},
        {"seek_h264.mp4", 120, 150},
        {"seek_midgop.ts", 90, 120},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = open_source(c.file);
        ASSERT_TRUE(source);
        const int32_t n = source->info().frame_count;
        audio_scan scan = scan_audio(*source, all_frames(*source));
        int64_t total = 0;
        for (int32_t f = 0; f < n; ++f) {
            const int32_t span = static_cast<int32_t>(timeline_sample(f + 1) - timeline_sample(f));
            ASSERT_EQ(source->audio_samples(f), span) << "frame " << f;
            ASSERT_EQ(scan.counts[f], span) << "frame " << f;
            total += scan.counts[f];
        }
        EXPECT_EQ(total, timeline_sample(n));  // no drift over the file
        // Within a millisecond of where the pictures say.
        EXPECT_NEAR(scan.first_loud, timeline_sample(c.tone_first), 48);
        EXPECT_NEAR(scan.last_loud, timeline_sample(c.tone_end), 48);
    }
}

TEST(LibavSource, AudioFollowsThePicturesAcrossATimestampGap) {
    // seek_gap.ts lost half a second of both streams before the tone (which starts with
    // source frame 120): after the gap, each frame still carries the sound of its picture.
    auto whole = open_source("seek_m2.ts");
    auto gap = open_source("seek_gap.ts");
    ASSERT_TRUE(whole && gap);
    const uint32_t tone_picture = picture_checksums(*whole, {120})[0];
    std::vector<uint32_t> sums = picture_checksums(*gap, all_frames(*gap));
    auto at = std::find(sums.begin(), sums.end(), tone_picture);
    ASSERT_NE(at, sums.end());
    const int32_t j = static_cast<int32_t>(at - sums.begin());
    EXPECT_LT(j, 110) << "frames were lost in the gap";
    std::vector<int16_t> buffer(2 * 4000);
    auto first_loud = [&](int32_t f) {
        int32_t n = gap->audio(f, buffer.data(), 4000);
        for (int32_t k = 0; k < n; ++k)
            if (std::abs(buffer[2 * static_cast<size_t>(k)]) > 8000) return k;
        return -1;
    };
    EXPECT_EQ(first_loud(j - 2), -1);
    EXPECT_EQ(first_loud(j - 1), -1);
    EXPECT_GE(first_loud(j), 0);
    EXPECT_LT(first_loud(j), 48) << "the tone starts with frame " << j << "'s picture";
    EXPECT_GE(first_loud(j + 1), 0);
}

TEST(LibavSource, SeekedAudioEqualsForwardAudio) {
    for (const char* file : {"seek_m2.ts", "seek_h264.mp4", "scenes_h264.mp4", "seek_gap.ts"}) {
        SCOPED_TRACE(file);
        auto forward = open_source(file);
        auto seeking = open_source(file);
        ASSERT_TRUE(forward && seeking);
        audio_scan expected = scan_audio(*forward, all_frames(*forward));
        std::vector<int32_t> order = scattered_frames(*seeking, 37, 7, 60);
        order.insert(order.begin(), {1, 0, 1});  // the start, reached from behind
        audio_scan got = scan_audio(*seeking, order);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(got.sums[i], expected.sums[order[i]]) << "frame " << order[i];
    }
}

TEST(LibavSource, AudioDecodedAheadInOrderEqualsTheStreamingPass) {
    // A long run in order (a silence pass) has workers decode the chunks ahead; a request out
    // of order ends them and the streaming pass answers again. Fewer cores make fewer workers
    // with longer chunks: one chunk on one core, several on all.
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    std::vector<std::vector<int>> confinements{cpus, {cpus.back()}};
    if (cpus.size() >= 2) confinements.push_back({cpus[0], cpus[1]});
    for (const std::vector<int>& confined : confinements) {
        for (const char* file : {"scenes_h264.mp4", "seek_gap.ts", "scenes_m2.ts"}) {
            SCOPED_TRACE(std::string(file) + " on " + std::to_string(confined.size()) + " cores");
            with_affinity(confined, [&] {
                auto ahead = open_source(file);
                auto plain = open_source(file);
                ASSERT_TRUE(ahead && plain);
                std::vector<int32_t> order = all_frames(*ahead);
                audio_scan got = scan_audio(*ahead, {order.begin(), order.begin() + 100});
                EXPECT_TRUE(ahead->audio_ahead_active());
                audio_scan rest = scan_audio(*ahead, {order.begin() + 100, order.end()});
                got.sums.insert(got.sums.end(), rest.sums.begin(), rest.sums.end());
                // Every frame asked twice: never a run in order, so no workers.
                std::vector<int32_t> twice;
                for (int32_t f : order) twice.insert(twice.end(), {f, f});
                audio_scan expected = scan_audio(*plain, twice);
                EXPECT_FALSE(plain->audio_ahead_active());
                ASSERT_EQ(got.sums.size() * 2, expected.sums.size());
                for (size_t i = 0; i < got.sums.size(); ++i)
                    EXPECT_EQ(got.sums[i], expected.sums[2 * i]) << "frame " << order[i];
                audio_scan back = scan_audio(*ahead, {5, 6, 300});
                EXPECT_FALSE(ahead->audio_ahead_active());
                EXPECT_EQ(back.sums, (std::vector<uint32_t>{expected.sums[10], expected.sums[12],
                                                             expected.sums[600]}));
            });
        }
    }
}

TEST(LibavSource, PcmTrackArrivesBitExactAlongAnyPath) {
    // Bursts in PCM survive only if every sample arrives unchanged and in place, although the
    // container's packet times are rounded to milliseconds.
    const std::string file = media_path("scenes_bursts.mkv");
    std::string command = "ffmpeg -nostdin -v error -i '" + file + "' -f s16le -c:a pcm_s16le -";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<int16_t> reference;
    int16_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, sizeof(int16_t), std::size(chunk), pipe)) > 0)
        reference.insert(reference.end(), chunk, chunk + got);
    pclose(pipe);
    auto source = open_source("scenes_bursts.mkv");
    ASSERT_TRUE(source);
    const int32_t n = source->info().frame_count;
    ASSERT_GE(static_cast<int64_t>(reference.size()), timeline_sample(n) * 2);
    std::vector<int16_t> buffer(2 * 4000);
    auto matches = [&](int32_t f) {
        int32_t count = source->audio(f, buffer.data(), 4000);
        return std::equal(buffer.begin(), buffer.begin() + 2 * count,
                          reference.begin() + 2 * timeline_sample(f));
    };
    for (int32_t f = 0; f < n; ++f) ASSERT_TRUE(matches(f)) << "frame " << f << " in order";
    for (int32_t f : {400, 17, 0, 719, 718, 350})
        EXPECT_TRUE(matches(f)) << "frame " << f << " by a seek";
}

TEST(LibavSource, UnusableFilesGiveOneReason) {
    const std::string dir = testing::TempDir();
    std::ofstream(dir + "/notes.txt") << "not a video\n";
    struct error_case {
        std::string path;
        std::string reason;
    };
    const error_case cases[] = {
        {media_path("missing.ts"), "No such file or directory"},
        {CLI_MEDIA_DIR, "not a regular file"},
        {dir + "/notes.txt", "notes.txt: "},
        {media_path("audio_only.m4a"), "no video stream"},
    };
    for (const error_case& c : cases) {
        std::string error;
        EXPECT_FALSE(libav_source::open(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.rfind(c.path, 0), 0u) << "the reason names the file: " << error;
    }
}

}  // namespace
