// pellora: the module's main job on recordings, with the module loaded and driven as the host
// drives it. `pellora help` lists the commands.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_batch.h"
#include "cli_breaks.h"
#include "cli_commands.h"
#include "cli_version.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Out of memory is one line and exit status 1, never an abort, on whichever thread it happens.
// The run ends there: unwinding would unload the module while its own threads (the progress
// window of a search) still run its code. Holding stderr's lock keeps the other threads'
// progress lines from following the message.
void out_of_memory() {
    static const char text[] = "pellora: out of memory\n";
    flockfile(stderr);
    (void)!write(2, text, sizeof text - 1);
    _exit(1);
}

int print_text(const std::string& text) {
    std::string error;
    if (print(stdout, text, error)) return 0;
    fprintf(stderr, "pellora: %s\n", error.c_str());
    return 1;
}

int run(const cli_args& args) {
    if (args.help) return print_text(command_usage(args.command));
    if (args.videos.size() > 1) return run_batch(args);
    switch (args.command) {
    case cli_command::scenes: return run_scenes(args);
    case cli_command::cut: return args.breaks ? run_cut_breaks(args) : run_cut(args);
    case cli_command::breaks: return run_breaks(args);
    case cli_command::bar: return run_bar(args);
    case cli_command::options: return run_options(args);
    case cli_command::version: return print_text(version_text());
    default: return print_text(CLI_USAGE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    // libav's own complaints (a recording that starts mid-GOP, damaged packets) are not the
    // user's to read; what goes wrong is reported by the command. Set before the first look at
    // a file, which the copy cut takes before the video is opened.
    av_log_set_level(AV_LOG_FATAL);
    // A closed stdout is a write error that the command reports, not a silent end.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    cli_args args;
    std::string error;
    // --spot and --tolerance are read here too, before any VIDEO: with several VIDEOs a mistake
    // there is one usage error, not a failure of each run.
    std::vector<int32_t> spots_ms;
    break_rules rules;
    if (!parse_cli_args(words, args, error) ||
        !break_rules_of(args.spots, args.tolerance, spots_ms, rules, error)) {
        // The error and where to read more, not the whole usage.
        const bool known = args.command != cli_command::none && args.command != cli_command::help;
        fprintf(stderr, "pellora: %s\n%s\n", error.c_str(),
                usage_hint(known ? words[0] : "").c_str());
        return EXIT_USAGE;
    }
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        fputs("pellora: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "pellora: %s\n", e.what());
        return 1;
    }
}
