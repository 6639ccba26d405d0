// The pellora commands on recordings with broken clocks (clock_media.sh): a cut keeps exactly
// the pictures asked for with their sound, as ffmpeg decodes the output; the audio track is
// chosen and named; memory does not grow with a jump of the clock; running out of memory is
// one line and exit status 1.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frame_codes.h"
#include "numbered_media.h"
#include "pellora_run.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

std::string work_dir_with(const std::vector<std::string>& names) {
    const std::string dir = make_work_dir();
    for (const std::string& name : names) fs::copy_file(clock_media(name), dir + "/" + name);
    return dir;
}

struct measured_run {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
    int64_t peak_kb = 0;
};

// pellora run in dir with stdout discarded, its address space limited when limit_mb > 0.
measured_run run_measured(const std::vector<std::string>& args, const std::string& dir,
                          int64_t limit_mb = 0) {
    measured_run r;
    int err[2];
    if (pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]), close(err[1]);
        freopen("/dev/null", "w", stdout);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        if (limit_mb > 0) {
            rlimit limit{static_cast<rlim_t>(limit_mb) << 20, static_cast<rlim_t>(limit_mb) << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(PELLORA_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELLORA_EXE, argv.data());
        _exit(127);
    }
    close(err[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_kb = usage.ru_maxrss;
    return r;
}

struct cut_case {
    const char* file;
    const char* script;
    std::vector<int32_t> codes;       // the pictures the output shows, in order
    std::vector<int32_t> beep_frames; // output frames whose sound starts with a beep
    int32_t audio = -1;               // --audio
    const char* filters = "";         // before the pictures' numbers are read
    bool damaged = false;             // a kept picture is damaged in the source itself
};

// Each beep within a millisecond of its picture's time in the output, as a player places both
// streams; offset: seconds the source's own sound lies after its pictures; tolerance: seconds
// (within, or for a copy's coded frames within half an AAC frame); track: the audio track.
void expect_beeps_in_sync(const std::string& out, const std::vector<int32_t>& beep_frames,
                          int channels = 2, double offset = 0, double tolerance = 0.001,
                          int track = 0) {
    const std::string audio = "a:" + std::to_string(track);
    const double video_start = start_time(out, "v"), audio_start = start_time(out, audio.c_str());
    const std::vector<int64_t> onsets = beep_onsets(ffmpeg_audio(out, track, channels), channels);
    ASSERT_EQ(onsets.size(), beep_frames.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        const double beep = audio_start + static_cast<double>(onsets[i]) / 48000;
        const double picture = video_start + beep_frames[i] * 1001.0 / 30000 + offset;
        EXPECT_NEAR(beep, picture, tolerance) << "beep of output frame " << beep_frames[i];
    }
}

std::vector<int32_t> concat(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    std::vector<int32_t> v;
    for (auto [from, to] : ranges)
        for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

std::vector<cut_case> clock_cut_cases() {
    return {
        // Across a clock that goes back, far ahead and repeats a time: pictures 120 and 180
        // beep.
        {"back.ts", "Trim(100,139)\nTrim(170,200)\n", concat({{100, 139}, {170, 200}}), {20, 50}},
        {"far.ts", "Trim(110,130)\nTrim(175,185)\n", concat({{110, 130}, {175, 185}}), {10, 26}},
        {"duplicate.ts", "Trim(115,125)\n", concat({{115, 125}}), {5}},
        {"back_h264.ts", "Trim(118,181)\n", concat({{118, 181}}), {2, 62}},
        // 192-byte packets whose arrival times hold bytes that read as sync bytes: each range
        // read from a packet's own sync byte on.
        {"back_h264.m2ts", "Trim(20,70)\nTrim(100,200)\n", concat({{20, 70}, {100, 200}}),
         {40, 71, 131}},
        // Across the wrap of the clock (3 s in) and pictures without timestamps.
        {"wrap.ts", "Trim(80,130)\n", concat({{80, 130}}), {40}},
        {"no_pts.ts", "Trim(30,70)\n", concat({{30, 70}}), {30}},
        // Head cut inside a GOP and a packet: frame 0 is picture 15; tail cut inside a packet
        // (picture 93's last bytes lost).
        {"head_cut.ts", "Trim(40,60)\n", concat({{55, 75}}), {5}},
        {"tail_cut.ts", "Trim(50,93)\n", concat({{50, 93}}), {10}, -1, "", true},
        // The second track beeps on pictures 0 and 60, the first on 30 and 90.
        {"two_audio.ts", "Trim(20,70)\n", concat({{20, 70}}), {10}},
        {"two_audio.ts", "Trim(20,70)\n", concat({{20, 70}}), {40}, 1},
        // Damaged timestamps and a lost picture (49: frame 49 shows picture 50).
        {"flip_pts.ts", "Trim(25,75)\n", concat({{25, 75}}), {35}},
        {"lost_pes.ts", "Trim(40,70)\n", concat({{40, 48}, {50, 71}}), {19}},
        // Sound that starts 5 s in: the beep of picture 150.
        {"late_audio.ts", "Trim(140,160)\n", concat({{140, 160}}), {10}},
        // In 192-byte packets, the AAC as private data whose parameters need the deeper look.
        {"late_audio.m2ts", "Trim(140,160)\n", concat({{140, 160}}), {10}},
        // The audio among the video packet by packet, in 192- and 204-byte packets.
        {"interleaved.m2ts", "Trim(50,70)\n", concat({{50, 70}}), {10}},
        {"parity.ts", "Trim(50,70)\n", concat({{50, 70}}), {10}},
        // Film in 2:3: frames 0-149 are 120 pictures and last their 5 s (the beeps of
        // pictures 48 and 96 on frames 60 and 120); each frame's top field names its picture.
        {"film.ts", "Trim(0,149)\n",
         [] {
             std::vector<int32_t> v;
             static const int top[5] = {0, 0, 1, 2, 3};
             for (int32_t f = 0; f < 150; ++f) v.push_back(f / 5 * 4 + top[f % 5]);
             return v;
         }(),
         {0, 60, 120}, -1, "field=top,scale=320:240,"},
    };
}

TEST(ClockCommands, CutKeepsTheAskedPicturesWithTheirSound) {
    for (const cut_case& c : clock_cut_cases()) {
        SCOPED_TRACE(std::string(c.file) + " " + c.script);
        const std::string dir = work_dir_with({c.file});
        std::ofstream(dir + "/keep.avs") << c.script;
        std::vector<std::string> args{"cut", c.file, "--trim", "keep.avs", "-o", "cut.mkv"};
        if (c.audio >= 0) args.insert(args.end(), {"--audio", std::to_string(c.audio)});
        run_result r = run_pellora(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/cut.mkv";
        EXPECT_EQ(ffmpeg_codes(out, c.filters), c.codes);
        expect_beeps_in_sync(out, c.beep_frames);
    }
}

TEST(ClockCommands, CopyCutKeepsTheAskedPicturesWithTheirSound) {
    // The same cuts copied (but film, whose repeated fields the copy does not take): every
    // track as it is coded, the beeps within half an AAC frame (and a little) of their
    // pictures across the joins, jumps and lost pictures; the output decodes without a word
    // where the source's kept pictures do.
    for (const cut_case& c : clock_cut_cases()) {
        if (*c.filters) continue;
        SCOPED_TRACE(std::string(c.file) + " " + c.script);
        const std::string dir = work_dir_with({c.file});
        std::ofstream(dir + "/keep.avs") << c.script;
        run_result r = run_pellora({"cut", c.file, "--trim", "keep.avs", "--copy", "-o", "cut.ts"},
                                   dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/cut.ts";
        if (!c.damaged) {
            EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"),
                      "");
        }
        EXPECT_EQ(ffmpeg_codes(out), c.codes);
        expect_beeps_in_sync(out, c.beep_frames, 2, 0, 560.0 / 48000, std::max(c.audio, 0));
    }
}

// Root mean square of channel `channel` over each output frame.
std::vector<double> frame_levels(const std::vector<int16_t>& samples, int channels, int channel) {
    std::vector<double> levels;
    for (int64_t f = 0;; ++f) {
        const int64_t from = frame_sample(f), to = frame_sample(f + 1);
        if (to * channels > static_cast<int64_t>(samples.size())) break;
        double sum = 0;
        for (int64_t k = from; k < to; ++k) {
            const double v = samples[static_cast<size_t>(k * channels + channel)];
            sum += v * v;
        }
        levels.push_back(std::sqrt(sum / static_cast<double>(to - from)));
    }
    return levels;
}

// The channels of each run of the output's audio frames as ffmpeg decodes them, and the time
// of the run's first frame.
std::vector<std::pair<int, double>> channel_runs(const std::string& path) {
    std::istringstream lines(command_output(
        "ffprobe -v error -select_streams a:0 -show_frames -show_entries frame=channels,pts_time "
        "-of csv=p=0 '" + path + "'"));
    std::vector<std::pair<int, double>> runs;
    std::string line;
    while (std::getline(lines, line)) {
        int channels = 0;
        double time = 0;
        // pts_time comes first as ffprobe lists the entries.
        if (std::sscanf(line.c_str(), "%lf,%d", &time, &channels) != 2) continue;
        if (runs.empty() || runs.back().first != channels) runs.push_back({channels, time});
    }
    return runs;
}

TEST(ClockCommands, ACutAcrossAJoinWithPicturesThatCannotBeDecodedIsMade) {
    // size_join.ts: the pictures after the join that come without their sequence header show
    // a neighbour's picture; the re-encoding cut across them is whole, every frame decodable.
    const std::string dir = work_dir_with({"size_join.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(100,160)\n";
    const run_result r =
        run_pellora({"cut", "size_join.ts", "--trim", "keep.avs", "-o", "cut.ts"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/cut.ts";
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
    const std::vector<int32_t> codes = ffmpeg_codes(out);
    ASSERT_EQ(codes.size(), 61u);
    EXPECT_EQ(codes.front(), 100);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

TEST(ClockCommands, CutKeepsTheChannelsOfEachPart) {
    // Stereo (pictures 0-119), 5.1 with a tone on its centre (120-239), stereo (240-359).
    // MPEG-TS carries each part in its own channels; MKV and MP4 carry one layout per track,
    // the most channels of any kept part.
    struct layout_case {
        const char* script;
        const char* output;
        std::vector<int> channels;        // of each run of the output's sound, in order
        std::vector<int32_t> changes;     // the output frame where each run after the first begins
        std::vector<int32_t> codes;
        std::vector<int32_t> beep_frames;
    };
    const layout_case cases[] = {
        {"Trim(100,139)\n", "cut.ts", {2, 6}, {20}, concat({{100, 139}}), {20}},
        {"Trim(230,250)\n", "cut.ts", {6, 2}, {10}, concat({{230, 250}}), {10}},
        {"Trim(150,170)\n", "cut.ts", {6}, {}, concat({{150, 170}}), {}},
        {"Trim(50,70)\nTrim(250,310)\n", "cut.ts", {2}, {}, concat({{50, 70}, {250, 310}}),
         {10, 71}},
        // A change where two kept ranges meet, and one part in 5.1 between stereo ones.
        {"Trim(50,70)\nTrim(170,190)\n", "cut.ts", {2, 6}, {21}, concat({{50, 70}, {170, 190}}),
         {10, 31}},
        {"Trim(100,250)\n", "cut.ts", {2, 6, 2}, {20, 140}, concat({{100, 250}}), {20, 80, 140}},
        // One picture of 5.1 is too short for an encoder of its own: the stereo part before it
        // takes 5.1 with it.
        {"Trim(50,70)\nTrim(150,150)\nTrim(290,310)\n", "cut.ts", {6, 2}, {22},
         concat({{50, 70}, {150, 150}, {290, 310}}), {10, 32}},
        {"Trim(100,139)\n", "cut.mkv", {6}, {}, concat({{100, 139}}), {20}},
        {"Trim(230,250)\n", "cut.mkv", {6}, {}, concat({{230, 250}}), {10}},
        {"Trim(150,170)\n", "cut.mkv", {6}, {}, concat({{150, 170}}), {}},
        {"Trim(50,70)\nTrim(250,310)\n", "cut.mkv", {2}, {}, concat({{50, 70}, {250, 310}}),
         {10, 71}},
        {"Trim(100,250)\n", "cut.mp4", {6}, {}, concat({{100, 250}}), {20, 80, 140}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.script);
        const std::string dir = work_dir_with({"layout.ts"});
        std::ofstream(dir + "/keep.avs") << c.script;
        run_result r =
            run_pellora({"cut", "layout.ts", "--trim", "keep.avs", "-o", c.output}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/" + c.output;
        EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(ffmpeg_codes(out), c.codes);
        const std::vector<std::pair<int, double>> runs = channel_runs(out);
        std::vector<int> channels;
        for (const auto& run : runs) channels.push_back(run.first);
        ASSERT_EQ(channels, c.channels) << "the channels of the output's runs of sound";
        // Each change lies just before its part: the encoder's frame before it is silent.
        const double video_start = start_time(out, "v");
        for (size_t k = 0; k < c.changes.size(); ++k) {
            const double part = video_start + c.changes[k] * 1001.0 / 30000;
            EXPECT_GT(runs[k + 1].second, part - 0.1) << "change " << k;
            EXPECT_LE(runs[k + 1].second, part) << "change " << k;
        }
        const int most = *std::max_element(channels.begin(), channels.end());
        expect_beeps_in_sync(out, c.beep_frames, most);
        if (most != 6) continue;
        // The centre carries the tone in the frames of the 5.1 part only: nothing of it is
        // mixed into the front pair, and the stereo parts are not spread onto it.
        const std::vector<int16_t> audio = ffmpeg_audio(out, 0, 6);
        const std::vector<double> centre = frame_levels(audio, 6, 2);
        ASSERT_GE(centre.size(), c.codes.size() - 1);
        auto surround = [&](size_t f) { return c.codes[f] >= 120 && c.codes[f] < 240; };
        // The encoder's first frame fades in: from output frame 1 on; two frames before a
        // change of layout are the silence between the encoders.
        for (size_t f = 1; f + 2 < c.codes.size(); ++f) {
            if (surround(f - 1) != surround(f) || surround(f + 1) != surround(f) ||
                surround(f + 2) != surround(f))
                continue;
            if (surround(f))
                EXPECT_GT(centre[f], 5000) << "output frame " << f;
            else
                EXPECT_LT(centre[f], 100) << "output frame " << f;
        }
        // The front pair is quiet but for the beeps (a beep reaches into the next frame).
        const std::vector<double> left = frame_levels(audio, 6, 0);
        auto beeping = [&](int32_t f) {
            return std::find(c.beep_frames.begin(), c.beep_frames.end(), f) != c.beep_frames.end();
        };
        for (size_t f = 0; f < c.codes.size() && f < left.size(); ++f) {
            const auto frame = static_cast<int32_t>(f);
            if (!beeping(frame) && !beeping(frame - 1)) {
                EXPECT_LT(left[f], 300) << "the front left of output frame " << f;
            }
        }
    }
}

TEST(ClockCommands, CutDecodesTheAacOfBursts) {
    const std::string dir = work_dir_with({"bursts.mkv"});
    // Where the bursts' own AAC puts the beep of picture 60: the source's own offset.
    const std::string aac = dir + "/carried.aac";
    std::ofstream(aac, std::ios::binary) << adts_from_bursts(dir + "/bursts.mkv");
    const std::vector<int64_t> carried = beep_onsets(ffmpeg_audio(aac), 2);
    ASSERT_EQ(carried.size(), 2u);
    const double offset = static_cast<double>(carried[1] - frame_sample(60)) / 48000;
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 0.05);
    std::ofstream(dir + "/keep.avs") << "Trim(20,100)\n";
    for (const char* target : {"cut.mkv", "cut.mp4"}) {
        SCOPED_TRACE(target);
        run_result r = run_pellora({"cut", "bursts.mkv", "--trim", "keep.avs", "-o", target}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dir + "/" + target;
        EXPECT_EQ(ffmpeg_codes(out), concat({{20, 100}}));
        // The programme's sound: silence but for the one beep, in sync; the bursts' data taken
        // as sound would be loud throughout.
        expect_beeps_in_sync(out, {40}, 2, offset);
        const std::vector<double> left = frame_levels(ffmpeg_audio(out), 2, 0);
        ASSERT_GE(left.size(), 80u);
        for (size_t f = 0; f < 80; ++f)
            if (f < 39 || f > 42) {
                EXPECT_LT(left[f], 300) << "output frame " << f;
            }
    }
}

TEST(ClockCommands, TagsLandOnTheSamePicturesAcrossABreakOfTheClock) {
    // A recording with known tags, joined to itself with its clock back at the start, and
    // five hours ahead: the second copy's tags are the first's, a copy's length later.
    const std::string dir = make_work_dir({"scenes_m2.ts"});
    const std::string one = dir + "/scenes_m2.ts";
    ASSERT_EQ(std::system(("cat '" + one + "' '" + one + "' >'" + dir + "/back.ts'").c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i '" + one +
                           "' -c copy -output_ts_offset 18000 '" + dir + "/ahead.ts' && cat '" +
                           one + "' '" + dir + "/ahead.ts' >'" + dir + "/far.ts'")
                              .c_str()),
              0);
    auto tags_of = [&](const std::string& file) {
        run_result r = run_pellora({"scenes", file}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<int32_t> tags;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) tags.push_back(std::stoi(line));
        return tags;
    };
    const std::vector<int32_t> single = tags_of("scenes_m2.ts");
    ASSERT_FALSE(single.empty());
    const auto length = static_cast<int32_t>(ffmpeg_codes(one).size());
    std::vector<int32_t> twice = single;
    for (int32_t t : single) twice.push_back(t + length);
    for (const char* joined : {"back.ts", "far.ts"}) {
        SCOPED_TRACE(joined);
        EXPECT_EQ(tags_of(joined), twice);
    }
}

TEST(ClockCommands, TheAudioTrackIsChosenAndNamed) {
    const std::string dir = work_dir_with({"two_audio.ts", "no_audio.ts", "clean.ts"});
    struct track_case {
        std::vector<std::string> args;
        int status;
        std::string said;  // a line of stderr
    };
    const track_case cases[] = {
        {{"scenes", "two_audio.ts"}, 0,
         "pellora: audio track 0 of 2: aac, 48000 Hz, stereo, PID 0x101\n"},
        {{"scenes", "two_audio.ts", "--audio", "1", "--rescan"}, 0,
         "pellora: audio track 1 of 2: aac, 48000 Hz, stereo, PID 0x102\n"},
        {{"bar", "two_audio.ts", "--audio=1", "-o", "bar.png"}, 0,
         "pellora: audio track 1 of 2: aac, 48000 Hz, stereo, PID 0x102\n"},
        {{"scenes", "two_audio.ts", "--audio", "2"}, 1,
         "pellora: two_audio.ts: no audio track 2 (the file has 2)\n"},
        // Silence alone finds nothing to search: the search fails, after saying why.
        {{"scenes", "no_audio.ts"}, 1, "pellora: no audio track: the file is read as silent\n"},
        {{"options", "--audio", "1"}, 2, "pellora: --audio does not apply to options\n"},
    };
    for (const track_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        run_result r = run_pellora(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    run_result one = run_pellora({"scenes", "clean.ts"}, dir);
    EXPECT_EQ(one.err.find("audio track"), std::string::npos) << "one track: nothing to say";
}

TEST(ClockCommands, MemoryDoesNotGrowWithAJumpOfTheClock) {
    // A jump of five hours between two 4 s recordings costs what a jump back does.
    const std::string dir = work_dir_with({"back.ts", "far.ts"});
    measured_run back = run_measured({"scenes", "back.ts"}, dir);
    measured_run far = run_measured({"scenes", "far.ts"}, dir);
    ASSERT_EQ(back.status, 0) << back.err;
    ASSERT_EQ(far.status, 0) << far.err;
    EXPECT_LT(far.peak_kb, back.peak_kb + 20 * 1024) << "peak of far.ts " << far.peak_kb
                                                      << " kB, of back.ts " << back.peak_kb;
    if (!SANITIZED) {
        EXPECT_LT(far.peak_kb, 300 * 1024);
    }
}

TEST(ClockCommands, RunningOutOfMemoryIsOneLineAndExitOne) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
    const std::string dir = work_dir_with({"clean.ts"});
    // Rising limits, where the run fails at different places (loading, threads, buffers) or
    // succeeds, up to the first that runs it out of memory: where that is depends on the cores
    // the run may use, one stack and work area per thread.
    bool out_of_memory = false;
    for (int64_t mb = 200; mb <= 500 && !out_of_memory; mb += 10) {
        SCOPED_TRACE(mb);
        fs::remove(dir + "/clean.scl");
        measured_run r = run_measured({"scenes", "clean.ts"}, dir, mb);
        // libav's decoders can crash when an allocation fails inside their set-up, a fault of
        // theirs that no handler here can catch; such a run proves nothing either way, so the
        // limit is tried again.
        for (int retry = 0; r.status == 128 + SIGSEGV && retry < 4; ++retry) {
            fs::remove(dir + "/clean.scl");
            r = run_measured({"scenes", "clean.ts"}, dir, mb);
        }
        if (r.status == 127) continue;  // the program's libraries did not fit: nothing ran
        EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.err;
        if (r.status != 1) continue;
        // The progress lines, then one line saying why.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("pellora: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        out_of_memory |= last == "pellora: out of memory\n";
    }
    EXPECT_TRUE(out_of_memory) << "no limit ran the program out of memory";
}

}  // namespace
