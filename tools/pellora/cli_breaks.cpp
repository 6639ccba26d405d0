#include "cli_breaks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli_commands.h"
#include "cli_ranges.h"
#include "cli_scenes.h"
#include "cli_session.h"
#include "output/frame_writer.h"
#include "output_file.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    fprintf(stderr, "pellora: %s\n", message.c_str());
    return 1;
}

int usage(const std::string& message) {
    fprintf(stderr, "pellora: %s\n%s\n", message.c_str(), usage_hint("breaks").c_str());
    return EXIT_USAGE;
}

struct video_breaks {
    std::vector<frame_span> breaks;
    media_info info;
    std::unique_ptr<libav_source> source;  // the video as read, where asked for
};

// The tags of one video as `scenes` gets them (the list on file, else the search), and the
// breaks among them. 0, 1 or 128 + a signal; error says why, or is empty when the search's
// own report is on stderr already.
int find_video_breaks(const std::string& video, const cli_args& args, const break_rules& rules,
                      video_breaks& found, std::string& error, bool keep_source = false) {
    progress_view progress(args.quiet);
    cli_session session(progress);
    tag_search search{video, false, {}};
    search.settings.startframe = args.startframe;
    search.settings.cache = args.cache;
    if (args.width) search.settings.bar_width = *args.width;
    if (args.audio) search.settings.audio_track = *args.audio;
    // Cancelled tags are not all the tags: no breaks from them.
    const tag_result tagged = open_with_tags(session, progress, search);
    if (tagged.status != 0) {
        error.clear();
        return tagged.status;
    }
    const std::vector<int32_t>& tags = tagged.tags;
    progress.finish();
    found.info = session.source().info();
    // Breaks and programme alternate, so there is at most one break per two stretches, plus one.
    std::vector<frame_span> breaks(tags.size() / 2 + 2);
    const int32_t count =
        find_breaks(tags.data(), static_cast<int32_t>(tags.size()), found.info.frame_count,
                    found.info.video_rate, found.info.video_scale, rules, breaks.data(),
                    static_cast<int32_t>(breaks.size()));
    breaks.resize(std::min(breaks.size(), static_cast<size_t>(count)));
    found.breaks = std::move(breaks);
    if (!session.finish(error)) return 1;
    if (keep_source) found.source = session.take_source();
    return 0;
}

}  // namespace

bool parse_milliseconds(const std::string& text, int32_t& ms) {
    int64_t whole = 0, fraction = 0;
    int digits = 0, decimals = -1;  // -1: no point yet
    for (char c : text) {
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            if (decimals < 0) {
                whole = whole * 10 + (c - '0');
                if (whole > INT32_MAX / 1000) return false;
            } else if (++decimals <= 3) {
                fraction = fraction * 10 + (c - '0');
            } else {
                return false;
            }
            ++digits;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) fraction *= 10;
    if (whole * 1000 + fraction > INT32_MAX) return false;
    ms = static_cast<int32_t>(whole * 1000 + fraction);
    return true;
}

bool break_rules_of(const std::string& spots, const std::string& tolerance,
                    std::vector<int32_t>& spots_ms, break_rules& rules, std::string& error) {
    rules = default_break_rules();
    spots_ms.assign(rules.spot_ms, rules.spot_ms + rules.spot_count);
    if (!spots.empty()) {
        spots_ms.clear();
        size_t from = 0;
        while (true) {
            const size_t comma = spots.find(',', from);
            const std::string one = spots.substr(from, comma - from);
            int32_t ms = 0;
            if (!parse_milliseconds(one, ms) || ms == 0) {
                error = "--spot: not a length in seconds above 0: '" + one + "'";
                return false;
            }
            spots_ms.push_back(ms);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    if (!tolerance.empty() && !parse_milliseconds(tolerance, rules.tolerance_ms)) {
        error = "--tolerance: not a number of seconds: '" + tolerance + "'";
        return false;
    }
    rules.spot_ms = spots_ms.data();
    rules.spot_count = static_cast<int32_t>(spots_ms.size());
    return true;
}

table break_table(const video_facts& video, const std::vector<frame_span>& breaks) {
    table t{"breaks",
            video,
            {{table_column::kind::frame, "first"},
             {table_column::kind::frame, "last"},
             {table_column::kind::start, "seconds"},
             {table_column::kind::length, "length"}},
            {}};
    for (const frame_span& b : breaks) t.rows.push_back({b.first, b.last, b.first, b.last - b.first + 1});
    return t;
}

std::vector<int32_t> programme_cut_points(const std::vector<frame_span>& breaks,
                                          int32_t frame_count) {
    std::vector<frame_span> kept(breaks.size() + 1);
    const int32_t count = programme_ranges(breaks.data(), static_cast<int32_t>(breaks.size()),
                                           frame_count, kept.data(),
                                           static_cast<int32_t>(kept.size()));
    std::vector<int32_t> points;
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(kept.size()); ++i) {
        points.push_back(kept[static_cast<size_t>(i)].first);
        if (kept[static_cast<size_t>(i)].last + 1 < frame_count)
            points.push_back(kept[static_cast<size_t>(i)].last + 1);
    }
    return points;
}

int run_breaks(const cli_args& args) {
    std::vector<int32_t> spots_ms;
    break_rules rules;
    std::string error;
    if (!break_rules_of(args.spots, args.tolerance, spots_ms, rules, error)) return usage(error);
    if (!args.ranges_out.empty() && !check_output(args.ranges_out, rules_for(args, true), error))
        return fail(error);
    int status = 0;
    for (const std::string& video : args.videos) {
        video_breaks found;
        const int s = find_video_breaks(video, args, rules, found, error);
        if (s != 0 && !error.empty()) fail(error);
        if (s > 1) return s;  // interrupted
        if (s != 0) {
            status = 1;
            continue;
        }
        const video_facts facts = facts_of(video, found.info);
        // With the ranges on stdout, the table goes to stderr.
        if (!print(args.ranges_out == "-" ? stderr : stdout,
                   format_table(break_table(facts, found.breaks), args.format), error))
            return fail(error);
        if (!args.ranges_out.empty() &&
            !write_file_atomically(
                args.ranges_out,
                ranges_text(args.ranges_out,
                            programme_cut_points(found.breaks, found.info.frame_count), false,
                            facts),
                error))
            return fail(error);
    }
    return status;
}

int run_cut_breaks(const cli_args& args) {
    std::vector<int32_t> spots_ms;
    break_rules rules;
    std::string error;
    if (!break_rules_of(args.spots, args.tolerance, spots_ms, rules, error)) return usage(error);
    write_settings ws;
    ws.lossless = args.lossless;
    // Checked again by the cut; here so that a wrong name fails before the search.
    if (!check_output(args.output, rules_for(args, false), error) ||
        (!args.copy && !output_format_usable(args.output, ws, error)))
        return fail(error);
    if (!args.ranges_out.empty() && !check_output(args.ranges_out, rules_for(args, true), error))
        return fail(error);
    video_breaks found;
    const int s = find_video_breaks(args.video, args, rules, found, error, true);
    if (s != 0) {
        if (!error.empty()) fail(error);
        return s;
    }
    const std::vector<int32_t> points = programme_cut_points(found.breaks, found.info.frame_count);
    if (points.empty()) return fail(args.video + ": the breaks leave no programme");
    // The programme's ranges go to the bar as a dropped script, then the cut as with --trim.
    const std::string dir = make_temp_dir("pellora-breaks");
    if (dir.empty()) return fail("cannot make a directory for the programme's script");
    const std::string script = dir + "/programme.avs";
    int status = 1;
    if (write_file_atomically(
            script, ranges_text(script, points, false, facts_of(args.video, found.info)), error)) {
        cli_args cut = args;
        cut.breaks = false;
        cut.trim_script = script;
        status = run_cut(cut, std::move(found.source));  // the video is not read again
    } else {
        fail(error);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
