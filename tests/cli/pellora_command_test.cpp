// The pellora program on generated recordings: scene tags, the cut and its output, the bar,
// the stored options, cancelling, and the errors users meet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <pty.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cli_media.h"
#include "cli_text.h"
#include "libav_source.h"
#include "output/copy_writer.h"
#include "numbered_media.h"
#include "pellora_run.h"
#include "progress_view.h"

namespace fs = std::filesystem;

namespace {

// The scenes recordings change scene inside a pause at frames 180 and 540.
const std::string SCENE_TAGS = "180\t00:00:06.00\n540\t00:00:18.01\n";

std::vector<int32_t> tag_frames(const std::string& out) {
    std::vector<int32_t> frames;
    size_t at = 0;
    while (at < out.size()) {
        frames.push_back(std::atoi(out.c_str() + at));
        at = out.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return frames;
}

std::unique_ptr<libav_source> open_file(const std::string& path) {
    std::string error;
    auto source = libav_source::open(path, error);
    EXPECT_TRUE(source) << error;
    return source;
}

std::vector<uint8_t> picture_of(libav_source& source, int32_t frame) {
    std::vector<uint8_t> p(static_cast<size_t>(source.info().width) * source.info().height * 2);
    EXPECT_TRUE(source.picture(frame, p.data())) << "frame " << frame;
    return p;
}

std::vector<int16_t> audio_of(libav_source& source, int32_t frame) {
    std::vector<int16_t> a(static_cast<size_t>(source.audio_samples(frame)) *
                           source.info().audio_channels);
    a.resize(static_cast<size_t>(source.audio(frame, a.data(), source.audio_samples(frame))) *
             source.info().audio_channels);
    return a;
}

double luma_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 2) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size() / 2);
}

TEST(PelloraScenes, TagsSceneChangesInsidePausesAndMakesTheList) {
    for (const char* file :
         {"scenes_h264.ts", "scenes_m2.ts", "scenes_h264.mp4", "scenes_bursts.mkv"}) {
        SCOPED_TRACE(file);
        const std::string dir = make_work_dir({file});
        const std::string stem = dir + "/" + fs::path(file).stem().string();
        run_result first = run_pellora({"scenes", file}, dir);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, SCENE_TAGS);
        EXPECT_EQ(read_list(stem + ".scl"), (std::vector<int32_t>{180, 540}));
        // The AAC taken out of the bursts was temporary.
        EXPECT_FALSE(fs::exists(stem + ".aac"));
        // A second run loads the list without searching.
        run_result again = run_pellora({"scenes", file}, dir);
        EXPECT_EQ(again.out, SCENE_TAGS);
        EXPECT_EQ(again.err.find("scene search"), std::string::npos) << again.err;
    }
}

TEST(PelloraScenes, CtrlCInTheHistogramPassKeepsTheTagsFoundSoFar) {
    const std::string dir = make_work_dir({"long_h264.ts"});
    bool sent = false;
    run_result r =
        run_pellora({"scenes", "long_h264.ts"}, dir, [&](pid_t pid, const std::string& err) {
            if (!sent && err.find("scene search: scene changes") != std::string::npos) {
                sent = true;
                kill(pid, SIGINT);
            }
        });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 130);
    // The list holds what was found before the cancel: a start of the whole file's tags.
    std::vector<int32_t> tags = tag_frames(r.out);
    EXPECT_NE(r.err.find("pellora: scene search cancelled: long_h264.scl is partial (" +
                         std::to_string(tags.size()) +
                         " tags found so far); --rescan completes it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_list(dir + "/long_h264.scl"), tags);
    EXPECT_LT(tags.size(), 50u);
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], static_cast<int32_t>(i / 2 * 720 + (i % 2 ? 540 : 180))) << "tag " << i;
}

// What pellora shows on a terminal of that many columns, with TERM and NO_COLOR as given
// (null: unset).
struct screen_run {
    int status = -1;
    std::string screen;
};

screen_run run_on_terminal(const std::vector<std::string>& args, const std::string& dir,
                           int columns, const char* term, const char* no_colour) {
    screen_run r;
    int terminal = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return r;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        term ? setenv("TERM", term, 1) : unsetenv("TERM");
        no_colour ? setenv("NO_COLOR", no_colour, 1) : unsetenv("NO_COLOR");
        std::vector<char*> argv{const_cast<char*>(PELLORA_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELLORA_EXE, argv.data());
        _exit(127);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0)
        r.screen.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(PelloraScenes, OnATerminalTheBarTakesEachPassColour) {
    const std::string dir = make_work_dir({"long_h264.ts"});
    const screen_run run = run_on_terminal({"scenes", "long_h264.ts"}, dir, 120, "xterm", nullptr);
    const std::string& screen = run.screen;
    EXPECT_EQ(run.status, 0);
    // 24-bit colour of the progress bar: green for the silence pass, blue for the histograms.
    EXPECT_NE(screen.find("scene search: silence \033[38;2;51;255;153m"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("scene search: scene changes \033[38;2;51;153;255m"), std::string::npos);
    EXPECT_NE(screen.find("180\t00:00:06.00"), std::string::npos);
}

// The copy cut's line on a terminal has a rate, of the pictures written, as the other phases
// have; a slow reader of the output (a FIFO) keeps the writing going long enough to show one.
TEST(PelloraCut, OnATerminalTheCopyShowsItsRate) {
    const std::string dir = make_work_dir({"long_h264.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(0,1799)\n";
    const std::string fifo = dir + "/cut.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        std::vector<char> buffer(64 * 1024);
        while (read(fd, buffer.data(), buffer.size()) > 0) usleep(40000);
        close(fd);
    });
    const screen_run run = run_on_terminal(
        {"cut", "long_h264.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir, 120,
        "xterm", "1");
    // A reader still waiting for a writer (the run failed before it wrote) is let go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_TRUE(std::regex_search(
        run.screen, std::regex("writing cut\\.ts [^\r]*[0-9]+%  [0-9.:]+( s)? left, [1-9][0-9]* fps")))
        << run.screen;
}

TEST(PelloraScenes, OnANarrowPlainTerminalTheLineFitsAndIsErasedBeforeTheTags) {
    // copy_m2.ts has two audio tracks, so its runs name the one heard (and the cut the tracks
    // kept); with -q only the tags are shown, and never libav's own messages.
    struct terminal_case {
        std::vector<std::string> args;
        const char* no_colour;
        const char* term;
        bool quiet;
        std::string quiet_screen;
    };
    const std::vector<std::string> scenes = {"scenes", "scenes_h264.ts"};
    const std::vector<std::string> copy_cut = {"cut", "copy_m2.ts", "--trim", "keep.avs",
                                               "--copy", "-o", "cut.ts"};
    const terminal_case cases[] = {
        {scenes, "1", "xterm", false, ""},
        {scenes, nullptr, "dumb", false, ""},
        {scenes, nullptr, "xterm", true, "180\t00:00:06.00\r\n540\t00:00:18.01\r\n"},
        {{"scenes", "copy_m2.ts"}, nullptr, "dumb", true, ""},
        {copy_cut, "1", "xterm", false, ""},
        {copy_cut, nullptr, "xterm", true, "0\t00:00:00.00\r\n91\t00:00:03.03\r\n"},
        // A recording that starts mid-GOP, whose first pictures libav complains about.
        {{"cut", "seek_midgop.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, nullptr,
         "xterm", true, "0\t00:00:00.00\r\n91\t00:00:03.03\r\n"},
    };
    for (const terminal_case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.term + (c.quiet ? " -q" : ""));
        const std::string dir = make_work_dir({"scenes_h264.ts", "copy_m2.ts", "seek_midgop.ts"});
        std::ofstream(dir + "/keep.avs") << "Trim(10,100)\n";
        std::vector<std::string> args = c.args;
        if (c.quiet) args.push_back("-q");
        const screen_run run = run_on_terminal(args, dir, 60, c.term, c.no_colour);
        const std::string& screen = run.screen;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(screen.find("\033[38"), std::string::npos) << "no colour";
        if (c.quiet) {
            EXPECT_EQ(screen, c.quiet_screen);
            continue;
        }
        if (c.args[0] == "scenes") {
            EXPECT_NE(screen.find("scene search: scene changes "), std::string::npos) << screen;
        }
        // Each drawing, between carriage returns, fits the 60 columns without wrapping.
        size_t from = 0;
        while (from < screen.size()) {
            size_t end = screen.find_first_of("\r\n", from);
            if (end == std::string::npos) end = screen.size();
            std::string drawn = screen.substr(from, end - from);
            if (drawn.rfind("\033[K", 0) == 0) drawn.erase(0, 3);
            EXPECT_LT(text_columns(drawn), 60) << drawn;
            from = end + 1;
        }
        // The line is erased before the tags and every message: they start a line of the
        // screen.
        auto starts_line = [&](size_t at) {
            const size_t line_start = screen.find_last_of("\r\n", at - 1);
            const std::string before = screen.substr(line_start + 1, at - line_start - 1);
            return before.find_first_not_of(' ') == std::string::npos || before == "\033[K";
        };
        const size_t tag =
            screen.find(c.args[0] == "scenes" ? "180\t00:00:06.00" : "0\t00:00:00.00");
        ASSERT_NE(tag, std::string::npos) << screen;
        EXPECT_TRUE(starts_line(tag)) << screen;
        for (size_t at = screen.find("pellora: "); at != std::string::npos;
             at = screen.find("pellora: ", at + 1))
            EXPECT_TRUE(starts_line(at)) << screen.substr(at, 40) << "\n"
            << screen;
    }
}

// Off a terminal: each phase of each command in turn, a line per tenth from 0% to 100% in
// order, then the time taken (before the cut's summary, which comes last).
TEST(PelloraProgress, OffATerminalEachPhaseLogsEveryTenthInOrder) {
    const std::string dir = make_work_dir({"scenes_bursts.mkv", "copy_m2.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,100) ++ Trim(150,220)\n";
    struct progress_case {
        std::vector<std::string> args;
        std::vector<std::string> phases;
        bool summary;  // the cut's "kept ..." line after the time taken
    };
    const progress_case cases[] = {
        {{"scenes", "scenes_bursts.mkv"},
         {"reading the video", "scene search: AAC extraction", "scene search: silence",
          "scene search: scene changes"},
         false},
        // The list is reused: no search.
        {{"scenes", "scenes_bursts.mkv"}, {"reading the video"}, false},
        // The second audio track is read by a source of its own.
        {{"cut", "copy_m2.ts", "--trim", "keep.avs", "-o", "cut.mp4"},
         {"reading the video", "reading audio track 1", "writing cut.mp4"},
         true},
        {{"cut", "copy_m2.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"},
         {"reading the video", "writing cut.ts"},
         true},
    };
    // The copy says after the percent how many pictures it has re-encoded so far.
    const std::regex progress_line("(.*) ([0-9]+)%( \\([0-9]+ pictures? re-encoded\\))?");
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const run_result r = run_pellora(c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        // Each phase's lines, in the order they came; a label seen again is a phase of its own.
        std::vector<std::pair<std::string, std::vector<int>>> phases;
        size_t last_progress = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_match(lines[i], m, progress_line)) continue;
            const int percent = std::stoi(m[2]);
            if (phases.empty() || phases.back().first != m[1] || percent == 0)
                phases.push_back({m[1], {}});
            phases.back().second.push_back(percent);
            last_progress = i;
        }
        const std::vector<int> every_tenth = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        std::vector<std::string> labels;
        for (const auto& [label, percents] : phases) {
            labels.push_back(label);
            EXPECT_EQ(percents, every_tenth) << label << "\n" << r.err;
        }
        EXPECT_EQ(labels, c.phases) << r.err;
        const size_t finished = lines.size() - (c.summary ? 2 : 1);
        ASSERT_GT(lines.size(), finished);
        EXPECT_GT(finished, last_progress);
        EXPECT_TRUE(std::regex_match(lines[finished], std::regex("finished in [0-9]+\\.[0-9] s")))
            << r.err;
        if (c.summary) {
            EXPECT_EQ(lines.back().rfind("kept 162 frames ", 0), 0u) << r.err;
        }
    }
}

// The copy cut's progress: bytes read for the share done, and the pictures written so far for
// the rate, every one of the kept frames by the end.
TEST(PelloraCut, TheCopysProgressCountsThePicturesWritten) {
    const std::string dir = make_work_dir({"copy_m2.ts"});
    auto source = open_file(dir + "/copy_m2.ts");
    ASSERT_TRUE(source);
    std::vector<int32_t> kept;
    for (int32_t f = 10; f <= 100; ++f) kept.push_back(f);
    for (int32_t f = 150; f <= 220; ++f) kept.push_back(f);
    std::vector<std::array<int64_t, 3>> reports;
    std::string error;
    ASSERT_TRUE(write_copy(dir + "/cut.ts", dir + "/cut.ts", dir + "/copy_m2.ts", source->index(),
                           kept, error, [&](int64_t done, int64_t total, int64_t pictures, int64_t) {
                               reports.push_back({done, total, pictures});
                               return true;
                           }))
        << error;
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i][2], reports[i - 1][2]);
    EXPECT_EQ(reports.back()[0], reports.back()[1]);
    EXPECT_EQ(reports.back()[2], static_cast<int64_t>(kept.size()));
    EXPECT_EQ(ffmpeg_luma(dir + "/cut.ts", source->info().width, source->info().height).size(),
              kept.size());
}

TEST(PelloraCut, ChaptersAtTheJunctionsAndTheSourcesTags) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "copy_m2.ts"});
    // Sources that carry a title and their tracks' languages.
    const std::string tag =
        " -map 0 -c copy -metadata title='Night programme' -metadata:s:a:0 language=jpn ";
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -i " + dir + "/scenes_h264.ts" + tag + dir +
                      "/tagged.mkv").c_str()),
              0);
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -i " + dir + "/copy_m2.ts" + tag + dir +
                      "/tagged_m2.ts").c_str()),
              0);
    std::ofstream(dir + "/keep.avs") << "Trim(10,100) ++ Trim(150,220)\n";
    struct chapter_case {
        std::vector<std::string> args;
        bool title;  // the source has a container title (a transport stream has none)
    };
    const chapter_case cases[] = {
        {{"cut", "tagged.mkv", "--trim", "keep.avs", "-o", "out.mkv"}, true},
        {{"cut", "tagged.mkv", "--trim", "keep.avs", "-o", "out.mp4"}, true},
        {{"cut", "tagged_m2.ts", "--trim", "keep.avs", "--copy", "-o", "copy.mkv"}, false},
    };
    for (const chapter_case& c : cases) {
        const std::string& out = c.args.back();
        SCOPED_TRACE(out);
        run_result r = run_pellora(c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Only the junction tags on stdout (the module tags the new end too): the second range
        // starts at output frame 91 (3.036 s). The last stderr line sums up.
        EXPECT_EQ(r.out, "0\t00:00:00.00\n91\t00:00:03.03\n162\t00:00:05.40\n");
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_TRUE(std::regex_match(last, std::regex("kept 162 frames \\(00:00:05\\.40\\) in 2 "
                                                      "ranges -> " + out + ", [0-9.]+ [kM]B\n")))
            << last;
        const std::string probe = command_output(
            "ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title:"
            "format_tags=title:stream_tags=language -of compact " + dir + "/" + out);
        EXPECT_NE(probe.find("chapter|start_time=0.000000|end_time=3.036"), std::string::npos)
            << probe;
        EXPECT_NE(probe.find("|tag:title=Part 1 (frames 10-100)"), std::string::npos) << probe;
        EXPECT_NE(probe.find("chapter|start_time=3.036"), std::string::npos) << probe;
        EXPECT_NE(probe.find("|tag:title=Part 2 (frames 150-220)"), std::string::npos) << probe;
        EXPECT_NE(probe.find("tag:language=jpn"), std::string::npos) << probe;
        EXPECT_EQ(probe.find("format|tag:title=Night programme") != std::string::npos, c.title)
            << probe;
    }
}

TEST(PelloraCut, WritesTheKeptFramesAndTheirAudioLosslessly) {
    const std::string dir = make_work_dir({"scenes_bursts.mkv"});
    std::ofstream(dir + "/keep.avs")
        << "Trim(0,179)+Trim(300,449)\r\n# Trim(450,460)\nTrim(600,699)\n";
    run_result r = run_pellora({"cut", "scenes_bursts.mkv", "--trim", "keep.avs", "--lossless",
                                "-o", "cut.mkv", "--ranges-out", "ranges.avs"},
                               dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Junction tags: where each kept range begins, then the new frame count.
    EXPECT_EQ(r.out, "0\t00:00:00.00\n180\t00:00:06.00\n330\t00:00:11.01\n430\t00:00:14.34\n");
    EXPECT_EQ(read_file(dir + "/ranges.avs"),
              "# kept ranges of scenes_bursts.mkv\nTrim(0,179) ++ Trim(300,449) ++ Trim(600,699)\n");
    auto source = open_file(dir + "/scenes_bursts.mkv");
    auto cut = open_file(dir + "/cut.mkv");
    ASSERT_TRUE(source && cut);
    ASSERT_EQ(cut->info().frame_count, 430);
    EXPECT_EQ(cut->info().video_rate, 30000);
    EXPECT_EQ(cut->info().video_scale, 1001);
    const std::pair<int32_t, int32_t> kept[] = {{0, 0},     {100, 100}, {179, 179}, {180, 300},
                                                {329, 449}, {330, 600}, {429, 699}};
    for (auto [out, in] : kept) {
        EXPECT_EQ(checksum(picture_of(*cut, out).data(), 1280 * 720 * 2),
                  checksum(picture_of(*source, in).data(), 1280 * 720 * 2))
            << "output frame " << out << " is source frame " << in;
        // Each frame carries its own audio: exactly so in the first range, and within a
        // sample per junction later on.
        std::vector<int16_t> want = audio_of(*source, in), got = audio_of(*cut, out);
        ASSERT_EQ(want.size() % 2, 0u);
        bool found = false;
        for (int shift = -2; shift <= 2 && !found; ++shift) {
            if (out < 180 && shift != 0) continue;
            size_t match = 0;
            for (size_t k = 8; k + 8 < want.size(); ++k) {
                size_t at = k + 2 * static_cast<size_t>(shift + 2) - 4;
                match += at < got.size() && got[at] == want[k];
            }
            found = match == want.size() - 16;
        }
        EXPECT_TRUE(found) << "audio of output frame " << out;
    }
}

TEST(PelloraCut, RangesScriptReadsBackToTheSameCut) {
    const std::string dir = make_work_dir({"seek_h264.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(0,30)\nTrim(31,89) ++ Trim(100,-20)\nTrim(300,0)\n";
    run_result first = run_pellora(
        {"cut", "seek_h264.ts", "--trim", "keep.avs", "-o", "a.ts", "--ranges-out", "a.avs"}, dir);
    ASSERT_EQ(first.status, 0) << first.err;
    // The touching ranges 0-30 and 31-89 are one: the cut list is 0 90 100 120 300.
    const int32_t n = open_file(dir + "/seek_h264.ts")->info().frame_count;
    EXPECT_EQ(read_file(dir + "/a.avs"),
              "# kept ranges of seek_h264.ts\nTrim(0,89) ++ Trim(100,119) ++ Trim(300," +
                  std::to_string(n - 1) + ")\n");
    run_result second = run_pellora(
        {"cut", "seek_h264.ts", "--trim", "a.avs", "-o", "b.ts", "--ranges-out", "b.avs"}, dir);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(dir + "/b.avs"), read_file(dir + "/a.avs"));
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(tag_frames(first.out), (std::vector<int32_t>{0, 90, 110, 110 + n - 300}));
}

// Trim(0,0) is the whole clip and overlapping ranges keep their union, with the option on or
// off; the ranges written read back to the same frames.
TEST(PelloraCut, WholeClipAndOverlapsReadBackInBothModes) {
    struct round_case {
        const char* script;
        bool keep;
        int32_t frames;      // -1: all of them
        const char* ranges;  // null: Trim(0,last frame)
    };
    const round_case cases[] = {
        {"Trim(0,0)\n", true, -1, nullptr},
        {"Trim(0,0)\n", false, -1, nullptr},
        {"Trim(100,199) ++ Trim(150,249)\n", false, 150, "Trim(100,249)\n"},
        {"Trim(100,199) ++ Trim(150,249)\n", true, 150, "Trim(100,249)\n"},
    };
    for (const round_case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.keep ? " keep" : ""));
        const std::string dir = make_work_dir({"seek_m2.ts"});
        const int32_t all = open_file(dir + "/seek_m2.ts")->info().frame_count;
        std::ofstream(dir + "/keep.avs") << c.script;
        std::string from = "keep.avs";
        for (const char* pass : {"a", "b"}) {
            std::vector<std::string> args = {"cut",  "seek_m2.ts", "--trim", from, "-o",
                                             std::string(pass) + ".mkv", "--ranges-out",
                                             std::string(pass) + ".avs"};
            if (c.keep) args.push_back("--keep-markframe");
            run_result r = run_pellora(args, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            auto cut = open_file(dir + "/" + pass + ".mkv");
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->info().frame_count, c.frames < 0 ? all : c.frames) << pass;
            const std::string ranges =
                c.ranges ? c.ranges : "Trim(0," + std::to_string(all - 1) + ")\n";
            EXPECT_EQ(read_file(dir + "/" + pass + ".avs"),
                      "# kept ranges of seek_m2.ts\n" + ranges)
                << pass;
            from = std::string(pass) + ".avs";
        }
    }
}

TEST(PelloraCut, ReEncodedOutputIsFrameAccurateAndInSync) {
    const std::string dir = make_work_dir({"seek_h264.ts"});
    // The tone of source frames 120-150 lands at output frames 79-109.
    std::ofstream(dir + "/keep.avs") << "Trim(31,89)\nTrim(100,160)\n";
    for (const char* out : {"cut.mp4", "cut.ts"}) {
        SCOPED_TRACE(out);
        run_result r = run_pellora({"cut", "seek_h264.ts", "--trim", "keep.avs", "-o", out}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        auto source = open_file(dir + "/seek_h264.ts");
        auto cut = open_file(dir + "/" + out);
        ASSERT_TRUE(source && cut);
        ASSERT_EQ(cut->info().frame_count, 120);
        // Each sampled output frame is closest to its own source frame.
        for (auto [o, s] : {std::pair{0, 31}, {58, 89}, {59, 100}, {80, 121}, {119, 160}}) {
            std::vector<uint8_t> got = picture_of(*cut, o);
            double own = luma_difference(got, picture_of(*source, s));
            for (int32_t other : {s - 2, s - 1, s + 1, s + 2})
                EXPECT_LT(own, luma_difference(got, picture_of(*source, other)))
                    << "output " << o << " vs source " << other;
        }
        int64_t onset = -1, at = 0;
        for (int32_t f = 0; f < 120 && onset < 0; ++f) {
            std::vector<int16_t> a = audio_of(*cut, f);
            for (size_t k = 0; k < a.size(); k += 2)
                if (std::abs(a[k]) > 8000) {
                    onset = at + static_cast<int64_t>(k / 2);
                    break;
                }
            at += static_cast<int64_t>(a.size() / 2);
        }
        EXPECT_NEAR(onset, 79 * 1601.6, 256) << "the tone starts with output frame 79";
    }
}

TEST(PelloraCut, KeepMarkframeReadsTrimAsTheModuleDoes) {
    // Trim(5,5) is one frame; with the option on such a range cannot be written and is skipped.
    struct keep_case {
        bool keep;
        int32_t frames;
        const char* ranges;
    };
    const keep_case cases[] = {{false, 102, "Trim(5,5) ++ Trim(100,200)\n"},
                               {true, 101, "Trim(100,200)\n"}};
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.keep);
        const std::string dir = make_work_dir({"seek_m2.ts"});
        std::ofstream(dir + "/keep.avs") << "Trim(5,5)\nTrim(100,200)\n";
        std::vector<std::string> args = {"cut", "seek_m2.ts", "--trim",       "keep.avs",
                                         "-o",  "cut.mkv",    "--ranges-out", "r.avs"};
        if (c.keep) args.push_back("--keep-markframe");
        run_result r = run_pellora(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        auto cut = open_file(dir + "/cut.mkv");
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->info().frame_count, c.frames);
        EXPECT_EQ(read_file(dir + "/r.avs"),
                  std::string("# kept ranges of seek_m2.ts\n") + c.ranges);
        // The option was for this run only.
        EXPECT_EQ(read_file(dir + "/config/pellora/options.ini").find("keep_markframe=1"),
                  std::string::npos);
    }
}

TEST(PelloraBar, PaintsThePngAndPrintsTheTitle) {
    const std::string dir = make_work_dir({"scenes_h264.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(0,179)+Trim(300,449)\n";
    struct bar_case {
        std::vector<std::string> extra;
        const char* title;
    };
    const bar_case cases[] = {
        {{},
         "Pellora  [201/720] [00:00:06.67] [\xE7\xB7\x8F"
         "00:00:11.01] [C4]"},
        {{"--startframe", "0"}, "Pellora  [200/719] [00:00:06.67]"},
    };
    for (const bar_case& c : cases) {
        std::vector<std::string> args = {"bar",   "scenes_h264.ts", "--trim", "keep.avs", "--frame",
                                         "200",   "--width",        "800",    "-o",       "bar.png",
                                         "-y"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = run_pellora(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.title, 0), 0u) << r.out;
        std::string png = read_file(dir + "/bar.png");
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        };
        EXPECT_EQ(be32(16), 800u);  // IHDR width, height
        EXPECT_EQ(be32(20), 35u);
    }
}

TEST(PelloraOptions, StoredInTheUsersConfigAndUsedOnOpen) {
    const std::string dir = make_work_dir({"scenes_h264.ts"});
    run_result set = run_pellora({"options", "--make-scl", "on"}, dir);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "keep-markframe=off\nmake-scl=on\nset-mark=off\n");
    EXPECT_NE(read_file(dir + "/config/pellora/options.ini").find("make_scl=1"), std::string::npos);
    // With make_scl on, opening a video without a list makes it, as the module does.
    run_result bar = run_pellora({"bar", "scenes_h264.ts", "-o", "bar.png"}, dir);
    ASSERT_EQ(bar.status, 0) << bar.err;
    EXPECT_EQ(read_list(dir + "/scenes_h264.scl"), (std::vector<int32_t>{180, 540}));
    run_result off = run_pellora({"options", "--make-scl", "off"}, dir);
    EXPECT_EQ(off.out, "keep-markframe=off\nmake-scl=off\nset-mark=off\n");
    fs::remove(dir + "/scenes_h264.scl");
    EXPECT_EQ(run_pellora({"bar", "scenes_h264.ts", "-o", "bar.png", "-y"}, dir).status, 0);
    EXPECT_FALSE(fs::exists(dir + "/scenes_h264.scl"));
    // scenes turns make_scl on for its own run only.
    run_result scenes = run_pellora({"scenes", "scenes_h264.ts"}, dir);
    EXPECT_EQ(scenes.out, SCENE_TAGS);
    EXPECT_EQ(run_pellora({"options"}, dir).out, "keep-markframe=off\nmake-scl=off\nset-mark=off\n");
}

TEST(PelloraErrors, OneLineOnStderrAndNoFileLeftBehind) {
    const std::string dir = make_work_dir({"seek_m2.ts", "audio_only.m4a"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,20)\n";
    std::ofstream(dir + "/empty.avs") << "no ranges here\n";
    std::ofstream(dir + "/file") << "x";
    // A device, written into; enough frames that the writing meets it before the end.
    fs::create_symlink("/dev/full", dir + "/full.ts");
    std::ofstream(dir + "/long.avs") << "Trim(10,300)\n";
    struct error_case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const error_case cases[] = {
        {{"scenes", "missing.ts"}, 1, "pellora: missing.ts: No such file or directory"},
        {{"scenes", "audio_only.m4a"}, 1, "pellora: audio_only.m4a: no video stream"},
        {{"cut", "seek_m2.ts", "--trim", "none.avs", "-o", "out.mp4"},
         1,
         "pellora: none.avs: No such file or directory"},
        {{"cut", "seek_m2.ts", "--trim", "empty.avs", "-o", "out.mp4"},
         1,
         "pellora: empty.avs: no Trim(first,last) range within the video's 360 frames"},
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "nodir/out.mp4"},
         1,
         "pellora: nodir/out.mp4: No such file or directory (nodir)"},
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "file/out.mp4"},
         1,
         "pellora: file/out.mp4: Not a directory (file)"},
        // Both cuts alike: a name that names no container, a device that takes nothing.
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "out.xyz"},
         1,
         "pellora: out.xyz: no known container for this file name (try .mp4, .ts or .mkv)\n"},
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "--copy", "-o", "out.xyz"},
         1,
         "pellora: out.xyz: no known container for this file name (try .mp4, .ts or .mkv)\n"},
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "--copy", "-o", "/dev/full"},
         1,
         "pellora: /dev/full: no known container for this file name (try .mp4, .ts or .mkv)\n"},
        {{"cut", "seek_m2.ts", "--trim", "long.avs", "-o", "full.ts"},
         1,
         "pellora: full.ts: cannot write: No space left on device\n"},
        {{"cut", "seek_m2.ts", "--trim", "long.avs", "--copy", "-o", "full.ts"},
         1,
         "pellora: full.ts: cannot write: No space left on device\n"},
        {{"bar", "seek_m2.ts", "--frame", "360", "-o", "bar.png"},
         1,
         "pellora: --frame 360 is past the last frame (359)"},
        {{"cut", "seek_m2.ts", "-o", "out.mp4"}, 2, "pellora: cut needs --trim SCRIPT"},
        {{"frobnicate"}, 2, "pellora: unknown command 'frobnicate'"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_pellora(c.args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        const std::string err = messages(r.err);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(err.find('\n'), err.size() - 1) << r.err;
        }
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
            << "left behind: " << entry.path();
    EXPECT_FALSE(fs::exists(dir + "/out.mp4"));
    EXPECT_FALSE(fs::exists(dir + "/out.xyz"));
}

}  // namespace

namespace {

TEST(PelloraRanges, EveryFormatReadsBackThroughTrimToTheSameFrames) {
    const std::string dir = make_work_dir({"seek_h264.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(0,30) ++ Trim(90,99)\nTrim(120,-180)\n";
    // The first cut writes every form; each read back as --trim keeps the same frames and
    // writes the same Trim script again.
    run_result first = run_pellora({"cut", "seek_h264.ts", "--trim", "keep.avs", "-o", "a.mkv",
                                    "--ranges-out", "a.avs"},
                                   dir);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string script = read_file(dir + "/a.avs");
    EXPECT_EQ(script, "# kept ranges of seek_h264.ts\nTrim(0,30) ++ Trim(90,99) ++ Trim(120,299)\n");
    for (const char* ext : {"edl", "csv", "ffmeta", "xml"}) {
        const std::string out = std::string("a.") + ext;
        run_result r = run_pellora(
            {"cut", "seek_h264.ts", "--trim", "a.avs", "-o", out + ".mkv", "--ranges-out", out},
            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, first.out) << ext;
    }
    EXPECT_EQ(read_file(dir + "/a.edl"), "1.034\t3.003\t0\n3.337\t4.004\t0\n10.010\t12.012\t0\n");
    EXPECT_EQ(read_file(dir + "/a.csv"),
              "0.000,1.034,frames 0-30\n3.003,3.337,frames 90-99\n4.004,10.010,frames 120-299\n");
    for (const char* ext : {"avs", "edl", "csv"}) {
        SCOPED_TRACE(ext);
        const std::string in = std::string("a.") + ext;
        run_result r = run_pellora({"cut", "seek_h264.ts", "--trim", in, "-o",
                                    std::string("b.") + ext + ".mkv", "--ranges-out",
                                    std::string("b.") + ext + ".avs"},
                                   dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(before_kept_line(messages(r.err)), "");
        EXPECT_EQ(r.out, first.out);
        EXPECT_EQ(read_file(dir + "/b." + ext + ".avs"), script);
    }
    // ffmpeg reads the chapters: one per kept range, on the cut's timeline (31, 10, 180 frames).
    FILE* probe = popen(("ffprobe -v error -f ffmetadata -i '" + dir +
                         "/a.ffmeta' -show_chapters -of csv=p=0")
                            .c_str(),
                        "r");
    ASSERT_TRUE(probe);
    std::string chapters;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, probe)) chapters += buffer;
    pclose(probe);
    EXPECT_EQ(chapters,
              "0,1001/30000,0,0.000000,31,1.034367,Part 1 (frames 0-30)\n"
              "1,1001/30000,31,1.034367,41,1.368033,Part 2 (frames 90-99)\n"
              "2,1001/30000,41,1.368033,221,7.374033,Part 3 (frames 120-299)\n");
    // A chapter file is not a list of source ranges.
    run_result refused =
        run_pellora({"cut", "seek_h264.ts", "--trim", "a.ffmeta", "-o", "c.mkv"}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "pellora: a.ffmeta: chapters are not read as ranges (give an .avs, .edl or .csv)\n");
}

TEST(PelloraRanges, ListsThatDoNotFitTheVideoAreWarnedAbout) {
    const std::string dir = make_work_dir({"seek_m2.ts"});
    struct warn_case {
        const char* name;
        const char* text;
        const char* warnings;
    };
    const warn_case cases[] = {
        {"o.avs", "Trim(100,200)\nTrim(150,250)\n",
         "pellora: warning: o.avs: range 2 (frames 150-250) overlaps range 1\n"},
        {"b.edl", "11.0\t13.0\t0\n",
         "pellora: warning: b.edl: removed part 1 (frames 330-389) runs past the video's last "
         "frame 359\n"},
        {"r.csv", "5,6,late\n1,2,early\n",
         "pellora: warning: r.csv: range 2 (frames 30-59) comes before range 1\n"},
    };
    for (const warn_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir + "/" + c.name) << c.text;
        run_result r = run_pellora(
            {"cut", "seek_m2.ts", "--trim", c.name, "-o", std::string(c.name) + ".mkv"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(before_kept_line(messages(r.err)), c.warnings);
    }
}

}  // namespace
