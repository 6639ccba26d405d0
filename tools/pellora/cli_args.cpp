#include "cli_args.h"

#include <charconv>
#include <filesystem>
#include <map>

#include "output_file.h"

// Each command's usage; `pellora help` shows them all, `pellora CMD --help` its own. No line
// fills the 80 columns of a terminal.
#define SCENES_USAGE \
    "  pellora scenes VIDEO... [--rescan] [--format tsv|csv|json] [-j N]\n" \
    "      scene changes inside pauses of the sound: VIDEO's .scl when it has one\n" \
    "      (said on stderr; --rescan searches again), else searched into it; one\n" \
    "      line per tag, <frame>\\t<HH:MM:SS.hh> (frames from 0); csv:\n" \
    "      frame,seconds,time; json: the video, frame rate, frame count and each\n" \
    "      tag's frame, seconds and time\n"
#define CUT_USAGE \
    "  pellora cut VIDEO --trim RANGES [--keep-markframe] -o OUT [--ranges-out FILE]\n" \
    "             [--lossless | --copy]\n" \
    "      keeps the ranges of RANGES (a Trim script; .edl and .csv read as their\n" \
    "      kind), writes them to OUT (re-encoded, the format from OUT's extension;\n" \
    "      a chapter per range in .mkv and .mp4, .mkv only with --copy; the\n" \
    "      source's title and track languages kept) and prints the junction tags\n" \
    "      (frames from 0); --copy keeps the recording's own pictures and sound,\n" \
    "      re-encoding only the pictures at each cut; the last stderr line sums up\n" \
    "      what was kept\n" \
    "  pellora cut VIDEO --breaks [--spot ...] [--tolerance S] [--copy] -o OUT\n" \
    "      cuts the breaks out: the programme's ranges dropped on the bar, then the\n" \
    "      cut\n"
#define BREAKS_USAGE \
    "  pellora breaks VIDEO... [--ranges-out FILE] [--spot 15,30,45,60]\n" \
    "             [--tolerance 0.5] [--format tsv|csv|json] [-j N]\n" \
    "      commercial breaks from the tags (as scenes gets them): runs of spots of\n" \
    "      those lengths in seconds; one line per break,\n" \
    "      <first>\\t<last>\\t<HH:MM:SS.hh>\\t<seconds> (frames from 0); the\n" \
    "      programme's ranges to FILE (one VIDEO) in the format of its extension\n"
#define BAR_USAGE \
    "  pellora bar VIDEO... [--trim RANGES] [--frame F] [--width R] -o PNG [-j N]\n" \
    "      paints the bar into PNG (- for stdout) and prints its title; -o may\n" \
    "      name a folder (with several VIDEOs it must), each picture named after\n" \
    "      its video\n"
#define OPTIONS_USAGE \
    "  pellora options [--keep-markframe on|off] [--make-scl on|off]\n" \
    "                  [--set-mark on|off]\n" \
    "      shows (name=on|off) or sets the module's options\n"
#define VERSION_USAGE \
    "  pellora version (or --version)\n" \
    "      the version, the libav libraries and the decoder found\n"
#define COMMON_USAGE \
    "Outputs: -y/--overwrite replaces an existing one, -n (the default) refuses;\n" \
    "never the video, its .scl or .aac, or the ranges read; --ranges-out - prints\n" \
    "to stdout. RANGES and --ranges-out by extension: .avs Trim script, .edl\n" \
    "removed parts, .csv kept segments, .ffmeta and .xml (out only) chapters.\n" \
    "Several VIDEOs: -j N at a time (default half the cores); each line starts\n" \
    "with the video and a TAB; a last stderr line sums up.\n" \
    "-q: errors only. --opt=value is --opt value.\n" \
    "Host settings for this run: --startframe N, --cache N (else aviutl.ini beside\n" \
    "pellora).\n" \
    "The video's sound: --audio N, the N-th of its audio tracks from 0 (else its\n" \
    "first).\n" \
    "Exit status: 0 done, 1 failed, 2 usage error, 130 (128 + signal) interrupted.\n"

const char* const CLI_USAGE = "usage: pellora COMMAND ...\n" SCENES_USAGE CUT_USAGE BREAKS_USAGE
    BAR_USAGE OPTIONS_USAGE VERSION_USAGE COMMON_USAGE;

std::string command_usage(cli_command command) {
    const char* own = nullptr;
    switch (command) {
    case cli_command::scenes: own = SCENES_USAGE; break;
    case cli_command::cut: own = CUT_USAGE; break;
    case cli_command::breaks: own = BREAKS_USAGE; break;
    case cli_command::bar: own = BAR_USAGE; break;
    case cli_command::options: own = OPTIONS_USAGE; break;
    case cli_command::version: own = VERSION_USAGE; break;
    default: return CLI_USAGE;
    }
    return std::string("usage:\n") + own + COMMON_USAGE;
}

std::string usage_hint(const std::string& command) {
    return command.empty() ? "see: pellora help" : "see: pellora " + command + " --help";
}

namespace {

bool parse_int(const std::string& text, int32_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parse_switch(const std::string& text, int32_t& value) {
    if (text == "on" || text == "1")
        value = 1;
    else if (text == "off" || text == "0")
        value = 0;
    else
        return false;
    return true;
}

// The same file, also through a link or another spelling of its path (one that does not
// exist yet included).
bool same_video(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pa = std::filesystem::absolute(a, ec).lexically_normal();
    const std::filesystem::path pb = std::filesystem::absolute(b, ec).lexically_normal();
    return pa == pb || same_file(a, b);
}

}  // namespace

bool parse_cli_args(const std::vector<std::string>& argv, cli_args& args, std::string& error) {
    args = cli_args{};
    if (argv.empty()) {
        error = "no command";
        return false;
    }
    static const std::map<std::string, cli_command> commands = {
        {"scenes", cli_command::scenes}, {"cut", cli_command::cut},
        {"bar", cli_command::bar},       {"options", cli_command::options},
        {"help", cli_command::help},     {"--help", cli_command::help},
        {"breaks", cli_command::breaks}, {"-h", cli_command::help},
        {"version", cli_command::version}, {"--version", cli_command::version},
    };
    auto found = commands.find(argv[0]);
    if (found == commands.end()) {
        error = "unknown command '" + argv[0] + "'";
        return false;
    }
    args.command = found->second;
    if (args.command == cli_command::help) {
        // help CMD: that command's usage.
        if (argv.size() > 1) {
            auto named = commands.find(argv[1]);
            if (named == commands.end() || named->second == cli_command::help) {
                error = "no command '" + argv[1] + "' to help with";
                return false;
            }
            args.command = named->second;
            args.help = true;
        }
        return true;
    }
    // CMD --help wins over anything else on the line.
    for (size_t i = 1; i < argv.size() && argv[i] != "--"; ++i)
        if (argv[i] == "--help" || argv[i] == "-h") {
            args.help = true;
            return true;
        }
    if (args.command == cli_command::version) {
        if (argv.size() > 1) {
            error = "version takes nothing more";
            return false;
        }
        return true;
    }

    std::vector<std::string> operands;
    std::vector<bool> for_every_video(argv.size(), true);  // words the one-VIDEO runs repeat
    bool format_given = false;
    bool options_end = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        std::string a = argv[i];
        // --opt=value is --opt value.
        std::optional<std::string> inline_value;
        if (!options_end && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inline_value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        }
        bool value_taken = false;
        auto value = [&](std::string& out) {
            value_taken = true;
            if (inline_value) {
                out = *inline_value;
                return true;
            }
            if (i + 1 >= argv.size()) {
                error = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto number = [&](std::optional<int32_t>& out, bool positive) {
            std::string text;
            int32_t v = 0;
            if (!value(text)) return false;
            if (!parse_int(text, v) || (positive && v <= 0) || v < 0) {
                error =
                    a + ": not a " + (positive ? "positive" : "non-negative") + " number: " + text;
                return false;
            }
            out = v;
            return true;
        };
        auto option_switch = [&](int32_t& out) {
            std::string text;
            if (!value(text)) return false;
            if (!parse_switch(text, out)) {
                error = a + ": expected on or off, got " + text;
                return false;
            }
            return true;
        };
        bool ok = true;
        const size_t word = i;
        if (options_end || a == "-" || a.empty() || a[0] != '-') {
            operands.push_back(a);
            for_every_video[word] = false;
            continue;
        }
        if (a == "--") {
            options_end = true;
            for_every_video[word] = false;
            continue;
        }
        if (a == "-o" || a == "--output" || a == "-j" || a == "--jobs")
            for (size_t k = word; k <= word + (inline_value ? 0 : 1) && k < argv.size(); ++k)
                for_every_video[k] = false;
        if (a == "-o" || a == "--output")
            ok = value(args.output);
        else if (a == "-j" || a == "--jobs")
            ok = number(args.jobs, true);
        else if (a == "--trim")
            ok = value(args.trim_script);
        else if (a == "--ranges-out")
            ok = value(args.ranges_out);
        else if (a == "--frame")
            ok = number(args.frame, false);
        else if (a == "--width")
            ok = number(args.width, true);
        else if (a == "--audio")
            ok = number(args.audio, false);
        else if (a == "--startframe")
            ok = number(args.startframe, false);
        else if (a == "--cache")
            ok = number(args.cache, false);
        else if (a == "--spot")
            ok = value(args.spots);
        else if (a == "--tolerance")
            ok = value(args.tolerance);
        else if (a == "--breaks")
            args.breaks = true;
        else if (a == "--lossless")
            args.lossless = true;
        else if (a == "--copy")
            args.copy = true;
        else if (a == "--format") {
            std::string name;
            ok = value(name);
            if (ok && !parse_table_format(name, args.format)) {
                error = "--format: expected tsv, csv or json, got " + name;
                return false;
            }
            format_given = true;
        } else if (a == "-y" || a == "--overwrite")
            args.overwrite = true;
        else if (a == "-n" || a == "--no-overwrite")
            args.overwrite = false;
        else if (a == "--rescan")
            args.rescan = true;
        else if (a == "-q" || a == "--quiet")
            args.quiet = true;
        else if (a == "--keep-markframe" && args.command == cli_command::options)
            ok = option_switch(args.set_keep_markframe);
        else if (a == "--keep-markframe")
            args.keep_markframe = true;
        else if (a == "--make-scl" && args.command == cli_command::options)
            ok = option_switch(args.set_make_scl);
        else if (a == "--set-mark" && args.command == cli_command::options)
            ok = option_switch(args.set_set_mark);
        else {
            error = "unknown option " + a;
            return false;
        }
        if (!ok) return false;
        if (inline_value && !value_taken) {
            error = a + " takes no value";
            return false;
        }
    }

    const bool takes_video = args.command != cli_command::options;
    const bool takes_videos = args.command == cli_command::breaks ||
                              args.command == cli_command::scenes ||
                              args.command == cli_command::bar;
    if (takes_videos && !operands.empty()) {
        // A video twice would be searched twice at once, each run writing the same list.
        for (size_t i = 1; i < operands.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (same_video(operands[j], operands[i])) {
                    error = operands[j] == operands[i]
                                ? operands[i] + " is given twice"
                                : operands[j] + " and " + operands[i] + " are the same file";
                    return false;
                }
        args.videos = operands;
        args.video = operands[0];
        for (size_t i = 0; i < argv.size(); ++i)
            if (for_every_video[i]) args.one_video_words.push_back(argv[i]);
    } else if (takes_video) {
        if (operands.size() != 1) {
            error = operands.empty() ? "no VIDEO given" : "one VIDEO only";
            return false;
        }
        args.video = operands[0];
    } else if (!operands.empty()) {
        error = "options takes no operand";
        return false;
    }
    auto allowed = [&](bool ok_here, const char* what) {
        if (!ok_here) error = std::string(what) + " does not apply to " + argv[0];
        return ok_here;
    };
    const bool cut = args.command == cli_command::cut, bar = args.command == cli_command::bar;
    if (!allowed(cut || bar || args.trim_script.empty(), "--trim") ||
        !allowed(cut || bar || args.output.empty(), "-o") ||
        !allowed(cut || args.command == cli_command::breaks || args.ranges_out.empty(),
                 "--ranges-out") ||
        !allowed(cut || args.command == cli_command::breaks ||
                     (args.spots.empty() && args.tolerance.empty()),
                 args.spots.empty() ? "--tolerance" : "--spot") ||
        !allowed(cut || !args.breaks, "--breaks") ||
        !allowed(cut || !args.keep_markframe, "--keep-markframe") ||
        !allowed(cut || !args.lossless, "--lossless") || !allowed(cut || !args.copy, "--copy") ||
        !allowed(bar || !args.frame, "--frame") ||
        !allowed(bar || !args.width, "--width") ||
        !allowed(args.command != cli_command::options || !args.audio, "--audio") ||
        !allowed(args.command == cli_command::scenes || args.command == cli_command::breaks ||
                     !format_given,
                 "--format") ||
        !allowed(args.command == cli_command::scenes || !args.rescan, "--rescan") ||
        !allowed(takes_videos || !args.jobs, "-j"))
        return false;
    if (args.copy && args.lossless) {
        error = "cut takes --copy or --lossless, not both";
        return false;
    }
    if (cut && args.trim_script.empty() == !args.breaks) {
        error = args.breaks ? "cut takes --trim SCRIPT or --breaks, not both"
                            : "cut needs --trim SCRIPT or --breaks";
        return false;
    }
    if (cut && !args.breaks && !(args.spots.empty() && args.tolerance.empty())) {
        error = std::string(args.spots.empty() ? "--tolerance" : "--spot") + " needs --breaks";
        return false;
    }
    if (args.command == cli_command::breaks && args.videos.size() > 1 &&
        !args.ranges_out.empty()) {
        error = "--ranges-out takes one VIDEO";
        return false;
    }
    if ((cut || bar) && args.output.empty()) {
        error = std::string(argv[0]) + " needs -o " + (cut ? "OUT" : "PNG");
        return false;
    }
    return true;
}
