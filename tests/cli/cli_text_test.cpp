// What pellora prints and writes, and how it reads its command line.
#include <gtest/gtest.h>

#include "cli_args.h"
#include "cli_ranges.h"
#include "cli_text.h"
#include "progress_view.h"

namespace {

TEST(TagLine, FrameAndItsTimeTruncatedToHundredths) {
    struct line_case {
        int32_t frame, rate, scale;
        const char* line;
    };
    const line_case cases[] = {
        {0, 30000, 1001, "0\t00:00:00.00"},
        {180, 30000, 1001, "180\t00:00:06.00"},        // 6.006 s
        {540, 30000, 1001, "540\t00:00:18.01"},        // 18.018 s: cut, not rounded
        {107892, 30000, 1001, "107892\t00:59:59.99"},  // 3599.9964 s
        {107893, 30000, 1001, "107893\t01:00:00.02"},  // 3600.0298 s
        {90000, 25, 1, "90000\t01:00:00.00"},
    };
    for (const line_case& c : cases) EXPECT_EQ(tag_line(c.frame, c.rate, c.scale), c.line);
}

TEST(TrimScript, RangesTheDropImportReadsBackToTheSameCutPoints) {
    struct script_case {
        std::vector<int32_t> cuts;
        bool keep;
        const char* body;
    };
    const script_case cases[] = {
        {{10, 21, 100, 201}, false, "Trim(10,20) ++ Trim(100,200)\n"},
        {{10, 20, 100, 200}, true, "Trim(10,20) ++ Trim(100,200)\n"},
        {{10, 21, 250}, false, "Trim(10,20) ++ Trim(250,719)\n"},  // an IN point runs to the end
        {{0, 1}, false, "Trim(0,-1)\n"},  // frame 0 alone; Trim(0,0) would mean to the end
        {{0}, true, "Trim(0,719)\n"},    // the whole clip, also read so with the option on
        {{}, false, ""},
    };
    const video_facts video{"rec.ts", {30000, 1001}, 720};
    for (const script_case& c : cases)
        EXPECT_EQ(ranges_text("r.avs", c.cuts, c.keep, video),
                  std::string("# kept ranges of rec.ts\n") + c.body);
    // A name cannot start a line of its own.
    EXPECT_EQ(ranges_text("r.avs", {5}, false, {"a\nTrim(1,2).ts", {25, 1}, 10}),
              "# kept ranges of a?Trim(1,2).ts\nTrim(5,9)\n");
}

TEST(Cp932ToUtf8, ModuleTextsReadInUtf8) {
    EXPECT_EQ(cp932_to_utf8("[\x91\x8D"
                            "00:00:01.00]"),
              "[\xE7\xB7\x8F"
              "00:00:01.00]");
    EXPECT_EQ(cp932_to_utf8("Pellora"), "Pellora");
    EXPECT_EQ(cp932_to_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");  // not a character of the code page
}

TEST(CliArgs, CommandsOperandsAndOptions) {
    cli_args a;
    std::string error;
    ASSERT_TRUE(
        parse_cli_args({"cut", "rec.ts", "--trim", "k.avs", "--keep-markframe", "-o", "out.mp4",
                        "--ranges-out", "r.avs", "--startframe", "0", "--cache", "5"},
                       a, error))
        << error;
    EXPECT_EQ(a.command, cli_command::cut);
    EXPECT_EQ(a.video, "rec.ts");
    EXPECT_EQ(a.trim_script, "k.avs");
    EXPECT_TRUE(a.keep_markframe);
    EXPECT_EQ(a.output, "out.mp4");
    EXPECT_EQ(a.ranges_out, "r.avs");
    EXPECT_EQ(a.startframe, 0);
    EXPECT_EQ(a.cache, 5);
    ASSERT_TRUE(parse_cli_args({"bar", "rec.ts", "--frame", "12", "--width", "900", "-o", "b.png"},
                               a, error));
    EXPECT_EQ(a.frame, 12);
    EXPECT_EQ(a.width, 900);
    ASSERT_TRUE(parse_cli_args({"options", "--make-scl", "on", "--set-mark", "off"}, a, error));
    EXPECT_EQ(a.set_make_scl, 1);
    EXPECT_EQ(a.set_set_mark, 0);
    EXPECT_EQ(a.set_keep_markframe, -1);
    ASSERT_TRUE(parse_cli_args({"scenes", "-"}, a, error));  // a file named "-"
    EXPECT_EQ(a.video, "-");
}

TEST(CliArgs, SeveralVideosHelpAndVersion) {
    cli_args a;
    std::string error;
    ASSERT_TRUE(parse_cli_args({"scenes", "a.ts", "-j", "2", "--rescan", "b.ts", "--format=csv",
                                "--", "-c.ts"},
                               a, error))
        << error;
    EXPECT_EQ(a.videos, (std::vector<std::string>{"a.ts", "b.ts", "-c.ts"}));
    EXPECT_EQ(a.video, "a.ts");
    EXPECT_EQ(a.jobs, 2);
    EXPECT_EQ(a.format, table_format::csv);
    // What each VIDEO's own run repeats: the command and its options, not the VIDEOs or -j.
    EXPECT_EQ(a.one_video_words, (std::vector<std::string>{"scenes", "--rescan", "--format=csv"}));
    ASSERT_TRUE(parse_cli_args({"bar", "a.ts", "b.ts", "--jobs=3", "-o", "pics", "-q"}, a, error));
    EXPECT_EQ(a.one_video_words, (std::vector<std::string>{"bar", "-q"}));
    EXPECT_EQ(a.output, "pics");
    EXPECT_EQ(a.jobs, 3);

    struct help_case {
        std::vector<std::string> argv;
        cli_command command;
        bool help;
    };
    const help_case cases[] = {
        {{"cut", "--help"}, cli_command::cut, true},
        {{"scenes", "a.ts", "--bogus", "-h"}, cli_command::scenes, true},  // help wins
        {{"help", "breaks"}, cli_command::breaks, true},
        {{"help"}, cli_command::help, false},
        {{"--version"}, cli_command::version, false},
        {{"version"}, cli_command::version, false},
    };
    for (const help_case& c : cases) {
        ASSERT_TRUE(parse_cli_args(c.argv, a, error)) << c.argv[0] << ": " << error;
        EXPECT_EQ(a.command, c.command) << c.argv[0];
        EXPECT_EQ(a.help, c.help) << c.argv[0];
    }
    // A file named --help after -- is a VIDEO.
    ASSERT_TRUE(parse_cli_args({"scenes", "--", "--help"}, a, error));
    EXPECT_FALSE(a.help);
    EXPECT_EQ(a.video, "--help");
}

// Help read on an 80-column terminal: no line wraps (one column spare, as a line that fills
// the last one wraps on some terminals).
TEST(CliArgs, HelpFitsAnEightyColumnTerminal) {
    for (cli_command command : {cli_command::help, cli_command::scenes, cli_command::cut,
                                cli_command::breaks, cli_command::bar, cli_command::options,
                                cli_command::version}) {
        std::istringstream usage(command_usage(command));
        std::string line;
        while (std::getline(usage, line)) EXPECT_LT(text_columns(line), 80) << line;
    }
}

TEST(CliArgs, UsageErrorsSayWhatIsWrong) {
    struct usage_case {
        std::vector<std::string> argv;
        const char* error;
    };
    const usage_case cases[] = {
        {{}, "no command"},
        {{"split", "a.ts"}, "unknown command 'split'"},
        {{"scenes"}, "no VIDEO given"},
        {{"cut", "a.ts", "b.ts", "--trim", "k.avs", "-o", "x.mp4"}, "one VIDEO only"},
        {{"cut", "a.ts", "--trim", "k.avs", "-o", "x.mp4", "-j", "2"}, "-j does not apply to cut"},
        {{"scenes", "a.ts", "b.ts", "-j", "0"}, "-j: not a positive number: 0"},
        {{"version", "a.ts"}, "version takes nothing more"},
        {{"help", "split"}, "no command 'split' to help with"},
        {{"scenes", "a.ts", "--rescan=yes"}, "--rescan takes no value"},
        {{"scenes", "a.ts", "-o", "x"}, "-o does not apply to scenes"},
        {{"cut", "a.ts", "-o", "x.mp4"}, "cut needs --trim SCRIPT or --breaks"},
        {{"cut", "a.ts", "--trim", "k.avs"}, "cut needs -o OUT"},
        {{"cut", "a.ts", "--trim", "k.avs", "--copy", "--lossless", "-o", "x.mkv"},
         "cut takes --copy or --lossless, not both"},
        {{"bar", "a.ts"}, "bar needs -o PNG"},
        {{"bar", "a.ts", "-o", "b.png", "--width", "0"}, "--width: not a positive number: 0"},
        {{"bar", "a.ts", "-o", "b.png", "--frame", "-3"}, "--frame: not a non-negative number: -3"},
        {{"bar", "a.ts", "-o", "b.png", "--frame", "12x"},
         "--frame: not a non-negative number: 12x"},
        {{"bar", "a.ts", "-o"}, "-o needs a value"},
        {{"bar", "a.ts", "-o", "b.png", "--ranges-out", "r"}, "--ranges-out does not apply to bar"},
        {{"options", "--make-scl", "yes"}, "--make-scl: expected on or off, got yes"},
        {{"options", "a.ts"}, "options takes no operand"},
        {{"scenes", "a.ts", "--fast"}, "unknown option --fast"},
    };
    for (const usage_case& c : cases) {
        cli_args a;
        std::string error;
        EXPECT_FALSE(parse_cli_args(c.argv, a, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

namespace {

// The line without the bar's cells, which the cases count apart.
std::string without_cells(const std::string& line, int& done, int& rest) {
    std::string out;
    done = rest = 0;
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, 3, "\u2588") == 0) {
            ++done, i += 3;
        } else if (line.compare(i, 3, "\u2591") == 0) {
            ++rest, i += 3;
        } else {
            out += line[i++];
        }
    }
    return out;
}

TEST(ProgressLine, RateAndTimeLeftFittedToTheWidth) {
    struct line_case {
        progress_look look;
        int columns;
        const char* text;  // without the cells
        int cells;
    };
    const char* name = "writing /recordings/2026-12-24 night programme.mkv";
    const line_case cases[] = {
        // 500 frames, half the phase, in 10 s: 10 s more at 50 fps.
        {{"scene search: silence", 0.5, 0, 10, 500}, 100,
         "scene search: silence   50%  10.0 s left, 50 fps", 30},
        {{"scene search: silence", 0.5, 0, 10, 0}, 100, "scene search: silence   50%  10.0 s left",
         30},
        // Too early to say, and nothing left to say at the end.
        {{"scene search: silence", 0.5, 0, 0.5, 500}, 100, "scene search: silence   50%", 30},
        {{"scene search: silence", 1.0, 0, 20, 1000}, 100, "scene search: silence  100%", 30},
        {{"reading the video", 0.25, 0, 30, 0}, 100, "reading the video   25%  1:30 left", 30},
        {{"reading the video", 0.001, 0, 30, 0}, 100, "reading the video    0%", 30},
        {{"reading the video", 0.1, 0, 400, 0}, 100, "reading the video   10%  1:00:00 left", 30},
        // Narrower: the bar gives way first, then the rate, the time left, then the name.
        {{"scene search: silence", 0.5, 0, 10, 500}, 64,
         "scene search: silence   50%  10.0 s left, 50 fps", 16},
        {{"scene search: silence", 0.5, 0, 10, 500}, 60, "scene search: silence   50%  10.0 s left",
         16},
        {{"scene search: silence", 0.5, 0, 10, 500}, 40, "scene search: silence   50%", 13},
        {{name, 0.5, 0, 10, 0}, 40, "writing /re...gramme.mkv   50%", 10},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " " + c.look.label);
        const std::string line = progress_line(c.look, c.columns, false);
        int done = 0, rest = 0;
        EXPECT_EQ(without_cells(line, done, rest), c.text);
        if (c.cells) {
            EXPECT_EQ(done + rest, c.cells);
        }
        EXPECT_EQ(done, static_cast<int>(c.look.fraction * 100) * (done + rest) / 100);
        EXPECT_LE(text_columns(line), c.columns) << line;
    }
    // In colour, only the done part is coloured; the width counts no escape.
    const progress_look look{"scene search: silence", 0.5, 0x0099FF33, 0, 0};
    const std::string coloured = progress_line(look, 60, true);
    EXPECT_NE(coloured.find("\033[38;2;51;255;153m\u2588"), std::string::npos) << coloured;
    EXPECT_EQ(text_columns(coloured), text_columns(progress_line(look, 60, false)));
}

TEST(ProgressLine, ADetailAfterTheTimeLeftGoesBeforeIt) {
    // The copy cut's count of re-encoded pictures: after the time left, and given up right
    // after the rate when the line is too wide.
    const progress_look look{"writing cut.ts", 0.5, 0, 10, 0, "12 pictures re-encoded"};
    const struct {
        int columns;
        const char* text;
    } cases[] = {
        {100, "writing cut.ts   50%  10.0 s left  (12 pictures re-encoded)"},
        {60, "writing cut.ts   50%  10.0 s left"},
        {30, "writing cut.ts   50%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = progress_line(look, c.columns, false);
        int done = 0, rest = 0;
        EXPECT_EQ(without_cells(line, done, rest), c.text);
        EXPECT_LE(text_columns(line), c.columns) << line;
    }
}

TEST(ProgressLine, NamesShortenedInTheMiddleByColumns) {
    EXPECT_EQ(shorten_middle("abcdefghij", 10), "abcdefghij");
    EXPECT_EQ(shorten_middle("abcdefghij", 9), "abc...hij");
    EXPECT_EQ(shorten_middle("abcdefghij", 8), "abc...ij");
    // Wide characters take two columns and are never split.
    const std::string wide = "\u9332\u753b\u756a\u7d44\u4e00\u89a7.ts";  // six wide, then .ts
    EXPECT_EQ(text_columns(wide), 15);
    EXPECT_EQ(shorten_middle(wide, 10), "\u9332\u753b....ts");
    EXPECT_LE(text_columns(shorten_middle(wide, 9)), 9);
}

TEST(ProgressLine, ColourOnlyWhenTheTerminalTakesIt) {
    struct env_case {
        const char* no_colour;
        const char* term;
        bool colour;
    };
    const env_case cases[] = {
        {nullptr, "xterm-256color", true}, {"1", "xterm-256color", false},
        {"", "xterm", true},  // NO_COLOR set but empty does not count
        {nullptr, "dumb", false},          {nullptr, nullptr, true},
    };
    for (const env_case& c : cases) {
        c.no_colour ? setenv("NO_COLOR", c.no_colour, 1) : unsetenv("NO_COLOR");
        c.term ? setenv("TERM", c.term, 1) : unsetenv("TERM");
        EXPECT_EQ(colour_wanted(), c.colour) << (c.no_colour ? c.no_colour : "-") << " "
                                             << (c.term ? c.term : "-");
    }
    unsetenv("NO_COLOR");
}

}  // namespace
