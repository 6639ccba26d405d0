#include "cli_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_batch.h"
#include "cli_inputs.h"
#include "cli_ranges.h"
#include "cli_scenes.h"
#include "cli_session.h"
#include "cli_text.h"
#include "host/resource_ids.h"
#include "output/audio_tracks.h"
#include "output/copy_writer.h"
#include "output/frame_writer.h"
#include "output_file.h"
#include "platform/headless/paint_api.h"

namespace {

int fail(const std::string& message) {
    fprintf(stderr, "pellora: %s\n", message.c_str());
    return 1;
}

// An error after the progress began: its log ends first, so the error is the last line.
int fail(progress_view& progress, const std::string& message) {
    progress.finish();
    return fail(message);
}

session_settings settings_of(const cli_args& args) {
    session_settings s;
    s.startframe = args.startframe;
    s.cache = args.cache;
    if (args.width) s.bar_width = *args.width;
    if (args.audio) s.audio_track = *args.audio;
    return s;
}

// The copy cut's refusal comes before the long index pass: a look at the video's codec.
bool copy_usable(const std::string& video, const std::string& target, std::string& error) {
    format_ptr probe = open_media(video, error);
    if (!probe) return false;
    const int stream = av_find_best_stream(probe.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        error = video + ": no video stream";
        return false;
    }
    return copy_cut_usable(target, probe.get(), stream, error);
}

int search_status(progress_view& progress) {
    if (!progress.interrupted()) return 0;
    progress.finish();
    fprintf(stderr, "pellora: %s\n",
            progress.search_cancelled() ? "scene search cancelled" : "interrupted");
    return progress_view::interrupted_status();
}


std::string size_text(const std::string& path) {
    struct stat st;
    if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    char text[32];
    const double bytes = static_cast<double>(st.st_size);
    if (bytes >= 100000)
        snprintf(text, sizeof text, ", %.1f MB", bytes / 1e6);
    else
        snprintf(text, sizeof text, ", %.1f kB", bytes / 1e3);
    return text;
}

// A chapter per kept range at its start on the output's timeline, named as the ranges files
// name them; the time base is the frame duration, so the bounds are frame counts.
output_tags chapters_of(const std::vector<frame_range>& kept, const video_facts& video) {
    output_tags tags;
    tags.time_base = {video.rate.scale, video.rate.rate};
    int64_t at = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        const int64_t length = int64_t{kept[i].last} - kept[i].first + 1;
        tags.chapters.push_back({at, at + length, chapter_title(i, kept[i])});
        at += length;
    }
    return tags;
}

}  // namespace

bool print(FILE* to, const std::string& text, std::string& error) {
    errno = 0;
    const bool ok = fwrite(text.data(), 1, text.size(), to) == text.size() && fflush(to) == 0;
    if (!ok) error = std::string(to == stdout ? "standard output" : "standard error") + ": " +
                     std::strerror(errno ? errno : EIO);
    return ok;
}

output_rules rules_for(const cli_args& args, bool standard_output) {
    output_rules rules;
    rules.overwrite = args.overwrite;
    rules.standard_output = standard_output;
    rules.inputs = {{args.video, "the video"},
                    {scene_list_of(args.video), "the video's scene-change list"}};
    for (const std::string& aac : aac_files_of(args.video))
        rules.inputs.push_back({aac, "the video's audio"});
    if (!args.trim_script.empty()) rules.inputs.push_back({args.trim_script, "the ranges file"});
    return rules;
}

int run_scenes(const cli_args& args) {
    progress_view progress(args.quiet);
    cli_session session(progress);
    tag_search search{args.video, args.rescan, settings_of(args)};
    tag_result found = open_with_tags(session, progress, search);
    if (found.status != 0 && !found.partial) return found.status;
    std::string error;
    progress.finish();  // the progress line is gone before the results come
    if (!print(stdout,
               format_table(tag_table(facts_of(args.video, session.source().info()), found.tags),
                            args.format),
               error))
        return fail(progress, error);
    if (!session.finish(error)) return fail(progress, error);
    return found.status;
}

int run_cut(const cli_args& args, std::unique_ptr<libav_source> opened) {
    std::string error;
    write_settings ws;
    ws.lossless = args.lossless;
    if (!regular_input(args.video, error)) return fail(error);
    if (!readable_ranges(args.trim_script, error)) return fail(error);
    const output_rules rules = rules_for(args, false);
    if (!check_output(args.output, rules, error) ||
        !(args.copy ? copy_usable(args.video, args.output, error)
                    : output_format_usable(args.output, ws, error)))
        return fail(error);
    output_rules ranges_rules = rules_for(args, true);
    ranges_rules.inputs.push_back({args.output, "the cut's output"});
    if (!args.ranges_out.empty() && !check_output(args.ranges_out, ranges_rules, error))
        return fail(error);
    progress_view progress(args.quiet);
    cli_session session(progress);
    session_settings settings = settings_of(args);
    settings.run_options["make_scl"] = 0;  // the cut needs no search; a list on file still loads
    if (args.keep_markframe) settings.run_options["keep_markframe"] = 1;
    if (!session.start(settings, error)) return fail(progress, error);
    auto stored_keep = session.stored_options().find("keep_markframe");
    const bool keep = args.keep_markframe ||
                      (stored_keep != session.stored_options().end() && stored_keep->second != 0);
    if (!session.open(args.video, error, true, std::move(opened))) {
        if (progress.interrupted()) return search_status(progress);
        return fail(progress, error);
    }
    const video_facts video = facts_of(args.video, session.source().info());
    auto warn = [&](const std::string& w) { progress.note("pellora: warning: " + w); };
    if (!drop_ranges(session, args.trim_script, video, keep, warn, error))
        return fail(progress, error);
    const std::vector<int32_t> cuts = session.cut_points();
    if (cuts.empty())
        return fail(progress, args.trim_script + ": no Trim(first,last) range within the video's " +
                    std::to_string(video.frame_count) + " frames");
    if (!session.apply_cut()) return fail(progress, "the cut points keep no frame");
    const std::vector<int32_t> junctions = session.tag_points();
    const std::vector<int32_t> kept = session.host().sequence();

    // A lossless cut keeps the samples as they are, bursts included.
    if (!args.copy) session.source().ready_for_cut(kept, !ws.lossless);
    // Every other audio track too, each read by a source of its own.
    std::vector<std::unique_ptr<libav_source>> more_audio;
    if (!args.copy) {
        // Each is read in turn, in the order of the index; a new one starts back at 0.
        const media_index& index = session.source().index();
        std::vector<size_t> others;
        for (size_t t = 0; t < index.audio_tracks.size(); ++t)
            if (static_cast<int32_t>(t) != index.audio_track && index.audio_tracks[t].usable)
                others.push_back(t);
        size_t at = 0;
        int64_t last = -1;
        const bool ok = open_other_audio_tracks(
            args.video, index, kept, !ws.lossless, more_audio, error,
            [&](int64_t done, int64_t total) {
                if (done < last && at + 1 < others.size()) progress.end_task(true), ++at;
                last = done;
                progress.task("reading audio track " + std::to_string(others[at]), done, total);
                return !progress.interrupted();
            });
        progress.end_task(ok);
        if (!ok && progress.interrupted()) return search_status(progress);
        if (!ok) return fail(progress, error);
    }
    if (!args.copy) {
        // The tracks whose sound is written: those that can be decoded, --audio's first.
        std::vector<int32_t> kept_tracks;
        if (session.source().info().has_audio)
            kept_tracks.push_back(session.source().index().audio_track);
        for (const auto& more : more_audio)
            if (more->info().has_audio) kept_tracks.push_back(more->index().audio_track);
        const std::string line = kept_tracks_line(session.source().index(), kept_tracks,
                                                  args.audio ? *args.audio : 0);
        if (!line.empty()) progress.note("pellora: " + line);
    }
    for (const auto& more : more_audio) ws.more_audio.push_back(more.get());
    ws.aspect_num = session.source().index().aspect.num;
    ws.aspect_den = session.source().index().aspect.den;
    ws.tags = chapters_of(kept_ranges(cuts, keep, video.frame_count), video);
    ws.tags_source = args.video;
    if (args.audio) ws.audio_track = *args.audio;
    {
        output_file out(args.output);
        if (!out.ok()) return fail(progress, out.error());
        const std::string writing = "writing " + args.output;
        // The copy counts bytes read, the pictures written (for the rate) and those re-encoded
        // at the cuts so far; the re-encoding, frames.
        auto shown = [&](int64_t done, int64_t total, int64_t frames, const std::string& detail) {
            progress.task(writing, done, total, frames, detail);
            return !progress.interrupted();
        };
        const copy_progress copied = [&](int64_t done, int64_t total, int64_t pictures,
                                         int64_t reencoded) {
            return shown(done, total, pictures,
                         std::to_string(reencoded) + (reencoded == 1 ? " picture" : " pictures") +
                             " re-encoded");
        };
        bool ok = args.copy ? write_copy(args.output, out.temp_path(), args.video,
                                         session.source().index(), kept, error, copied, ws.tags)
                            : write_frames(args.output, out.temp_path(), session.source(), kept,
                                           ws, error, [&](int64_t done, int64_t total) {
                                               return shown(done, total, done, {});
                                           });
        progress.end_task(ok);
        if (!ok && progress.interrupted()) return search_status(progress);
        if (!ok || !out.commit(error)) return fail(progress, error);
    }
    if (args.copy) {
        // The copy keeps every track as coded where the container takes it: what it wrote.
        const std::string line = copied_tracks_line(session.source().index(),
                                                    decodable_audio_streams(args.output));
        if (!line.empty()) progress.note("pellora: " + line);
    }
    if (!args.ranges_out.empty() &&
        !write_file_atomically(args.ranges_out, ranges_text(args.ranges_out, cuts, keep, video),
                               error))
        return fail(progress, error);
    // With the ranges on stdout, the tags go to stderr.
    FILE* tags_to = args.ranges_out == "-" ? stderr : stdout;
    progress.finish();
    if (!print(tags_to, format_table(tag_table(video, junctions), table_format::tsv), error))
        return fail(progress, error);
    if (!session.finish(error)) return fail(progress, error);
    const size_t ranges = kept_ranges(cuts, keep, video.frame_count).size();
    progress.finish();
    progress.note("kept " + std::to_string(kept.size()) + " frames (" +
                  clock_text(static_cast<int64_t>(kept.size()), video.rate) + ") in " +
                  std::to_string(ranges) + (ranges == 1 ? " range" : " ranges") + " -> " +
                  args.output + size_text(args.output));
    return 0;
}

int run_bar(const cli_args& given) {
    cli_args args = given;
    std::string error;
    // A folder takes the picture under the video's name, as with several VIDEOs (a script over
    // a folder of recordings may find only one).
    struct stat st;
    if (args.output != "-" && stat(args.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> pictures;
        if (!bar_outputs(args.output, {args.video}, pictures, error)) return fail(error);
        args.output = pictures[0];
    }
    if (!regular_input(args.video, error)) return fail(error);
    if (!args.trim_script.empty() && !readable_ranges(args.trim_script, error)) return fail(error);
    if (!check_output(args.output, rules_for(args, true), error)) return fail(error);
    progress_view progress(args.quiet);
    cli_session session(progress);
    if (!session.start(settings_of(args), error)) return fail(progress, error);
    auto stored = [&](const char* key) {
        auto found = session.stored_options().find(key);
        return found != session.stored_options().end() && found->second != 0;
    };
    // With make_scl on, a missing list is searched for on open.
    const std::string list = scene_list_of(args.video);
    const bool searches = stored("make_scl") && access(list.c_str(), F_OK) != 0;
    if (!session.open(args.video, error)) {
        if (progress.interrupted()) return search_status(progress);
        return fail(progress, error);
    }
    session.decoder_lines();  // its messages before ours
    if (searches && !progress.interrupted() && access(list.c_str(), F_OK) != 0) {
        std::string reason = session.search_failure();
        return fail(progress, args.video + ": scene search failed: " +
                    (reason.empty() ? std::string("it wrote no list") : reason));
    }
    if (!args.trim_script.empty()) {
        auto warn = [&](const std::string& w) { progress.note("pellora: warning: " + w); };
        if (!drop_ranges(session, args.trim_script, facts_of(args.video, session.source().info()),
                         stored("keep_markframe"), warn, error))
            return fail(progress, error);
    }
    test_host& host = session.host();
    if (args.frame) {
        if (*args.frame >= host.frame_count())
            return fail(progress, "--frame " + std::to_string(*args.frame) +
                                      " is past the last frame (" +
                                      std::to_string(host.frame_count() - 1) + ")");
        host.set_current_frame(*args.frame);
    }
    host.update();  // the host redraws the bar for its new current frame
    host.pump();
    {
        output_file out(args.output);
        if (!out.ok()) return fail(progress, out.error());
        if (!headless::write_png(host.bar(), out.temp_path()))
            return fail(progress, args.output + ": cannot write the picture");
        if (!out.commit(error)) return fail(progress, error);
    }
    // With the picture on stdout, the title goes to stderr.
    progress.finish();
    if (!print(args.output == "-" ? stderr : stdout,
               cp932_to_utf8(headless::window_text(host.bar())) + "\n", error))
        return fail(progress, error);
    if (!session.finish(error)) return fail(progress, error);
    return search_status(progress);
}

int run_options(const cli_args& args) {
    progress_view progress(args.quiet);
    cli_session session(progress);
    std::string error;
    if (!session.start(settings_of(args), error)) return fail(progress, error);
    struct option_command {
        const char* key;
        const char* name;  // as the command line takes it
        int32_t wanted;
        int32_t id;
    };
    const option_command options[] = {
        {"keep_markframe", "keep-markframe", args.set_keep_markframe, ID_OPT_KEEP_MARKFRAME},
        {"make_scl", "make-scl", args.set_make_scl, ID_OPT_MAKE_SCL},
        {"set_mark", "set-mark", args.set_set_mark, ID_OPT_SET_MARK},
    };
    // The options are switched as from the bar's menu: each command flips one.
    for (const option_command& o : options) {
        auto stored = session.stored_options().find(o.key);
        const int32_t now = stored != session.stored_options().end() && stored->second != 0;
        if (o.wanted >= 0 && o.wanted != now) session.host().command(o.id);
    }
    if (!session.finish(error)) return fail(progress, error);
    std::string text;
    for (const option_command& o : options) {
        auto saved = session.host().settings().find(o.key);
        const bool on = saved != session.host().settings().end() && saved->second != 0;
        text += std::string(o.name) + "=" + (on ? "on" : "off") + "\n";
    }
    return print(stdout, text, error) ? 0 : fail(progress, error);
}
