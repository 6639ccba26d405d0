// The media source on recordings with broken clocks and damage (clock_media.sh): the frames
// are those ffmpeg decodes, in its order, along any access path; each frame's sound is its
// picture's; repeated fields give the frames a display shows; the audio track is the
// programme's main one unless another is asked for; 192-byte packets read as 188-byte ones;
// pictures that cannot be decoded show a neighbour's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include "cli_media.h"
#include "frame_codes.h"
#include "libav_source.h"
#include "seek_order.h"

namespace {

std::unique_ptr<libav_source> open_clock(const std::string& name, int32_t track = -1) {
    std::string error;
    auto source = libav_source::open(clock_media(name), error, {}, track);
    EXPECT_TRUE(source) << error;
    return source;
}

std::vector<int32_t> range(int32_t from, int32_t to, std::vector<int32_t> without = {}) {
    std::vector<int32_t> v;
    for (int32_t i = from; i < to; ++i)
        if (std::find(without.begin(), without.end(), i) == without.end()) v.push_back(i);
    return v;
}

std::vector<int32_t> our_codes(libav_source& source) {
    const media_info& info = source.info();
    std::vector<uint8_t> picture(static_cast<size_t>(info.width) * info.height * 2);
    std::vector<int32_t> codes;
    for (int32_t f = 0; f < info.frame_count; ++f) {
        EXPECT_TRUE(source.picture(f, picture.data())) << "frame " << f;
        codes.push_back(code_of_yuy2(picture.data(), info.width));
    }
    return codes;
}

// Every frame's audio in frame order, laid end to end.
std::vector<int16_t> our_audio(libav_source& source) {
    const media_info& info = source.info();
    std::vector<int16_t> all, buffer(static_cast<size_t>(info.audio_channels) * 4000);
    for (int32_t f = 0; f < info.frame_count; ++f) {
        const int32_t n = source.audio(f, buffer.data(), 4000);
        all.insert(all.end(), buffer.begin(), buffer.begin() + n * info.audio_channels);
    }
    return all;
}

// Beeps start within a millisecond after the first sample of their frames (the generator puts
// them on frame starts; the encoder adds a few samples).
void expect_beeps_on(const std::vector<int64_t>& onsets, const std::vector<int32_t>& frames) {
    ASSERT_EQ(onsets.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(onsets[i], frame_sample(frames[i])) << "beep of frame " << frames[i];
        EXPECT_LE(onsets[i], frame_sample(frames[i]) + 48) << "beep of frame " << frames[i];
    }
}

struct recording {
    const char* file;
    std::vector<int32_t> codes;  // the pictures' numbers, frame by frame
    std::vector<int32_t> beeps;  // frames whose sound starts with a beep
    int32_t segments;            // stretches of the clock
    int32_t damaged = 0;         // frames whose picture damage leaves unreadable, at most
};

const recording recordings[] = {
    {"clean.ts", range(0, 120), {0, 60}, 1},
    {"back.ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"back_h264.ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"forward.ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"far.ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"duplicate.ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"wrap.ts", range(0, 180), {0, 60, 120}, 1},
    {"no_pts.ts", range(0, 120), {0, 60}, 1},
    {"flip_pts.ts", range(0, 120), {0, 60}, 1},
    // The lost PES held picture 49: the sound of picture 60 comes with frame 59.
    {"lost_pes.ts", range(0, 120, {49}), {0, 59}, 1},
    {"garbled.ts", range(0, 120), {0, 60}, 1, 2},
    // PES of several pictures: those after the first in each come without timestamps.
    {"merged_pes.ts", range(0, 120), {0, 60}, 1},
    // Decoding starts at the first keyframe after the cut: picture 15.
    {"head_cut.ts", range(15, 120), {45}, 1},
    {"tail_cut.ts", range(0, 94), {0, 60}, 1},
    {"late_audio.ts", range(0, 210), {150}, 1},
    {"two_audio.ts", range(0, 120), {30, 90}, 1},
    // Stereo, 5.1, stereo spliced: each part's sound keeps its own place where the one before
    // overlaps it.
    {"layout.ts", range(0, 360), {0, 60, 120, 180, 240, 300}, 2},
    // 192-byte packets: read as the same recordings in 188-byte form.
    {"clean.m2ts", range(0, 120), {0, 60}, 1},
    {"late_audio.m2ts", range(0, 210), {150}, 1},
    {"back_h264.m2ts", range(0, 240), {0, 60, 120, 180}, 2},
    {"arrival.m2ts", range(15, 120), {45}, 1},
    // Audio and tables among the video packet by packet, as broadcast multiplexers send them.
    {"interleaved.ts", range(0, 120), {0, 60}, 1},
    {"interleaved.m2ts", range(0, 120), {0, 60}, 1},
    // H.264 of several slices a picture; three pictures in one PES.
    {"slices_h264.ts", range(0, 120), {0, 60}, 1},
    {"merged_h264.ts", range(0, 120), {0, 60}, 1},
};

void PrintTo(const recording& r, std::ostream* os) { *os << r.file; }

class ClockRecording : public testing::TestWithParam<recording> {};

TEST_P(ClockRecording, FramesAreFfmpegsInItsOrder) {
    const recording& r = GetParam();
    const std::vector<int32_t> reference = ffmpeg_codes(clock_media(r.file));
    // The recording is what it claims to be, as ffmpeg sees it.
    ASSERT_EQ(reference.size(), r.codes.size());
    int32_t unreadable = 0;
    for (size_t f = 0; f < reference.size(); ++f) unreadable += reference[f] != r.codes[f];
    ASSERT_LE(unreadable, r.damaged);

    auto source = open_clock(r.file);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->index().segments, r.segments);
    const std::vector<int32_t> codes = our_codes(*source);
    ASSERT_EQ(codes.size(), reference.size());
    for (size_t f = 0; f < codes.size(); ++f) {
        if (reference[f] != r.codes[f]) continue;  // damaged beyond reading
        EXPECT_EQ(codes[f], r.codes[f]) << "frame " << f;
    }
}

TEST_P(ClockRecording, EachFrameCarriesItsPicturesSound) {
    const recording& r = GetParam();
    auto source = open_clock(r.file);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->info().has_audio);
    const std::vector<int16_t> audio = our_audio(*source);
    EXPECT_EQ(static_cast<int64_t>(audio.size()), 2 * frame_sample(source->info().frame_count))
        << "every frame has its span of samples, without padding over gaps";
    expect_beeps_on(beep_onsets(audio, 2), r.beeps);
}

INSTANTIATE_TEST_SUITE_P(Generated, ClockRecording, testing::ValuesIn(recordings),
                         [](const auto& p) {
                             std::string name = p.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(ClockRecordings, SeekedPicturesAndSoundEqualForwardOnes) {
    for (const char* file : {"back.ts", "back_h264.ts", "far.ts", "duplicate.ts", "wrap.ts",
                             "no_pts.ts", "film.ts", "back_h264.m2ts", "arrival.m2ts"}) {
        SCOPED_TRACE(file);
        auto forward = open_clock(file);
        auto seeking = open_clock(file);
        ASSERT_TRUE(forward && seeking);
        const media_info& info = forward->info();
        const size_t size = static_cast<size_t>(info.width) * info.height * 2;
        std::vector<uint8_t> picture(size);
        std::vector<int16_t> sound(2 * 4000);
        std::vector<uint32_t> pictures, sounds;
        for (int32_t f = 0; f < info.frame_count; ++f) {
            ASSERT_TRUE(forward->picture(f, picture.data()));
            pictures.push_back(checksum(picture.data(), size));
            const int32_t n = forward->audio(f, sound.data(), 4000);
            sounds.push_back(checksum(sound.data(), static_cast<size_t>(n) * 4));
        }
        for (int32_t f : scattered_frames(*seeking, 23, 11, 50)) {
            ASSERT_TRUE(seeking->picture(f, picture.data()));
            EXPECT_EQ(checksum(picture.data(), size), pictures[f]) << "picture of frame " << f;
            const int32_t n = seeking->audio(f, sound.data(), 4000);
            EXPECT_EQ(checksum(sound.data(), static_cast<size_t>(n) * 4), sounds[f])
                << "sound of frame " << f;
        }
    }
}

TEST(ClockRecordings, AJoinOfAnotherSizeWithItsHeadCutGivesEveryFrameAPicture) {
    // size_join.ts: pictures 0-119, then a 640x480 part from its first GOP on without that
    // GOP's sequence header. Those pictures cannot be decoded (libav reports each), and the last
    // picture before them is lost with the change of size; each such frame shows a decoded
    // neighbour, and the frames after show their own pictures (scaled to the first part's size).
    auto forward = open_clock("size_join.ts");
    ASSERT_TRUE(forward);
    const std::vector<int32_t> codes = our_codes(*forward);
    ASSERT_GT(codes.size(), 200u);
    for (int32_t f = 0; f < 118; ++f) ASSERT_EQ(codes[f], f);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // The second part's first whole GOP starts at its picture 135, which the frames before it
    // show too: from 136 on each frame is its own.
    const auto own = std::find(codes.begin(), codes.end(), 136);
    ASSERT_NE(own, codes.end());
    for (auto c = own; c != codes.end(); ++c) EXPECT_EQ(*c, 136 + (c - own));
    EXPECT_EQ(codes.back(), 239);
    // In any order each frame shows a picture of its neighbourhood.
    auto seeking = open_clock("size_join.ts");
    const media_info& info = seeking->info();
    std::vector<uint8_t> picture(static_cast<size_t>(info.width) * info.height * 2);
    for (int32_t f : scattered_frames(*seeking, 7, 3, 80)) {
        ASSERT_TRUE(seeking->picture(f, picture.data())) << "frame " << f;
        const int32_t code = code_of_yuy2(picture.data(), info.width);
        if (codes[f] < 117 || codes[f] > 135) EXPECT_EQ(code, codes[f]) << "frame " << f;
        else EXPECT_TRUE(code >= 117 && code <= 135) << "frame " << f << ": " << code;
    }
}

TEST(ClockRecordings, RepeatedFieldsGiveTheFramesADisplayShows) {
    // 240 film pictures flagged 2:3: fields A A A B B C C C D D make the frames AA AB BC CC DD.
    auto source = open_clock("film.ts");
    ASSERT_TRUE(source);
    const media_info& info = source->info();
    ASSERT_EQ(info.frame_count, 300);
    EXPECT_EQ(info.video_rate, 30000);
    EXPECT_EQ(info.video_scale, 1001);
    EXPECT_EQ(ffmpeg_codes(clock_media("film.ts")).size(), 240u) << "ffmpeg's count: pictures";
    // Pixel for pixel what ffmpeg makes of the fields.
    auto reference = ffmpeg_luma(clock_media("film.ts"), 320, 240, "repeatfields");
    ASSERT_EQ(reference.size(), 300u);
    std::vector<uint8_t> picture(320 * 240 * 2);
    for (int32_t f = 0; f < 300; ++f) {
        ASSERT_TRUE(source->picture(f, picture.data()));
        size_t differing = 0;
        for (size_t k = 0; k < reference[f].size(); ++k) differing += picture[2 * k] != reference[f][k];
        EXPECT_EQ(differing, 0u) << "frame " << f;
        // Top field (even rows) and bottom field (odd rows) come from these pictures.
        static const int top[5] = {0, 0, 1, 2, 3}, bottom[5] = {0, 1, 2, 2, 3};
        const int32_t film = f / 5 * 4;
        EXPECT_EQ(code_of_yuy2(picture.data(), 320, 8, 2), film + top[f % 5]) << "frame " << f;
        EXPECT_EQ(code_of_yuy2(picture.data(), 320, 9, 2), film + bottom[f % 5]) << "frame " << f;
    }
    // The film keeps its duration: the beeps of pictures 0, 48, 96... land on frames 0, 60...
    expect_beeps_on(beep_onsets(our_audio(*source), 2), {0, 60, 120, 180, 240});
}

TEST(ClockRecordings, TheProgrammesFirstTrackUnlessAnotherIsAsked) {
    struct track_case {
        int32_t asked;
        std::vector<int32_t> beeps;
        const char* note;
    };
    const track_case cases[] = {
        {-1, {30, 90}, "audio track 0 of 2: aac, 48000 Hz, stereo, PID 0x101"},
        {0, {30, 90}, "audio track 0 of 2: aac, 48000 Hz, stereo, PID 0x101"},
        {1, {0, 60}, "audio track 1 of 2: aac, 48000 Hz, stereo, PID 0x102"},
    };
    for (const track_case& c : cases) {
        SCOPED_TRACE(c.asked);
        auto source = open_clock("two_audio.ts", c.asked);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->notes(), std::vector<std::string>{c.note});
        expect_beeps_on(beep_onsets(our_audio(*source), 2), c.beeps);
    }
    std::string error;
    EXPECT_FALSE(libav_source::open(clock_media("two_audio.ts"), error, {}, 2));
    EXPECT_NE(error.find("no audio track 2 (the file has 2)"), std::string::npos) << error;
}

TEST(ClockRecordings, LateOrMissingAudioIsFoundOrSaid) {
    auto late = open_clock("late_audio.ts");
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->info().has_audio) << "the track that starts 5 s in";
    EXPECT_TRUE(late->notes().empty());
    auto none = open_clock("no_audio.ts");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->info().has_audio);
    EXPECT_EQ(none->notes(), std::vector<std::string>{"no audio track: the file is read as silent"});
    EXPECT_TRUE(open_clock("clean.ts")->notes().empty()) << "one track: nothing to say";
}

}  // namespace
