// The copy cut on sources that are not transport streams: H.264 stored
// length-prefixed (Matroska, MP4), MPEG-2 in Matroska and AVI, AAC carried as
// data bursts in a PCM track, and a subtitle track kept into Matroska; each
// output checked by decoding it with ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "copy_checks.h"
#include "frame_codes.h"
#include "output/h264_byte_stream.h"
#include "pellora_run.h"

namespace {

using copy_checks::HEIGHT;
using copy_checks::WIDTH;
using ranges = std::vector<std::pair<int32_t, int32_t>>;

// Writes keep.avs into dir; returns the kept frames in output order.
std::vector<int32_t> write_script(const std::string& dir, const ranges& kept_ranges) {
    std::ofstream script(dir + "/keep.avs");
    std::vector<int32_t> kept;
    for (auto [first, last] : kept_ranges) {
        script << "Trim(" << first << "," << last << ")\n";
        for (int32_t f = first; f <= last; ++f) kept.push_back(f);
    }
    return kept;
}

std::set<int32_t> frames_between(int32_t first, int32_t last) {
    std::set<int32_t> s;
    for (int32_t f = first; f <= last; ++f) s.insert(f);
    return s;
}

// copy_h264 and copy_m2 pictures: I every 15 frames, P every third, open GOPs.
// [0,40]: 40 is a B whose later anchor (42) is cut off. [61,68]: inside one GOP.
// [75,101]: 100 and 101 are B pictures before the cut-off P 102. [120,150]: I to
// I, nothing re-encoded. [200,239]: from a B; the head runs to the leading B
// pictures (208, 209) of the I at 210.
const ranges RANGES = {{0, 40}, {61, 68}, {75, 101}, {120, 150}, {200, 239}};
std::set<int32_t> reencoded_of_ranges() {
    std::set<int32_t> s = frames_between(61, 68);
    for (int32_t f : {40, 100, 101}) s.insert(f);
    const std::set<int32_t> head = frames_between(200, 209);
    s.insert(head.begin(), head.end());
    return s;
}

std::string ffmpeg_errors(const std::string& path) {
    return command_output("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

std::vector<int32_t> frame_numbers(const std::vector<std::vector<uint8_t>>& pictures) {
    std::vector<int32_t> numbers;
    for (const auto& p : pictures) numbers.push_back(frame_number(p, WIDTH));
    return numbers;
}

TEST(CopySources, LengthPrefixedH264AndMpeg2FromMatroskaMp4AndAvi) {
    // The recordings hold copy_h264.ts's and copy_m2.ts's streams as these
    // containers store them; AVI keeps decode times only.
    for (const std::string recording :
         {"copy_h264.mkv", "copy_h264.mp4", "copy_m2.mkv", "copy_m2.avi"}) {
        SCOPED_TRACE(recording);
        const auto source = decoded_pictures(media_path(recording), WIDTH, HEIGHT);
        ASSERT_EQ(source.size(), 240u);
        const std::string dir = make_work_dir({recording});
        const std::vector<int32_t> kept = write_script(dir, RANGES);
        const double source_offset = copy_checks::tone_offset(media_path(recording));
        for (const std::string name : {"cut.ts", "cut.mkv", "cut.mp4"}) {
            SCOPED_TRACE(name);
            const run_result r =
                run_pellora({"cut", recording, "--trim", "keep.avs", "--copy", "-o", name}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = dir + "/" + name;
            EXPECT_EQ(ffmpeg_errors(out), "");
            EXPECT_EQ(stream_list(out), stream_list(media_path(recording)));
            EXPECT_EQ(picture_properties(out), picture_properties(media_path(recording)));
            const auto pictures = decoded_pictures(out, WIDTH, HEIGHT);
            ASSERT_EQ(frame_numbers(pictures), kept);
            EXPECT_EQ(copy_checks::reencoded_frames(pictures, source, kept),
                      reencoded_of_ranges());
            // Against the source's own sound, as ffmpeg places it beside its pictures.
            const double offset = copy_checks::video_lead(out) + source_offset;
            EXPECT_GE(copy_checks::expect_tone_on_its_frames(decoded_sound(out, 0), kept, offset),
                      6);
            const double length =
                static_cast<double>(kept.size()) * copy_checks::SAMPLES_PER_FRAME;
            EXPECT_NEAR(static_cast<double>(decoded_sound(out, 1).size()), length, 1024);
        }
    }
}

// Output sample of each beep onset, counted from the video's first picture.
std::vector<int64_t> beeps_from_video_start(const std::string& path) {
    const double shift = (start_time(path, "a:0") - start_time(path, "v")) * 48000;
    std::vector<int64_t> onsets = beep_onsets(ffmpeg_audio(path), 2);
    for (int64_t& o : onsets) o += std::lround(shift);
    return onsets;
}

TEST(CopySources, AacBurstsBecomeAnAacTrackInSyncAtEverySeam) {
    // copy_bursts.*: a beep of one frame on frames 15n+7, its AAC carried as bursts;
    // the .mkv has a second PCM track (a 300 Hz tone), kept as it is where the
    // container takes PCM.
    struct burst_case {
        const char* recording;
        const char* video;   // the codec
        bool second_track;   // the plain PCM one
    };
    const burst_case cases[] = {{"copy_bursts.mkv", "h264", true},
                                {"copy_bursts.avi", "mpeg2video", false}};
    for (const burst_case& c : cases) {
        SCOPED_TRACE(c.recording);
        const std::string source = media_path(c.recording);
        const auto source_pictures = decoded_pictures(source, WIDTH, HEIGHT);
        ASSERT_EQ(source_pictures.size(), 240u);
        const std::string dir = make_work_dir({c.recording});
        // The source's own offset: where the bursts' AAC puts each beep after its frame
        // (the encoder's priming and the bursts laid from sample 0 on).
        std::ofstream(dir + "/carried.aac", std::ios::binary) << adts_from_bursts(source);
        const std::vector<int64_t> carried = beep_onsets(ffmpeg_audio(dir + "/carried.aac"), 2);
        ASSERT_EQ(carried.size(), 16u);
        const int64_t offset = carried[0] - frame_sample(7) -
                               static_cast<int64_t>(std::lround(copy_checks::video_lead(source)));
        for (size_t i = 0; i < carried.size(); ++i)
            ASSERT_NEAR(carried[i] - frame_sample(15 * static_cast<int64_t>(i) + 7) - carried[0] +
                            frame_sample(7),
                        0, 2);

        const std::vector<int32_t> kept = write_script(dir, RANGES);
        std::vector<size_t> range_of(kept.size());
        for (size_t o = 1; o < kept.size(); ++o)
            range_of[o] = range_of[o - 1] + (kept[o] != kept[o - 1] + 1);
        struct output {
            const char* name;
            const char* muxer;  // as the left-out line names it
            bool takes_pcm;
        };
        for (const output& o :
             {output{"cut.ts", "mpegts", false}, output{"cut.mkv", "matroska", true},
              output{"cut.mp4", "mp4", false}}) {
            SCOPED_TRACE(o.name);
            const run_result r = run_pellora(
                {"cut", c.recording, "--trim", "keep.avs", "--copy", "-o", o.name}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            std::string said =
                "pellora: audio stream #1 carries AAC in bursts: written as that AAC "
                "(48000 Hz, 2 channels)\n";
            if (c.second_track && !o.takes_pcm)
                said += std::string("pellora: ") + o.muxer +
                        " takes no stream #2 (audio pcm_s16le): left out\n";
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            const std::string out = dir + "/" + o.name;
            EXPECT_EQ(ffmpeg_errors(out), "");
            std::string streams = std::string("0,") + c.video + ",video" +
                                  (std::string(c.video) == "h264" ? ",tt\n" : ",tt,\n") +
                                  "1,aac,audio\n";
            if (c.second_track && o.takes_pcm) streams += "2,pcm_s16le,audio\n";
            EXPECT_EQ(stream_list(out), streams);
            const auto pictures = decoded_pictures(out, WIDTH, HEIGHT);
            ASSERT_EQ(frame_numbers(pictures), kept);
            EXPECT_EQ(copy_checks::reencoded_frames(pictures, source_pictures, kept),
                      reencoded_of_ranges());

            // Every kept beep is heard, none lost or doubled at a seam. The AAC frames are
            // whole: each range's sound lies within half a frame (512 samples) of its place,
            // as the coded sound of any copy cut does, and the same for all its beeps (within
            // a millisecond); no offset adds up from range to range.
            std::vector<size_t> beep_at;  // output frames
            for (size_t f = 0; f < kept.size(); ++f)
                if (kept[f] % 15 == 7) beep_at.push_back(f);
            const std::vector<int64_t> heard = beeps_from_video_start(out);
            ASSERT_EQ(heard.size(), beep_at.size());
            std::map<size_t, int64_t> range_offset;
            for (size_t i = 0; i < heard.size(); ++i) {
                const int64_t off =
                    heard[i] - frame_sample(static_cast<int64_t>(beep_at[i])) - offset;
                EXPECT_LE(std::abs(off), 512 + 48) << "beep of source frame " << kept[beep_at[i]];
                auto [it, first] = range_offset.emplace(range_of[beep_at[i]], off);
                if (!first) {
                    EXPECT_NEAR(off, it->second, 48) << "beep of source frame " << kept[beep_at[i]];
                }
            }
            // The burst data taken as sound would be loud throughout: only the beeps are.
            const std::vector<int16_t> sound = decoded_sound(out, 0);
            int64_t loud = 0;
            for (int16_t v : sound) loud += std::abs(v) > 8000;
            EXPECT_LT(loud, static_cast<int64_t>(beep_at.size()) * 1700);
        }
    }
}

// The cues of a file's first subtitle stream: start and end in seconds from its video's first
// picture, and text.
std::vector<std::string> cues(const std::string& path) {
    const double video = start_time(path, "v");
    std::istringstream lines(command_output(
        "ffprobe -v error -select_streams s -show_entries packet=pts_time,duration_time "
        "-of csv=p=0 '" + path + "'"));
    // The cues' text lines, as ffmpeg writes them out as SubRip.
    std::istringstream text_lines(command_output(
        "ffmpeg -nostdin -v error -i '" + path +
        "' -map 0:s -f srt - | tr -d '\\r' | grep -v -e '^[0-9]*$' -e ' --> '"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const double start = std::stod(line), length = std::stod(line.substr(line.find(',') + 1));
        std::string text;
        std::getline(text_lines, text);
        char said[96];
        snprintf(said, sizeof said, "%.3f-%.3f %s", start - video, start - video + length,
                 text.c_str());
        found.push_back(said);
    }
    return found;
}

TEST(CopySources, SubtitleCuesKeptIntoMatroskaMoveWithTheirFrames) {
    // copy_subtitles.mkv: cues at 0.5-0.9 ONE, 1.5-2.2 TWO, 2.5-2.9 THREE, 3.0-3.6 FOUR and
    // 4.0-4.5 FIVE on the muxer's clock, whose video starts 21 ms in. Kept: frames 0-50
    // (0-1.702 s from the first picture) and 100-180 (3.337-6.006 s, on the output from
    // 1.702 s). A cue that overlaps a kept range keeps the part inside it: TWO runs past the
    // first range and ends with it; THREE lies in the cut-out part and is gone; FOUR began
    // before the second range and shows from its first frame.
    const std::string source = media_path("copy_subtitles.mkv");
    ASSERT_EQ(cues(source), (std::vector<std::string>{"0.479-0.879 ONE", "1.479-2.179 TWO",
                                                      "2.479-2.879 THREE", "2.979-3.579 FOUR",
                                                      "3.979-4.479 FIVE"}));
    const std::string dir = make_work_dir({"copy_subtitles.mkv"});
    const std::vector<int32_t> kept = write_script(dir, {{0, 50}, {100, 180}});
    const run_result r = run_pellora(
        {"cut", "copy_subtitles.mkv", "--trim", "keep.avs", "--copy", "-o", "cut.mkv"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/cut.mkv";
    EXPECT_EQ(ffmpeg_errors(out), "");
    EXPECT_EQ(stream_list(out), stream_list(source));
    EXPECT_EQ(frame_numbers(decoded_pictures(out, WIDTH, HEIGHT)), kept);
    EXPECT_EQ(cues(out), (std::vector<std::string>{"0.479-0.879 ONE", "1.479-1.702 TWO",
                                                   "1.702-1.944 FOUR", "2.344-2.844 FIVE"}));
}

TEST(H264ByteStream, LengthPrefixedUnitsGetStartCodes) {
    // avcC: version 1, profile/compatibility/level, length size (low bits + 1), one SPS, one PPS.
    auto record = [](uint8_t length_size) {
        const auto size_byte = static_cast<uint8_t>(0xFC | (length_size - 1));
        return std::vector<uint8_t>{1, 0x64, 0, 0x1E, size_byte,        // header
                                    0xE1, 0, 3, 0x67, 0x64, 0x1E,       // one SPS
                                    1, 0, 2, 0x68, 0xEE};               // one PPS
    };
    const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x67, 0x64, 0x1E, 0, 0, 0, 1, 0x68, 0xEE};
    struct unit_case {
        const char* name;
        uint8_t length_size;
        std::vector<uint8_t> packet, want;
    };
    const unit_case cases[] = {
        {"two units, 4-byte lengths", 4, {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06},
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06}},
        {"2-byte lengths", 2, {0, 3, 0x41, 1, 2, 0, 1, 0x09},
         {0, 0, 0, 1, 0x41, 1, 2, 0, 0, 0, 1, 0x09}},
        // A length running past the packet ends the unit with the packet.
        {"cut short", 4, {0, 0, 0, 9, 0x41, 1}, {0, 0, 0, 1, 0x41, 1}},
    };
    for (const unit_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> avcc = record(c.length_size);
        h264_byte_stream form;
        ASSERT_TRUE(form.open(avcc.data(), avcc.size()));
        EXPECT_TRUE(form.active());
        EXPECT_EQ(form.parameter_sets(), sets);
        packet_ptr pkt(av_packet_alloc());
        ASSERT_EQ(av_new_packet(pkt.get(), static_cast<int>(c.packet.size())), 0);
        std::copy(c.packet.begin(), c.packet.end(), pkt->data);
        pkt->pts = 42;
        ASSERT_TRUE(form.convert(pkt.get()));
        EXPECT_EQ(std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), c.want);
        EXPECT_EQ(pkt->pts, 42);
    }
    // A record whose PPS runs past its end, and byte-stream extradata, open nothing.
    std::vector<uint8_t> damaged = record(4);
    damaged.pop_back();
    const std::vector<uint8_t> annex_b = {0, 0, 0, 1, 0x67, 0x64};
    for (const auto& extradata : {damaged, annex_b}) {
        h264_byte_stream form;
        EXPECT_FALSE(form.open(extradata.data(), extradata.size()));
        EXPECT_FALSE(form.active());
    }
}

}  // namespace
