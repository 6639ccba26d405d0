// The copy cut on generated recordings, checked by decoding its output with
// ffmpeg: the frames asked for in order, the source's own pictures wherever
// they decode from kept pictures, only the pictures at the cuts re-encoded (and
// close to the source), the streams, their interlacing and the sound in place
// across every seam.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "broadcast_media.h"
#include "cli_media.h"
#include "copy_checks.h"
#include "libav_source.h"
#include "numbered_media.h"
#include "output/copy_writer.h"
#include "pellora_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr double SAMPLES_PER_FRAME = 48000.0 * 1001 / 30000;

// copy_m2.ts and copy_h264.ts: I pictures every 15 frames from 0, P every
// third frame, open GOPs whose two leading B pictures refer back to the GOP
// before; the last frame, 239, is an I in copy_m2.ts and a P in copy_h264.ts.
struct copy_case {
    const char* name;
    const char* recording;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // Trim(first,last)
    std::set<int32_t> reencoded;                      // the frames that cannot be copied
};

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

std::set<int32_t> frames_between(int32_t first, int32_t last) {
    std::set<int32_t> s;
    for (int32_t f = first; f <= last; ++f) s.insert(f);
    return s;
}

std::set<int32_t> joined(std::initializer_list<std::set<int32_t>> parts) {
    std::set<int32_t> s;
    for (const auto& p : parts) s.insert(p.begin(), p.end());
    return s;
}

// Both recordings' cases: the ranges, then what is re-encoded in either.
const std::vector<std::pair<int32_t, int32_t>> EDGES = {{0, 40},    {50, 50},   {61, 68},
                                                        {75, 101}, {120, 150}, {200, 239}};
const std::set<int32_t> EDGES_REENCODED =
    joined({{40}, {50}, frames_between(61, 68), {100, 101}, frames_between(200, 209)});
const std::vector<std::pair<int32_t, int32_t>> ON_P = {
    {33, 57}, {63, 66}, {88, 140}, {165, 171}, {239, 239}};
const std::set<int32_t> ON_P_REENCODED =
    joined({frames_between(33, 44), frames_between(63, 66), {88, 89, 139, 140}});

const copy_case COPY_CASES[] = {
    {"mpeg2_edges_and_one_frame_ranges", "copy_m2.ts",
     // [0,40]: from the first frame (I); 40 is a B whose later anchor (42) is
     // cut off. [50,50]: one B. [61,68]: inside one GOP. [75,101]: from an I
     // whose leading B pictures lie before the range; 100 and 101 are B
     // pictures before the cut-off P 102. [120,150]: I to I, the leading B
     // pictures of 150 refer to kept anchors only. [200,239]: from a B to the
     // last frame; the open GOP at 210 has its leading B pictures 208 and 209
     // re-encoded with the head.
     EDGES, EDGES_REENCODED},
    {"mpeg2_ranges_on_p_pictures_and_leading_b_pictures", "copy_m2.ts",
     // [33,57]: P to P, the head runs to the leading B pictures of 45. [63,66]:
     // P to P inside a GOP. [88,140]: from a leading B of 90 to a B after P
     // 138. [165,171]: I to P, nothing to re-encode. [239,239]: the last frame
     // alone, an I.
     ON_P, ON_P_REENCODED},
    {"h264_edges_and_one_frame_ranges", "copy_h264.ts", EDGES, EDGES_REENCODED},
    // [239,239] is a P here: re-encoded alone.
    {"h264_ranges_on_p_pictures_and_leading_b_pictures", "copy_h264.ts", ON_P,
     joined({ON_P_REENCODED, {239}})},
};

// The H.264 recordings coded otherwise: CAVLC from the first frame on a
// recovery-point I (no head: the copy opens the file) to a leading B picture;
// progressive.
const std::vector<std::pair<int32_t, int32_t>> CAVLC_RANGES = {
    {15, 44}, {88, 140}, {165, 171}, {239, 239}};
const std::set<int32_t> CAVLC_REENCODED = {43, 44, 88, 89, 139, 140, 239};

// 192-byte packets (as ffmpeg writes them, the AAC tracks as private data): the cuts of their
// 188-byte forms.
const copy_case BDAV_CASES[] = {
    {"mpeg2_bdav_edges", "copy_m2.m2ts", EDGES, EDGES_REENCODED},
    {"h264_bdav_ranges_on_p_pictures", "copy_h264.m2ts", ON_P, joined({ON_P_REENCODED, {239}})},
};

const copy_case H264_CODINGS[] = {
    {"h264_cavlc", "copy_h264_cavlc.ts", CAVLC_RANGES, CAVLC_REENCODED},
    {"h264_progressive", "copy_h264_prog.ts", EDGES, EDGES_REENCODED},
};

class CopyCut : public testing::TestWithParam<copy_case> {};

// Every picture (frame or field) of an H.264 stream in decode order, read from
// ffmpeg's trace of its NAL units: the SPS it makes active, whether it is an
// IDR picture, whether a field. SEI units are left out of the trace, whose
// reader takes the SPS of a picture timing message from the picture before
// when an access unit brings another.
struct traced_picture {
    int sps;
    bool idr, field;
};
std::vector<traced_picture> traced_pictures(const std::string& path) {
    const std::string trace = command_output(
        "ffmpeg -nostdin -hide_banner -i '" + path +
        "' -map 0:v -c copy -bsf:v filter_units=remove_types=6,trace_headers -f null - 2>&1");
    static const std::regex FIELD(R"(\] \d+\s+(\w+)\s+[01]+ = (-?\d+))");
    std::map<int, int> sps_of_pps;
    std::vector<traced_picture> pictures;
    int nal = 0, pps = -1, first_mb = -1;
    bool slice_start = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, FIELD)) continue;
        const std::string name = m[1];
        const int value = std::stoi(m[2]);
        const bool slice = nal == 1 || nal == 5;
        if (name == "nal_unit_type") {
            nal = value;
            slice_start = false;
        } else if (nal == 8 && name == "pic_parameter_set_id") {
            pps = value;
        } else if (nal == 8 && name == "seq_parameter_set_id") {
            sps_of_pps[pps] = value;
        } else if (slice && name == "first_mb_in_slice") {
            first_mb = value;
        } else if (slice && name == "pic_parameter_set_id" && first_mb == 0) {
            pictures.push_back({sps_of_pps.count(value) ? sps_of_pps[value] : -1, nal == 5, false});
            slice_start = true;
        } else if (slice && slice_start && name == "field_pic_flag") {
            pictures.back().field = value == 1;
        }
    }
    return pictures;
}

// The pictures at which another SPS than the one before becomes active (the
// first picture among them).
struct sps_activation {
    size_t picture;
    int sps;
    bool idr;
};
std::vector<sps_activation> sps_activations(const std::string& path) {
    std::vector<sps_activation> changes;
    int active = -1;
    const std::vector<traced_picture> pictures = traced_pictures(path);
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].sps != active) changes.push_back({i, pictures[i].sps, pictures[i].idr});
        active = pictures[i].sps;
    }
    return changes;
}

TEST_P(CopyCut, CopiesTheSourcePicturesAndReencodesOnlyAtTheCuts) {
    const copy_case& c = GetParam();
    const std::string recording = c.recording;
    const auto source = decoded_pictures(media_path(recording), WIDTH, HEIGHT);
    ASSERT_EQ(source.size(), 240u);
    for (size_t f = 0; f < source.size(); ++f)
        ASSERT_EQ(frame_number(source[f], WIDTH), static_cast<int32_t>(f));

    const std::string dir = make_work_dir({recording});
    std::ofstream script(dir + "/keep.avs");
    std::vector<int32_t> kept;
    for (auto [first, last] : c.ranges) {
        script << "Trim(" << first << "," << last << ")\n";
        for (int32_t f = first; f <= last; ++f) kept.push_back(f);
    }
    script.close();
    // .m2ts: BDAV, with the muxer's own PIDs (its PMT on the source's video PID).
    for (const std::string name : {"cut.ts", "cut.mkv", "cut.mp4", "cut.m2ts"}) {
        SCOPED_TRACE(name);
        run_result r =
            run_pellora({"cut", recording, "--trim", "keep.avs", "--copy", "-o", name}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/" + name;

        EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(stream_list(out), stream_list(media_path(recording)));
        // Every picture, copied or re-encoded, interlaced top field first with the
        // source's sample aspect ratio and colour.
        EXPECT_EQ(picture_properties(out), picture_properties(media_path(recording)));

        const auto pictures = decoded_pictures(out, WIDTH, HEIGHT);
        std::vector<int32_t> numbers;
        for (const auto& p : pictures) numbers.push_back(frame_number(p, WIDTH));
        ASSERT_EQ(numbers, kept);
        EXPECT_EQ(copy_checks::reencoded_frames(pictures, source, kept), c.reencoded);

        if (std::string(recording).find("h264") != std::string::npos) {
            // The source's parameter sets after re-encoded pictures' (and back)
            // become active only at IDR pictures, as a strict decoder needs.
            const std::vector<sps_activation> changes = sps_activations(out);
            EXPECT_GE(changes.size(), 3u);
            for (const sps_activation& a : changes)
                EXPECT_TRUE(a.idr) << "SPS " << a.sps << " active from picture " << a.picture
                                   << " (decode order), not an IDR";
        }

        // The tone stays on its frames after every seam.
        const std::vector<int16_t> tone = decoded_sound(out, 0);
        EXPECT_GE(copy_checks::expect_tone_on_its_frames(tone, kept), 4);
        const double length = static_cast<double>(kept.size()) * SAMPLES_PER_FRAME;
        EXPECT_NEAR(static_cast<double>(tone.size()), length, 1024);
        EXPECT_NEAR(static_cast<double>(decoded_sound(out, 1).size()), length, 1024);
    }
}
INSTANTIATE_TEST_SUITE_P(Ranges, CopyCut, testing::ValuesIn(COPY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(H264Codings, CopyCut, testing::ValuesIn(H264_CODINGS),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Bdav, CopyCut, testing::ValuesIn(BDAV_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// An H.264 recording whose every GOP opens with an IDR picture: the copied
// IDR pictures after a re-encoded head keep their own numbering (frame_num 0),
// so a decoder restarts there and never sees more reference frames than the
// stream allows.
TEST(CopyCutClosedGops, IdrPicturesAfterACutDecodeWithoutAWord) {
    const std::string dir = make_work_dir({"broadcast_short.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(30,400) ++ Trim(1010,1500)\n";
    run_result r = run_pellora(
        {"cut", "broadcast_short.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/cut.ts";
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
    std::vector<int32_t> kept;
    for (int32_t f = 30; f <= 400; ++f) kept.push_back(f);
    for (int32_t f = 1010; f <= 1500; ++f) kept.push_back(f);
    EXPECT_EQ(broadcast::frame_numbers(out), kept);
}

// The most seconds a video packet of path is shown after it is decoded.
double largest_reorder_wait(const std::string& path) {
    std::istringstream rows(command_output("ffprobe -v error -select_streams v -show_entries "
                                           "packet=pts_time,dts_time -of csv=p=0 '" + path + "'"));
    double most = 0;
    for (std::string row; std::getline(rows, row);) {
        double pts = 0, dts = 0;
        if (sscanf(row.c_str(), "%lf,%lf", &pts, &dts) == 2) most = std::max(most, pts - dts);
    }
    return most;
}

// copy_paff.ts and copy_paff_b.ts: field pictures (PAFF), 320x256, the frame number in 16
// blocks of 16x16 along the top.
int32_t paff_frame_number(const std::vector<uint8_t>& picture) {
    int32_t n = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (picture[static_cast<size_t>(8 * 320 + bit * 16 + 8)] > 128) n |= 1 << bit;
    return n;
}

// The recordings coded as field pictures and their cuts.
struct field_case {
    const char* name;
    const char* recording;
    int32_t frames;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // Trim(first,last)
    std::set<int32_t> reencoded;
    size_t sps_changes;  // at least: the re-encoded stretches' SPS and the source's between
    std::set<int32_t> frame_pictures = {};  // frames coded as one picture, not a field pair
};

void PrintTo(const field_case& c, std::ostream* os) { *os << c.name; }

const field_case FIELD_CASES[] = {
    // I frames at 0, 15, ..., 75, P frames between. [0,20]: from the first frame, I to P.
    // [33,50]: from a P, re-encoded up to the I at 45. [60,60]: one I frame after copied ones.
    // [62,62]: one P frame. [75,89]: an I after a re-encoded frame, to the last frame.
    {"p_fields", "copy_paff.ts", 90, {{0, 20}, {33, 50}, {60, 60}, {62, 62}, {75, 89}},
     joined({frames_between(33, 44), {62}}), 4},
    // I frames at 0, 15, ..., 90, P every third frame, two B frames between. [0,20]: 19 and
    // 20 are B frames whose later reference (21) is cut off. [50,50]: one B frame. [61,68]:
    // inside one GOP, from a B. [75,90]: I to the last frame, an I whose leading B frames refer
    // to kept frames only.
    {"b_field_pairs", "copy_paff_b.ts", 91, {{0, 20}, {50, 50}, {61, 68}, {75, 90}},
     joined({{19, 20, 50}, frames_between(61, 68)}), 3},
    // copy_paff.ts's frames with 4n+2 coded as frame pictures (30 an I), its cuts.
    {"frame_pictures_among_fields", "copy_paff_mixed.ts", 90,
     {{0, 20}, {33, 50}, {60, 60}, {62, 62}, {75, 89}}, joined({frames_between(33, 44), {62}}), 4,
     [] {
         std::set<int32_t> s;
         for (int32_t f = 2; f < 90; f += 4) s.insert(f);
         return s;
     }()},
};

class CopyCutFieldPictures : public testing::TestWithParam<field_case> {};

// A recording coded as field pictures: the copy takes each frame's two fields
// as one picture, copies them as they are (the second field of an I frame a P
// field), keeps the field order (also in the stretches it re-encodes, where a
// frame picture among them reads as progressive), and makes the first copied I
// field after a re-encoded stretch an IDR.
TEST_P(CopyCutFieldPictures, CopiesBothFieldsOfEveryFrameInTheirOrder) {
    const field_case& c = GetParam();
    const std::string recording = media_path(c.recording);
    constexpr int W = 320, H = 256;
    // The recording is what it should be: a field picture a field, interlaced frames top field
    // first, numbered.
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + recording + "' -f null - 2>&1"), "");
    const std::vector<traced_picture> coded = traced_pictures(recording);
    const size_t frame_coded = c.frame_pictures.size();
    EXPECT_EQ(coded.size(), 2u * static_cast<size_t>(c.frames) - frame_coded);
    EXPECT_EQ(static_cast<size_t>(std::count_if(coded.begin(), coded.end(),
                                                [](const auto& p) { return !p.field; })),
              frame_coded);
    const std::set<std::string> properties = picture_properties(recording);
    // Frame pictures without timing SEI decode as progressive, their top_field_first unset.
    std::set<std::string> field_orders = {"1,1"};
    if (!c.frame_pictures.empty()) field_orders.insert("0,0");
    EXPECT_EQ(distinct_frame_entries(recording, "interlaced_frame,top_field_first"),
              field_orders);
    const auto source = decoded_pictures(recording, W, H);
    ASSERT_EQ(source.size(), static_cast<size_t>(c.frames));
    for (size_t f = 0; f < source.size(); ++f)
        ASSERT_EQ(paff_frame_number(source[f]), static_cast<int32_t>(f));

    const std::set<int32_t>& want_reencoded = c.reencoded;
    std::set<int32_t> copied;
    const double source_wait = largest_reorder_wait(recording);  // B frames wait for the P after
    const std::string dir = make_work_dir({c.recording});
    std::ofstream script(dir + "/keep.avs");
    std::vector<int32_t> kept;
    for (auto [first, last] : c.ranges) {
        script << "Trim(" << first << "," << last << ")\n";
        for (int32_t f = first; f <= last; ++f) {
            kept.push_back(f);
            if (!want_reencoded.count(f)) copied.insert(f);
        }
    }
    script.close();
    const std::ptrdiff_t copied_field_pairs = std::count_if(
        copied.begin(), copied.end(), [&](int32_t f) { return !c.frame_pictures.count(f); });
    for (const std::string name : {"cut.ts", "cut.mkv", "cut.mp4"}) {
        SCOPED_TRACE(name);
        run_result r =
            run_pellora({"cut", c.recording, "--trim", "keep.avs", "--copy", "-o", name}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/" + name;
        EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(picture_properties(out), properties);
        const auto pictures = decoded_pictures(out, W, H);
        std::vector<int32_t> numbers;
        for (const auto& p : pictures) numbers.push_back(paff_frame_number(p));
        ASSERT_EQ(numbers, kept);
        // Flat blocks re-encode almost losslessly, so the re-encoded frames are
        // told by their coding: frames of the re-encode's own SPS, where the
        // copied ones are the source's field pairs.
        for (size_t o = 0; o < pictures.size(); ++o) {
            const auto& want = source[static_cast<size_t>(kept[o])];
            if (want_reencoded.count(kept[o]))
                EXPECT_GE(luma_psnr(pictures[o], want, W, H), 40.0) << "frame " << kept[o];
            else
                EXPECT_TRUE(pictures[o] == want) << "copied frame " << kept[o] << " differs";
        }
        const std::vector<traced_picture> written = traced_pictures(out);
        const int source_sps = coded.empty() ? -1 : coded[0].sps;
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&](const auto& p) { return p.sps != source_sps && !p.field; }),
                  static_cast<std::ptrdiff_t>(want_reencoded.size()));
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&](const auto& p) { return p.sps == source_sps && p.field; }),
                  2 * copied_field_pairs);
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&](const auto& p) { return p.sps == source_sps && !p.field; }),
                  static_cast<std::ptrdiff_t>(copied.size()) - copied_field_pairs);
        const std::vector<sps_activation> changes = sps_activations(out);
        EXPECT_GE(changes.size(), c.sps_changes);
        for (const sps_activation& a : changes)
            EXPECT_TRUE(a.idr) << "SPS " << a.sps << " active from picture " << a.picture;
        // A field pair counts once in the reordering delay: counted per field, each picture
        // was shown the recording's length after it was decoded.
        EXPECT_LT(largest_reorder_wait(out), source_wait + 2.0 / 30);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, CopyCutFieldPictures, testing::ValuesIn(FIELD_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

constexpr const char* EMPTY_TRACK_COPIED =
    "pellora: audio track 1 (aac, PID 0x102) left out: its parameters are unknown\n"
    "pellora: 1 of 2 audio tracks kept\n";

TEST(CutTracks, TheCutSaysWhichAudioTracksItKept) {
    // Not the track the module hears ("audio track 0 of 2: ..."), which the search still
    // names; a recording with one track says nothing (copy_data.ts, above). A track is kept
    // where its sound is written; one that cannot be decoded is named, and why.
    const std::string dir = make_work_dir({"copy_m2.ts", "copy_m2.m2ts"});
    fs::copy_file(std::string(CLOCK_MEDIA_DIR) + "/empty_track.ts", dir + "/empty_track.ts");
    std::ofstream(dir + "/keep.avs") << "Trim(10,100)\n";
    const struct {
        const char* recording;
        std::vector<std::string> args;
        const char* said;  // before the cut's last line
        const char* tracks;  // audio streams in the output
    } cases[] = {
        {"copy_m2.ts", {"--copy", "-o", "cut.ts"}, "pellora: all 2 audio tracks kept\n", "2\n"},
        {"copy_m2.ts", {"-o", "cut.mkv"}, "pellora: all 2 audio tracks kept\n", "2\n"},
        {"copy_m2.ts", {"--audio", "1", "-o", "cut.mp4"},
         "pellora: all 2 audio tracks kept, track 1 first\n", "2\n"},
        // 192-byte packets, the AAC as private data: both tracks' sound, not data streams.
        {"copy_m2.m2ts", {"-o", "bdav.mp4"}, "pellora: all 2 audio tracks kept\n", "2\n"},
        {"copy_m2.m2ts", {"--copy", "-o", "bdav.ts"}, "pellora: all 2 audio tracks kept\n",
         "2\n"},
        // The programme lists a second track that carries nothing: the copy leaves it out
        // of every container (none takes a track without its rate and channels).
        {"empty_track.ts", {"-o", "empty.mkv"},
         "pellora: 1 of 2 audio tracks kept, track 1 (aac, PID 0x102) left out: it cannot be "
         "decoded\n",
         "1\n"},
        {"empty_track.ts", {"--copy", "-o", "empty.ts"}, EMPTY_TRACK_COPIED, "1\n"},
        {"empty_track.ts", {"--copy", "-o", "empty_copy.mkv"}, EMPTY_TRACK_COPIED, "1\n"},
        {"empty_track.ts", {"--copy", "-o", "empty.mp4"}, EMPTY_TRACK_COPIED, "1\n"},
        {"empty_track.ts", {"--copy", "-o", "empty.m2ts"}, EMPTY_TRACK_COPIED, "1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"cut", c.recording, "--trim", "keep.avs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_pellora(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(messages(before_kept_line(r.err)), c.said);
        const std::string out = dir + "/" + c.args.back();
        EXPECT_EQ(command_output("ffprobe -v error -select_streams a -show_entries "
                                 "stream=index,sample_rate -of csv=p=0 '" + out +
                                 "' | grep . | sort -u | wc -l"),
                  c.tracks);
        EXPECT_EQ(
            command_output("ffmpeg -nostdin -v error -i '" + out + "' -map 0 -f null - 2>&1"), "");
        EXPECT_EQ(command_output("ffprobe -v error -select_streams v -show_entries stream=index "
                                 "-of csv=p=0 '" + out + "' | grep . | sort -u | wc -l"),
                  "1\n");
    }
    const run_result scenes = run_pellora({"scenes", "copy_m2.ts"}, dir);
    EXPECT_NE(scenes.err.find("pellora: audio track 0 of 2: aac, 48000 Hz, stereo, PID 0x101\n"),
              std::string::npos)
        << scenes.err;
}

// Where each packet of the first data stream falls, in frames from the video's start; and
// the stream's bytes in order.
std::vector<double> data_packet_frames(const std::string& path) {
    const double start = std::stod(command_output(
        "ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 '" +
        path + "' | head -1"));
    const std::string times = command_output(
        "ffprobe -v error -select_streams d -show_entries packet=pts_time -of csv=p=0 '" + path +
        "'");
    std::vector<double> frames;
    for (size_t at = 0, end; at < times.size(); at = end + 1) {
        end = times.find('\n', at);
        if (end == std::string::npos) end = times.size();
        const std::string t = times.substr(at, end - at);
        if (t.empty()) continue;
        frames.push_back(t == "N/A" ? -1 : (std::stod(t) - start) * 30000 / 1001);
    }
    return frames;
}

TEST(CopyCutOtherStreams, DataStreamsGoWhereTheContainerTakesThemOnTheirFrames) {
    // copy_data.ts: a data packet in the middle of frames 15, 45, 75 and 105. Kept: 10-20
    // and 60-110, so 15 lands on output frame 5, 75 on 26 and 105 on 56; 45 is cut out.
    const std::string dir = make_work_dir({"copy_data.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,20)\nTrim(60,110)\n";
    const std::string source = media_path("copy_data.ts");
    ASSERT_EQ(data_packet_frames(source).size(), 4u);
    const std::string all_streams = stream_list(source),
                      without_data = "0,mpeg2video,video,tt,\n1,aac,audio\n";
    ASSERT_EQ(all_streams, without_data + "2,bin_data,data\n");
    struct output {
        const char* name;
        bool keeps;
        const char* line;  // said before the kept line
    };
    const output outputs[] = {
        {"cut.ts", true, ""},
        // An MP4 data track takes the packets as they are.
        {"cut.mp4", true, ""},
        {"cut.mkv", false, "pellora: matroska takes no stream #2 (data bin_data): left out\n"},
        // BDAV numbers its streams by kind, and has no number for data.
        {"cut.m2ts", false, "pellora: mpegts takes no stream #2 (data bin_data): left out\n"},
    };
    for (const output& o : outputs) {
        SCOPED_TRACE(o.name);
        run_result r =
            run_pellora({"cut", "copy_data.ts", "--trim", "keep.avs", "--copy", "-o", o.name}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(messages(before_kept_line(r.err)), o.line);
        const std::string out = dir + "/" + o.name;
        EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(stream_list(out), o.keeps ? all_streams : without_data);
        if (!o.keeps) continue;
        const std::vector<double> frames = data_packet_frames(out);
        ASSERT_EQ(frames.size(), 3u);
        const double want[] = {5.5, 26.5, 56.5};
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(frames[i], want[i], 0.1) << "packet " << i;
        EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out +
                                 "' -map 0:d -c copy -f data - | tr -d '\\r\\n'"),
                  "CUE 1CUE 3CUE 4");
    }
}

TEST(CopyCutRefusal, WhatItCannotCopyIsSaidInOneLineAndNothingIsWritten) {
    struct refusal {
        const char* recording;
        const char* line;
    };
    const refusal cases[] = {
        {"copy_hevc.ts",
         "pellora: --copy cannot cut hevc video (it copies MPEG-2 and H.264); "
         "the cut without --copy re-encodes it\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.recording);
        const std::string dir = make_work_dir({c.recording});
        std::ofstream(dir + "/keep.avs") << "Trim(0,10)\n";
        run_result r =
            run_pellora({"cut", c.recording, "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_FALSE(fs::exists(dir + "/cut.ts"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << "only the recording and the script";
    }
}

TEST(DefaultCut, KeepsInterlacingFieldOrderAspectColourAndEveryAudioTrack) {
    // The cut without --copy re-encodes every picture from the decoder's own, coded as fields
    // of the source's order, and every sound track.
    for (const std::string recording : {"copy_m2.ts", "copy_h264.ts", "copy_m2.m2ts"}) {
        SCOPED_TRACE(recording);
        const std::string dir = make_work_dir({recording});
        const auto source = decoded_pictures(media_path(recording), WIDTH, HEIGHT);
        ASSERT_EQ(source.size(), 240u);
        std::ofstream(dir + "/keep.avs") << "Trim(10,40)\nTrim(100,120)\n";
        for (const std::string name : {"cut.mp4", "cut.ts"}) {
            SCOPED_TRACE(name);
            run_result r = run_pellora({"cut", recording, "--trim", "keep.avs", "-o", name}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = dir + "/" + name;
            EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"),
                      "");
            EXPECT_EQ(picture_properties(out), picture_properties(media_path(recording)));
            std::vector<int32_t> numbers, kept;
            const auto pictures = decoded_pictures(out, WIDTH, HEIGHT);
            for (const auto& p : pictures) numbers.push_back(frame_number(p, WIDTH));
            for (int32_t f = 10; f <= 40; ++f) kept.push_back(f);
            for (int32_t f = 100; f <= 120; ++f) kept.push_back(f);
            ASSERT_EQ(numbers, kept);
            // The pictures go to the encoder as decoded: the colour planes come through as
            // closely as the brightness (no 4:2:2 round trip smearing them).
            double worst_luma = 99, worst_chroma = 99;
            for (size_t o = 0; o < pictures.size(); ++o) {
                const auto& want = source[static_cast<size_t>(kept[o])];
                worst_luma = std::min(worst_luma, luma_psnr(pictures[o], want, WIDTH, HEIGHT));
                worst_chroma = std::min(worst_chroma, chroma_psnr(pictures[o], want, WIDTH, HEIGHT));
            }
            // Through YUY2 the colour came out at about 27 dB.
            EXPECT_GE(worst_luma, 40.0);
            EXPECT_GE(worst_chroma, 38.0);
            // Both sound tracks, each as long as the pictures; the second one's steady tone
            // heard.
            EXPECT_EQ(command_output("ffprobe -v error -select_streams a -show_entries "
                                     "stream=index -of csv=p=0 '" +
                                     out + "' | grep . | sort -u | wc -l"),
                      "2\n");
            const double length = static_cast<double>(kept.size()) * SAMPLES_PER_FRAME;
            const std::vector<int16_t> second = decoded_sound(out, 1);
            EXPECT_NEAR(static_cast<double>(decoded_sound(out, 0).size()), length, 2048);
            EXPECT_NEAR(static_cast<double>(second.size()), length, 2048);
            EXPECT_GT(copy_checks::energy_centre(second, 0, second.size()), 0);
        }
    }
}

// The pictures the copy re-encodes, as it reports them to its progress: the last report has
// every byte read and every re-encoded picture counted.
int64_t reported_reencoded(const std::string& recording, const std::vector<int32_t>& kept,
                           const std::string& out) {
    std::string error;
    auto source = libav_source::open(recording, error);
    EXPECT_TRUE(source) << error;
    if (!source) return -1;
    std::vector<std::array<int64_t, 3>> reports;
    EXPECT_TRUE(write_copy(out, out, recording, source->index(), kept, error,
                           [&](int64_t done, int64_t total, int64_t, int64_t reencoded) {
                               reports.push_back({done, total, reencoded});
                               return true;
                           }))
        << error;
    if (reports.empty()) return -1;
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i][0], reports[i - 1][0]);
        EXPECT_GE(reports[i][2], reports[i - 1][2]);
    }
    EXPECT_EQ(reports.back()[0], reports.back()[1]);
    return reports.back()[2];
}

TEST(CopyCutProgress, BytesCopiedAndPicturesReencodedOffATerminal) {
    // Exactly the pictures found re-encoded by decoding (the cases above).
    std::vector<int32_t> edges;
    for (auto [first, last] : EDGES)
        for (int32_t f = first; f <= last; ++f) edges.push_back(f);
    const std::string dir = make_work_dir({"long_h264.ts"});
    EXPECT_EQ(reported_reencoded(media_path("copy_m2.ts"), edges, dir + "/edges.ts"),
              static_cast<int64_t>(EDGES_REENCODED.size()));

    // Off a terminal every tenth is logged, "writing cut.ts 40% (71 pictures re-encoded)": the
    // count only ever growing, up to the count at the end on the 100% line.
    std::ofstream script(dir + "/keep.avs");
    std::vector<int32_t> kept;
    for (int32_t first = 100; first < 7000; first += 1000) {
        script << "Trim(" << first << "," << first + 400 << ")\n";
        for (int32_t f = first; f <= first + 400; ++f) kept.push_back(f);
    }
    script.close();
    const int64_t total = reported_reencoded(media_path("long_h264.ts"), kept, dir + "/direct.ts");
    ASSERT_GT(total, 0);
    const run_result r =
        run_pellora({"cut", "long_h264.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line("writing cut\\.ts ([0-9]+)% \\(([0-9]+) pictures? re-encoded\\)");
    std::istringstream err(r.err);
    int lines = 0, last_percent = -1;
    int64_t last_count = -1;
    for (std::string text; std::getline(err, text);) {
        if (text.rfind("writing cut.ts", 0) != 0) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        const int percent = std::stoi(m[1]);
        const int64_t count = std::stoll(m[2]);
        EXPECT_GE(percent, last_percent) << text;
        EXPECT_GE(count, last_count) << text;
        EXPECT_LE(count, total) << text;
        if (percent == 100) {
            EXPECT_EQ(count, total) << text;
        }
        last_percent = percent, last_count = count, ++lines;
    }
    EXPECT_EQ(lines, 11) << r.err;
    EXPECT_EQ(last_count, total) << r.err;
}

TEST(CopyCutCancel, CtrlCWhileWritingLeavesNoOutput) {
    // Four minutes of H.264: the writing lasts long enough to be interrupted.
    const std::string dir = make_work_dir({"long_h264.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(100,5000)\nTrim(6000,9000)\n";
    bool sent = false;
    run_result r = run_pellora({"cut", "long_h264.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"},
                               dir, [&](pid_t pid, const std::string& err) {
                                   if (!sent && err.find("writing cut.ts") != std::string::npos) {
                                       sent = true;
                                       kill(pid, SIGINT);
                                   }
                               });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("pellora: interrupted\n"), std::string::npos) << r.err;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"long_h264.ts", "keep.avs"}))
        << "no output, no partial file";
}

}  // namespace
