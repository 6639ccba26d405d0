// The tables scenes prints and the ranges files other tools read: exact times, read back to
// the same frames, and the warnings a user gets about a list that does not fit the video.
#include <gtest/gtest.h>

#include "formats/ranges.h"
#include "formats/table.h"

namespace {

const video_facts NTSC{"rec \"1\".ts", {30000, 1001}, 720};

TEST(FrameTime, NearestFrameStartReadsBackEveryWrittenFrame) {
    for (video_rate r : {video_rate{30000, 1001}, video_rate{25, 1}, video_rate{60000, 1001},
                         video_rate{24000, 1001}}) {
        SCOPED_TRACE(r.rate);
        // Millisecond text: across a long recording and at its far end.
        for (int64_t f : {int64_t{0}, int64_t{1}, int64_t{449}, int64_t{450}, int64_t{107892},
                          int64_t{2000000}, int64_t{2000001}})
            EXPECT_EQ(nearest_frame(std::stod(seconds_text(frame_start_seconds(f, r))), r), f);
    }
    const video_rate ntsc{30000, 1001};
    EXPECT_EQ(nearest_frame(-1.0, ntsc), 0);
    EXPECT_EQ(nearest_frame(6.006 + 0.016, ntsc), 180);  // just under half a frame past 180
    EXPECT_EQ(nearest_frame(6.006 + 0.017, ntsc), 181);
    EXPECT_EQ(nearest_frame(1.0, video_rate{0, 1}), 0);
}

TEST(TagTable, EachFormatCarriesFramesSecondsAndTimes) {
    const table t = tag_table(NTSC, {180, 540});
    struct format_case {
        table_format format;
        const char* text;
    };
    const format_case cases[] = {
        {table_format::tsv, "180\t00:00:06.00\n540\t00:00:18.01\n"},
        {table_format::csv, "frame,seconds,time\n180,6.006,00:00:06.00\n540,18.018,00:00:18.01\n"},
        {table_format::json,
         "{\"video\": \"rec \\\"1\\\".ts\", \"frame_rate\": \"30000/1001\", \"fps\": 29.97, "
         "\"frame_count\": 720, \"tags\": [\n"
         "  {\"frame\": 180, \"seconds\": 6.006, \"time\": \"00:00:06.00\"},\n"
         "  {\"frame\": 540, \"seconds\": 18.018, \"time\": \"00:00:18.01\"}\n]}\n"},
    };
    for (const format_case& c : cases) EXPECT_EQ(format_table(t, c.format), c.text);
    // No tags: CSV keeps its header, JSON its list.
    const table none = tag_table(NTSC, {});
    EXPECT_EQ(format_table(none, table_format::tsv), "");
    EXPECT_EQ(format_table(none, table_format::csv), "frame,seconds,time\n");
    EXPECT_NE(format_table(none, table_format::json).find("\"tags\": []}"), std::string::npos);
}

TEST(TagTable, OtherColumnsNameTheirTimeFields) {
    table t{"breaks", NTSC,
            {{table_column::kind::frame, "first"},
             {table_column::kind::frame, "last"},
             {table_column::kind::start, "start_seconds"},
             {table_column::kind::length, "length_seconds"}},
            {{0, 449, 0, 450}}};
    EXPECT_EQ(format_table(t, table_format::tsv), "0\t449\t00:00:00.00\t15.015\n");
    EXPECT_EQ(format_table(t, table_format::csv),
              "first,last,start_seconds,start_time,length_seconds\n0,449,0.000,00:00:00.00,15.015\n");
    EXPECT_NE(format_table(t, table_format::json)
                  .find("\"breaks\": [\n  {\"first\": 0, \"last\": 449, \"start_seconds\": 0.000, "
                        "\"start_time\": \"00:00:00.00\", \"length_seconds\": 15.015}\n]}\n"),
              std::string::npos);
}

TEST(TagTable, FormatNames) {
    table_format f = table_format::tsv;
    EXPECT_TRUE(parse_table_format("json", f));
    EXPECT_EQ(f, table_format::json);
    EXPECT_TRUE(parse_table_format("csv", f));
    EXPECT_EQ(f, table_format::csv);
    EXPECT_FALSE(parse_table_format("JSON", f));
    EXPECT_FALSE(parse_table_format("", f));
    EXPECT_EQ(f, table_format::csv);
}

TEST(KeptRanges, CutPointsReadTwoByTwo) {
    struct kept_case {
        std::vector<int32_t> cuts;
        bool keep;
        std::vector<frame_range> kept;
    };
    const kept_case cases[] = {
        {{10, 21, 100, 201}, false, {{10, 20}, {100, 200}}},
        {{10, 20, 100, 200}, true, {{10, 20}, {100, 200}}},
        {{10, 21, 250}, false, {{10, 20}, {250, 719}}},  // an IN point runs to the end
        {{0}, true, {{0, 719}}},
        {{}, false, {}},
    };
    for (const kept_case& c : cases) EXPECT_EQ(kept_ranges(c.cuts, c.keep, 720), c.kept);
}

TEST(RangesFormat, ChosenByExtension) {
    const std::pair<const char*, ranges_format> cases[] = {
        {"a.avs", ranges_format::trim},   {"a.txt", ranges_format::trim},
        {"dir.edl/a", ranges_format::trim}, {"a.EDL", ranges_format::edl},
        {"a.csv", ranges_format::csv},    {"a.ffmeta", ranges_format::ffmeta},
        {"a.xml", ranges_format::xml},
    };
    for (auto [path, format] : cases) EXPECT_EQ(ranges_format_of(path), format) << path;
}

TEST(WriteRanges, EveryFormatFromTheSameKeptRanges) {
    const std::vector<frame_range> kept = {{0, 179}, {300, 449}, {600, 719}};
    struct write_case {
        ranges_format format;
        const char* text;
    };
    const write_case cases[] = {
        {ranges_format::trim,
         "# kept ranges of rec \"1\".ts\nTrim(0,179) ++ Trim(300,449) ++ Trim(600,719)\n"},
        {ranges_format::edl, "6.006\t10.010\t0\n15.015\t20.020\t0\n"},
        {ranges_format::csv,
         "0.000,6.006,frames 0-179\n10.010,15.015,frames 300-449\n20.020,24.024,frames 600-719\n"},
        {ranges_format::ffmeta,
         ";FFMETADATA1\n"
         "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=0\nEND=180\ntitle=Part 1 (frames 0-179)\n"
         "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=180\nEND=330\ntitle=Part 2 (frames 300-449)\n"
         "[CHAPTER]\nTIMEBASE=1001/30000\nSTART=330\nEND=450\ntitle=Part 3 (frames 600-719)\n"},
    };
    for (const write_case& c : cases)
        EXPECT_EQ(write_ranges(c.format, kept, NTSC), c.text) << int(c.format);
    const std::string xml = write_ranges(ranges_format::xml, kept, NTSC);
    // Output frame 180 starts at 180 x 1001 / 30000 s = 6.006 s exactly; 450 at 15.015 s.
    EXPECT_NE(xml.find("<ChapterTimeStart>00:00:06.006000000</ChapterTimeStart>\n      "
                       "<ChapterTimeEnd>00:00:11.011000000</ChapterTimeEnd>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<ChapterTimeEnd>00:00:15.015000000</ChapterTimeEnd>"), std::string::npos);
    EXPECT_EQ(xml.find("<ChapterAtom>", xml.rfind("</ChapterAtom>")), std::string::npos);
}

TEST(WriteRanges, TrimCallsTheDropCannotMisread) {
    const std::pair<std::vector<frame_range>, const char*> cases[] = {
        {{{0, 0}, {5, 9}}, "Trim(0,-1) ++ Trim(5,9)\n"},  // Trim(0,0) would be the whole clip
        {{{10, 20}, {719, 719}}, "Trim(10,20) ++ Trim(719,0)\n"},  // one-frame end: to the end
        {{{0, 719}}, "Trim(0,719)\n"},
    };
    for (const auto& [kept, line] : cases) {
        const std::string text = write_ranges(ranges_format::trim, kept, NTSC);
        EXPECT_EQ(text.substr(text.find('\n') + 1), line);
    }
    // Control characters of a name stay inside the comment line.
    EXPECT_EQ(write_ranges(ranges_format::trim, {}, {"a\nTrim(1,2).ts", {25, 1}, 10}),
              "# kept ranges of a?Trim(1,2).ts\n");
}

TEST(ReadRanges, EdlAndCsvReadBackToTheWrittenFrames) {
    const std::vector<std::vector<frame_range>> cases = {
        {{0, 179}, {300, 449}, {600, 719}},
        {{1, 1}, {3, 718}},
        {{0, 719}},
        {{449, 450}},
    };
    for (video_facts v : {NTSC, video_facts{"b.ts", {25, 1}, 720},
                          video_facts{"c.ts", {60000, 1001}, 720}})
        for (const auto& kept : cases)
            for (ranges_format f : {ranges_format::edl, ranges_format::csv}) {
                ranges_read got;
                std::string error;
                ASSERT_TRUE(read_ranges(f, write_ranges(f, kept, v), v, got, error)) << error;
                EXPECT_EQ(got.kept, kept) << int(f) << " at " << v.rate.rate;
                EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
            }
}

TEST(ReadRanges, ForeignFilesAndTheirWarnings) {
    struct read_case {
        ranges_format format;
        const char* text;
        std::vector<frame_range> kept;
        std::vector<std::string> warnings;
    };
    const read_case cases[] = {
        // LosslessCut: empty start and end, quoted labels, a header row.
        {ranges_format::csv,
         "start,end,name\n,6.006,\"First, the opening\"\n20.02,,Last\n",
         {{0, 179}, {600, 719}},
         {}},
        // comskip writes two decimals and tabs; Kodi's 3 is a commercial break too.
        {ranges_format::edl, "6.01\t10.01\t0\n15.02 20.02 3\n", {{0, 179}, {300, 449}, {600, 719}},
         {}},
        {ranges_format::edl, "1.0 2.0 1\n6.006 10.010 0\n", {{0, 179}, {300, 719}},
         {"line 1: action 1 removes nothing; skipped"}},
        {ranges_format::csv, "10,20,a\n0,15,b\n", {{0, 598}},
         {"range 2 (frames 0-449) comes before range 1", "range 2 (frames 0-449) overlaps range 1"}},
        {ranges_format::csv, "20,30,a\nnonsense\n", {{599, 719}},
         {"line 2 is not a range; skipped", "range 1 (frames 599-898) runs past the video's last frame 719"}},
        {ranges_format::csv, "30,40,a\n0,1,b\n", {{0, 29}},
         {"range 1 (frames 899-1198) lies beyond the video's 720 frames",
          "range 2 (frames 0-29) comes before range 1"}},
        {ranges_format::csv, "10,5,a\n", {{150, 299}},  // 5 s to 10 s
         {"range 1 (frames 300-149) ends before it starts"}},
        // Saved by a Windows editor: a UTF-8 byte order mark and CRLF line ends.
        {ranges_format::csv, "\xEF\xBB\xBF" "0,6.006,a\r\n20.02,24.024,b\r\n",
         {{0, 179}, {600, 719}},
         {}},
        {ranges_format::edl, "\xEF\xBB\xBF" "6.006\t20.02\t0\r\n", {{0, 179}, {600, 719}}, {}},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.text);
        ranges_read got;
        std::string error;
        ASSERT_TRUE(read_ranges(c.format, c.text, NTSC, got, error)) << error;
        EXPECT_EQ(got.kept, c.kept);
        EXPECT_EQ(got.warnings, c.warnings);
    }
    ranges_read got;
    std::string error;
    EXPECT_FALSE(read_ranges(ranges_format::edl, "not an edit list\n", NTSC, got, error));
    EXPECT_EQ(error, "no range in it");
    EXPECT_FALSE(read_ranges(ranges_format::csv, "", NTSC, got, error));
    // An edit list without a removed part keeps the whole video.
    ASSERT_TRUE(read_ranges(ranges_format::edl, "# nothing removed\n", NTSC, got, error));
    EXPECT_EQ(got.kept, (std::vector<frame_range>{{0, 719}}));
}

TEST(TrimScriptWarnings, TheRangesAsTheDropReadsThem) {
    struct warn_case {
        const char* script;
        std::vector<std::string> warnings;
    };
    const warn_case cases[] = {
        {"Trim(0,179) ++ Trim(300,449)\n# Trim(10,800)\n", {}},
        {"Trim(100,200)\nTrim(150,250)\n", {"range 2 (frames 150-250) overlaps range 1"}},
        {"Trim(300,400) ++ Trim(0,10)\n", {"range 2 (frames 0-10) comes before range 1"}},
        {"Trim(700,800)\n", {"range 1 (frames 700-800) runs past the video's last frame 719"}},
        {"Trim(800,0)\n", {"range 1 (frames 800-800) lies beyond the video's 720 frames"}},
        {"Trim(20,-5)\n", {}},
        // Calls the drop skips without a word; other calls and comments are no ranges.
        {"Trim(0,179) ++ Trim(300 449)\nAssumeFPS(30000,1001) # trim(1 ,2)\ntrim(500 ,600)\n",
         {"line 1: Trim(300 449) is not read as a range; skipped",
          "line 3: trim(500 ,600) is not read as a range; skipped"}},
    };
    for (const warn_case& c : cases)
        EXPECT_EQ(trim_script_warnings(c.script, false, 720), c.warnings) << c.script;
}

}  // namespace
