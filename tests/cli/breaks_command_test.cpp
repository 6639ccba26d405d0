// `pellora breaks` and `pellora cut --breaks` on a generated broadcast (breaks at its start, in
// its middle and at its end; programme pauses off the spots' rhythm, a scene change without a
// pause, a pause without a scene change), and the command's own pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "broadcast_media.h"
#include "cli_breaks.h"
#include "pellora_run.h"

namespace fs = std::filesystem;

bool operator==(const frame_span& a, const frame_span& b) {
    return a.first == b.first && a.last == b.last;
}
std::ostream& operator<<(std::ostream& os, const frame_span& r) {
    return os << "[" << r.first << "," << r.last << "]";
}

namespace {

const std::string BROADCAST = "broadcast_short.ts";

std::vector<frame_span> spans(const std::vector<broadcast::range>& ranges) {
    std::vector<frame_span> out;
    for (const broadcast::range& r : ranges) out.push_back({r.first, r.last});
    return out;
}

// The Trim(first,last) ranges of a script, as written by the command.
std::vector<frame_span> trim_ranges(const std::string& script) {
    return spans(broadcast::trim_ranges(script));
}

// The first two columns of the break lines; comment lines ("# VIDEO") are kept as {-1, -1}.
std::vector<frame_span> break_lines(const std::string& out) {
    std::vector<frame_span> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        frame_span r{-1, -1};
        if (line.empty() || line[0] != '#') {
            EXPECT_EQ(sscanf(line.c_str(), "%d\t%d", &r.first, &r.last), 2) << line;
        }
        lines.push_back(r);
    }
    return lines;
}

void expect_near(const std::vector<frame_span>& found, const std::vector<frame_span>& truth,
                 int32_t slack, const char* what) {
    ASSERT_EQ(found.size(), truth.size()) << what;
    for (size_t i = 0; i < truth.size(); ++i) {
        EXPECT_LE(std::abs(found[i].first - truth[i].first), slack)
            << what << " " << i << " starts at " << found[i].first << ", not " << truth[i].first;
        EXPECT_LE(std::abs(found[i].last - truth[i].last), slack)
            << what << " " << i << " ends at " << found[i].last << ", not " << truth[i].last;
    }
}

TEST(PelloraBreaks, FindsTheBreaksAndWritesTheProgrammesRanges) {
    const broadcast::layout layout = broadcast::short_layout();
    const std::string dir = make_work_dir({BROADCAST});
    run_result r = run_pellora({"breaks", BROADCAST, "--ranges-out", "keep.avs"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_near(break_lines(r.out), spans(broadcast::breaks_of(layout)), 2, "break");
    expect_near(trim_ranges(read_file(dir + "/keep.avs")), spans(broadcast::programme_of(layout)),
                2, "programme range");
    // Lines carry the start time and the length at the exact rate.
    EXPECT_NE(r.out.find("\t00:00:00.00\t29.99"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir + "/broadcast_short.scl"));

    // Other forms: CSV rows under a header; an edit decision list of the removed parts.
    r = run_pellora({"breaks", BROADCAST, "--format", "csv", "--ranges-out", "cut.edl"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_EQ(r.out.rfind("first,last,", 0), 0u) << r.out;
    const std::string edl = read_file(dir + "/cut.edl");
    EXPECT_EQ(std::count(edl.begin(), edl.end(), '\n'), 3) << edl;
    EXPECT_EQ(edl.rfind("0.000\t", 0), 0u) << edl;
}

TEST(PelloraBreaks, CutKeepsExactlyTheProgrammesFrames) {
    const std::string dir = make_work_dir({BROADCAST});
    run_result found = run_pellora({"breaks", BROADCAST, "--ranges-out", "keep.avs"}, dir);
    ASSERT_EQ(found.status, 0) << found.err;
    const std::vector<frame_span> kept = trim_ranges(read_file(dir + "/keep.avs"));
    ASSERT_FALSE(kept.empty());
    std::vector<int32_t> expected;
    for (const frame_span& k : kept)
        for (int32_t f = k.first; f <= k.last; ++f) expected.push_back(f);
    // Re-encoded, and with the recording's own pictures but at the cuts.
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"-o", "programme.mp4"},
          std::vector<std::string>{"--copy", "-o", "programme.ts"}}) {
        fs::remove(dir + "/broadcast_short.scl");  // the cut finds the tags itself
        fs::remove(dir + "/cut.avs");
        std::vector<std::string> args{"cut", BROADCAST, "--breaks", "--ranges-out", "cut.avs"};
        args.insert(args.end(), output.begin(), output.end());
        run_result cut = run_pellora(args, dir);
        ASSERT_EQ(cut.status, 0) << output.back() << ": " << cut.err;
        // The search's read of the video serves the cut.
        size_t reads = 0;
        for (size_t at = 0; (at = cut.err.find("reading the video 100%", at)) != std::string::npos;
             ++at)
            ++reads;
        EXPECT_EQ(reads, 1u) << cut.err;
        EXPECT_EQ(trim_ranges(read_file(dir + "/cut.avs")), kept) << output.back();
        // Read by ffmpeg from the pictures themselves.
        EXPECT_EQ(broadcast::frame_numbers(dir + "/" + output.back()), expected) << output.back();
    }
}

TEST(PelloraBreaks, SpotLengthsAndToleranceChangeWhatIsABreak) {
    const broadcast::layout layout = broadcast::short_layout();
    const std::vector<frame_span> all = spans(broadcast::breaks_of(layout));
    ASSERT_EQ(all.size(), 3u);
    struct rule_case {
        std::vector<std::string> options;
        std::vector<frame_span> breaks;
    };
    // Only 15 s spots: the middle break's 30 s stretch (no pause between its two spots) leaves
    // a lone 15 s spot inside the programme. ± 0 s: no stretch is exactly 15 s at 29.97.
    const rule_case cases[] = {
        {{}, all},
        {{"--spot", "15"}, {all[0], all[2]}},
        {{"--spot", "15,30", "--tolerance", "0.02"}, all},
        {{"--tolerance", "0"}, {}},
    };
    const std::string dir = make_work_dir({BROADCAST});
    for (const rule_case& c : cases) {
        std::vector<std::string> args{"breaks", BROADCAST};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = run_pellora(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_near(break_lines(r.out), c.breaks, 2, "break");
    }
}

TEST(PelloraBreaks, SeveralVideosEachUnderItsName) {
    const std::string dir = make_work_dir({BROADCAST});
    fs::copy_file(dir + "/" + BROADCAST, dir + "/again.ts");
    run_result r = run_pellora({"breaks", BROADCAST, "missing.ts", "again.ts"}, dir);
    EXPECT_EQ(r.status, 1);  // the missing one fails, the others are still read
    EXPECT_NE(r.err.find("missing.ts"), std::string::npos) << r.err;
    // Each line starts with its video and a TAB; the rest is the one-video line.
    std::map<std::string, std::string> by_video;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        by_video[line.substr(0, tab)] += line.substr(tab + 1) + "\n";
    }
    ASSERT_EQ(by_video.size(), 2u) << r.out;
    EXPECT_EQ(break_lines(by_video[BROADCAST]).size(), 3u) << r.out;
    EXPECT_EQ(by_video[BROADCAST], by_video["again.ts"]);
}

TEST(PelloraBreaks, UsageErrorsBeforeAnyWork) {
    const std::vector<std::vector<std::string>> cases = {
        {"breaks"},
        {"breaks", "a.ts", "b.ts", "--ranges-out", "keep.avs"},
        {"breaks", "a.ts", "--spot", "0"},
        {"breaks", "a.ts", "--spot", "15,,30"},
        {"breaks", "a.ts", "--spot", "15s"},
        {"breaks", "a.ts", "--tolerance", "-1"},
        {"breaks", "a.ts", "--tolerance", "0.0001"},
        {"breaks", "a.ts", "--breaks"},
        {"cut", "a.ts", "--breaks", "--trim", "keep.avs", "-o", "out.mp4"},
        {"cut", "a.ts", "--spot", "15", "--trim", "keep.avs", "-o", "out.mp4"},
        {"cut", "a.ts", "--breaks"},
        {"scenes", "a.ts", "--spot", "15"},
        {"bar", "a.ts", "--breaks", "-o", "bar.png"},
    };
    const std::string dir = make_work_dir();
    for (const auto& args : cases) {
        run_result r = run_pellora(args, dir);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_EQ(r.err.rfind("pellora: ", 0), 0u) << line << r.err;
        EXPECT_TRUE(r.out.empty()) << line;
    }
}

TEST(BreaksCommand, SecondsAndRules) {
    struct ms_case {
        const char* text;
        bool ok;
        int32_t ms;
    };
    const ms_case cases[] = {
        {"15", true, 15000},  {"0.5", true, 500},   {".5", true, 500},     {"44.95", true, 44950},
        {"0", true, 0},       {"1.234", true, 1234}, {"1.2345", false, 0}, {"", false, 0},
        {".", false, 0},      {"-1", false, 0},      {"1,5", false, 0},    {"1.2.3", false, 0},
        {"2147483", true, 2147483000}, {"2147483.647", true, INT32_MAX},
        {"2147483.648", false, 0},     {"2147484", false, 0},
    };
    for (const ms_case& c : cases) {
        int32_t ms = -1;
        EXPECT_EQ(parse_milliseconds(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    std::vector<int32_t> spots;
    break_rules rules{};
    std::string error;
    ASSERT_TRUE(break_rules_of("", "", spots, rules, error));
    EXPECT_EQ(std::vector<int32_t>(rules.spot_ms, rules.spot_ms + rules.spot_count),
              (std::vector<int32_t>{15000, 30000, 45000, 60000}));
    EXPECT_EQ(rules.tolerance_ms, 500);
    ASSERT_TRUE(break_rules_of("20,40.5", "1", spots, rules, error)) << error;
    EXPECT_EQ(std::vector<int32_t>(rules.spot_ms, rules.spot_ms + rules.spot_count),
              (std::vector<int32_t>{20000, 40500}));
    EXPECT_EQ(rules.tolerance_ms, 1000);
    EXPECT_FALSE(break_rules_of("15,", "", spots, rules, error));
    EXPECT_NE(error.find("--spot"), std::string::npos);
}

TEST(BreaksCommand, LinesAndCutPoints) {
    const video_facts ntsc{"rec.ts", {30000, 1001}, 4496}, pal{"rec.ts", {25, 1}, 100000};
    EXPECT_EQ(format_table(break_table(ntsc, {{0, 898}, {1798, 3146}}), table_format::tsv),
              "0\t898\t00:00:00.00\t29.997\n1798\t3146\t00:00:59.99\t45.012\n");
    EXPECT_EQ(format_table(break_table(pal, {{90000, 90374}}), table_format::tsv),
              "90000\t90374\t01:00:00.00\t15.000\n");
    const std::string csv = format_table(break_table(ntsc, {{1798, 3146}}), table_format::csv);
    EXPECT_NE(csv.find("1798,3146,59.993,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("45.012"), std::string::npos) << csv;
    EXPECT_EQ(format_table(break_table(ntsc, {}), table_format::tsv), "");
    struct points_case {
        std::vector<frame_span> breaks;
        int32_t n;
        std::vector<int32_t> points;
    };
    const points_case cases[] = {
        {{}, 100, {0}},                           // no break: everything, to the end
        {{{0, 29}}, 100, {30}},                   // break at the start
        {{{70, 99}}, 100, {0, 70}},               // at the end
        {{{0, 9}, {40, 49}}, 100, {10, 40, 50}},  // the last range runs to the end
        {{{0, 99}}, 100, {}},                     // nothing left
    };
    for (const points_case& c : cases)
        EXPECT_EQ(programme_cut_points(c.breaks, c.n), c.points);
}

}  // namespace
