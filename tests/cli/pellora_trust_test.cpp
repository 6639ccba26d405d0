// What a user leaving pellora to run over a folder of recordings relies on: a search that did
// not finish fails loudly, a reused or partial list says so, outputs never replace anything
// the command reads (or anything else without -y), signals and kills leave nothing behind, and
// inputs that would never end are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli_media.h"
#include "pellora_run.h"
#include "pellora_version.h"

namespace fs = std::filesystem;

namespace {

void write_list(const std::string& path, const std::vector<int32_t>& frames) {
    std::ofstream out(path, std::ios::binary);
    for (int32_t f : frames)
        for (int b = 0; b < 4; ++b) out.put(static_cast<char>((static_cast<uint32_t>(f) >> (8 * b)) & 0xFF));
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "config") names.insert(entry.path().filename().string());
    return names;
}

std::string last_line(const std::string& text) {
    const size_t from = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
    return from == std::string::npos ? text : text.substr(from + 1);
}

// The program and its module copied into a folder of their own, with a decoder script in place
// of the shipped one.
std::string program_with_decoder(const std::string& dir, const std::string& script) {
    const std::string bin = dir + "/bin";
    fs::create_directory(bin);
    const fs::path exe(PELLORA_EXE);
    fs::copy_file(exe, bin + "/pellora");
    fs::copy_file(exe.parent_path() / "pellora.so", bin + "/pellora.so");
    std::ofstream(bin + "/faad.EXE") << "#!/bin/sh\n" << script;
    fs::permissions(bin + "/faad.EXE", fs::perms::owner_all);
    return bin + "/pellora";
}

bool process_gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // Gone, or a zombie waiting for the init process to reap it.
        if (!stat || text.find(") Z ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(PelloraFailures, ASearchThatCouldNotRunFailsWithItsReason) {
    const std::string dir = make_work_dir({"no_audio.ts"});
    // No audio stream and no .aac: the decoder is started on a file that is not there.
    run_result r = run_pellora({"scenes", "no_audio.ts"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string last = "pellora: no_audio.ts: scene search failed: decoder gave no audio\n";
    const std::string said = messages(r.err);
    ASSERT_GE(said.size(), last.size()) << r.err;
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << r.err;
    // The decoder's own complaint comes through.
    EXPECT_NE(r.err.find("pellora: decoder: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no_audio.aac"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir), std::set<std::string>{"no_audio.ts"});

    // bar with the search on (the stored option) fails the same way and writes no picture.
    ASSERT_EQ(run_pellora({"options", "--make-scl", "on"}, dir).status, 0);
    run_result bar = run_pellora({"bar", "no_audio.ts", "-o", "bar.png"}, dir);
    EXPECT_EQ(bar.status, 1);
    EXPECT_NE(bar.err.find(last), std::string::npos) << bar.err;
    EXPECT_EQ(names_in(dir), std::set<std::string>{"no_audio.ts"});

    // So do breaks and the cut of the breaks, which search as scenes does.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"breaks", "no_audio.ts"},
          std::vector<std::string>{"cut", "no_audio.ts", "--breaks", "-o", "cut.mkv"}}) {
        run_result r2 = run_pellora(args, dir);
        EXPECT_EQ(r2.status, 1) << args[0];
        EXPECT_EQ(r2.out, "");
        EXPECT_EQ(last_line(r2.err), last) << r2.err;
        EXPECT_EQ(names_in(dir), std::set<std::string>{"no_audio.ts"});
    }
}

TEST(PelloraFailures, TheDecodersStderrAndExitReachTheUser) {
    const std::string dir = make_work_dir({"no_audio.ts"});
    const std::string exe =
        program_with_decoder(dir, "echo 'faad: unreadable stream' >&2\nexit 1\n");
    run_result r = run_pellora({"scenes", "no_audio.ts"}, dir, {}, "", exe);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages(r.err),
              "pellora: no audio track: the file is read as silent\n"
              "pellora: decoder: faad: unreadable stream\n"
              "pellora: no_audio.ts: scene search failed: decoder gave no audio\n");
}

TEST(PelloraFailures, AReusedListSaysSoAndAForeignOneIsRefused) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "seek_m2.ts"});
    ASSERT_EQ(run_pellora({"scenes", "scenes_h264.ts"}, dir).status, 0);
    run_result again = run_pellora({"scenes", "scenes_h264.ts"}, dir);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "180\t00:00:06.00\n540\t00:00:18.01\n");
    const std::string said = messages(again.err);
    EXPECT_EQ(said.rfind("pellora: using the existing scenes_h264.scl (2 tags, written 20", 0), 0u)
        << said;
    const std::string end = "); --rescan searches again\n";
    EXPECT_EQ(said.find(end), said.size() - end.size()) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(run_pellora({"scenes", "scenes_h264.ts", "-q"}, dir).err, "");

    // A list with a tag beyond the 360 frames of seek_m2.ts is another video's.
    write_list(dir + "/seek_m2.scl", {100, 5000});
    run_result foreign = run_pellora({"scenes", "seek_m2.ts"}, dir);
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.out, "");
    EXPECT_NE(foreign.err.find("pellora: seek_m2.scl: a tag at frame 5000 lies beyond the "
                               "video's 360 frames: not this video's list (--rescan makes a new "
                               "one)\n"),
              std::string::npos)
        << foreign.err;
}

TEST(PelloraFailures, RescanReplacesTheListOnlyWhenTheNewOneIsWritten) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "no_audio.ts"});
    write_list(dir + "/scenes_h264.scl", {7});
    run_result r = run_pellora({"scenes", "scenes_h264.ts", "--rescan"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "180\t00:00:06.00\n540\t00:00:18.01\n");
    EXPECT_EQ(read_list(dir + "/scenes_h264.scl"), (std::vector<int32_t>{180, 540}));

    // The search fails: the old list stays as it was.
    write_list(dir + "/no_audio.scl", {5, 50});
    run_result failed = run_pellora({"scenes", "no_audio.ts", "--rescan"}, dir);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("pellora: no_audio.ts: scene search failed: decoder gave no audio; "
                              "no_audio.scl is kept as it was\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(read_list(dir + "/no_audio.scl"), (std::vector<int32_t>{5, 50}));
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{"scenes_h264.ts", "scenes_h264.scl", "no_audio.ts",
                                     "no_audio.scl"}));
}

TEST(PelloraFailures, StdoutThatCannotBeWrittenFailsTheCommand) {
    const std::string dir = make_work_dir({"scenes_h264.ts"});
    fs::copy_file(dir + "/scenes_h264.ts", dir + "/again.ts");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scenes", "scenes_h264.ts"},
          std::vector<std::string>{"scenes", "scenes_h264.ts", "again.ts"},
          std::vector<std::string>{"scenes", "-j", "1", "scenes_h264.ts", "again.ts", "-q"},
          std::vector<std::string>{"options"},
          std::vector<std::string>{"breaks", "scenes_h264.ts", "--format", "csv"},
          std::vector<std::string>{"version"},
          std::vector<std::string>{"help"},
          std::vector<std::string>{"cut", "--help"}}) {
        run_result r = run_pellora(args, dir, {}, "/dev/full");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("pellora: standard output: No space left on device\n"),
                  std::string::npos)
            << r.err;
        // The summary says the runs the batch stopped were stopped, not that they failed on
        // their own.
        const size_t summary = r.err.find(" done, ");
        const std::string sums_up =
            summary == std::string::npos
                ? ""
                : r.err.substr(summary, r.err.find('\n', summary) - summary);
        EXPECT_EQ(sums_up.find("without a word"), std::string::npos) << r.err;
        EXPECT_EQ(sums_up.find("interrupted"), std::string::npos) << r.err;
    }
}

TEST(PelloraOutputs, ExistingFilesAreKeptUnlessOverwriteIsAsked) {
    const std::string dir = make_work_dir({"seek_m2.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,20)\n";
    fs::create_directory(dir + "/folder");
    fs::create_symlink("seek_m2.ts", dir + "/link.ts");
    fs::create_hard_link(dir + "/seek_m2.ts", dir + "/hard.ts");
    std::ofstream(dir + "/old.mkv") << "old";
    std::ofstream(dir + "/old.avs") << "old";
    write_list(dir + "/seek_m2.scl", {});
    struct output_case {
        std::vector<std::string> extra;
        int status;
        const char* message;  // the whole of stderr for a refusal
    };
    const std::string cut_to = "-o";
    const output_case cases[] = {
        {{"-o", "old.mkv"}, 1, "pellora: old.mkv: already exists (-y replaces it)\n"},
        {{"-o", "old.mkv", "-n"}, 1, "pellora: old.mkv: already exists (-y replaces it)\n"},
        {{"-o", "new.mkv", "--ranges-out", "old.avs"},
         1,
         "pellora: old.avs: already exists (-y replaces it)\n"},
        {{"-o", "seek_m2.ts", "-y"},
         1,
         "pellora: seek_m2.ts: is the video; an output is never written over an input\n"},
        {{"-o", "link.ts", "-y"},
         1,
         "pellora: link.ts: is the video; an output is never written over an input\n"},
        {{"-o", "hard.ts", "-y"},
         1,
         "pellora: hard.ts: is the video; an output is never written over an input\n"},
        {{"-o", "new.mkv", "--ranges-out", "seek_m2.scl", "-y"},
         1,
         "pellora: seek_m2.scl: is the video's scene-change list; an output is never written "
         "over an input\n"},
        {{"-o", "new.mkv", "--ranges-out", "keep.avs", "-y"},
         1,
         "pellora: keep.avs: is the ranges file; an output is never written over an input\n"},
        {{"-o", "new.mkv", "--ranges-out", "new.mkv"},
         1,
         "pellora: new.mkv: is the cut's output; an output is never written over an input\n"},
        {{"-o", "folder", "-y"}, 1, "pellora: folder: is a directory\n"},
        {{"-o", "-"}, 1, "pellora: -: this output must be a file\n"},
        {{"-o", "old.mkv", "-y", "--ranges-out", "old.avs"}, 0, nullptr},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.extra[1]);
        std::vector<std::string> args = {"cut", "seek_m2.ts", "--trim", "keep.avs"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = run_pellora(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(read_file(dir + "/old.mkv"), "old");
            EXPECT_EQ(read_file(dir + "/old.avs"), "old");
        }
        EXPECT_EQ(fs::file_size(dir + "/seek_m2.ts"), fs::file_size(media_path("seek_m2.ts")));
        EXPECT_FALSE(fs::exists(dir + "/new.mkv"));
    }
    // -y replaced both, each whole.
    EXPECT_EQ(read_file(dir + "/old.avs"), "# kept ranges of seek_m2.ts\nTrim(10,20)\n");
    EXPECT_GT(fs::file_size(dir + "/old.mkv"), 1000u);
    EXPECT_EQ(read_list(dir + "/seek_m2.scl"), std::vector<int32_t>{});
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"seek_m2.ts", "seek_m2.scl", "keep.avs",
                                                    "folder", "link.ts", "hard.ts", "old.mkv",
                                                    "old.avs"}));
}

TEST(PelloraOutputs, TheBreaksOutputsAreGuardedAsTheCutsAre) {
    const std::string dir = make_work_dir({"seek_m2.ts"});
    std::ofstream(dir + "/old.mkv") << "old";
    std::ofstream(dir + "/old.avs") << "old";
    write_list(dir + "/seek_m2.scl", {});
    const std::string never = ": is the video; an output is never written over an input\n";
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const refusal cases[] = {
        {{"breaks", "seek_m2.ts", "--ranges-out", "old.avs"},
         "pellora: old.avs: already exists (-y replaces it)\n"},
        {{"breaks", "seek_m2.ts", "--ranges-out", "seek_m2.ts", "-y"}, "pellora: seek_m2.ts" + never},
        {{"cut", "seek_m2.ts", "--breaks", "-o", "old.mkv"},
         "pellora: old.mkv: already exists (-y replaces it)\n"},
        {{"cut", "seek_m2.ts", "--breaks", "-o", "seek_m2.ts", "-y"}, "pellora: seek_m2.ts" + never},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[3]);
        run_result r = run_pellora(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(dir + "/old.mkv"), "old");
    EXPECT_EQ(read_file(dir + "/old.avs"), "old");
    EXPECT_EQ(fs::file_size(dir + "/seek_m2.ts"), fs::file_size(media_path("seek_m2.ts")));
}

TEST(PelloraOutputs, DevicesAreWrittenIntoAndDashIsStandardOutput) {
    const std::string dir = make_work_dir({"seek_m2.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,20) ++ Trim(30,39)\n";
    // A device is written into, never renamed over.
    run_result null_out = run_pellora(
        {"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "cut.mkv", "--ranges-out", "/dev/null"},
        dir);
    EXPECT_EQ(null_out.status, 0) << null_out.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A device that takes nothing fails the run with its reason.
    run_result full = run_pellora(
        {"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "cut.mkv", "-y", "--ranges-out",
         "/dev/full"},
        dir);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("pellora: /dev/full: No space left on device\n"), std::string::npos)
        << full.err;
    // The ranges on stdout, the tags on stderr.
    run_result dash = run_pellora(
        {"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "cut.mkv", "-y", "--ranges-out", "-"},
        dir);
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "# kept ranges of seek_m2.ts\nTrim(10,20) ++ Trim(30,39)\n");
    EXPECT_EQ(before_kept_line(messages(dash.err)), "0\t00:00:00.00\n11\t00:00:00.36\n21\t00:00:00.70\n");
    // The breaks' ranges on stdout, their table on stderr: one spot of 7 s at the end.
    write_list(dir + "/seek_m2.scl", {150});
    run_result breaks = run_pellora(
        {"breaks", "seek_m2.ts", "--spot", "7", "--ranges-out", "-", "-q"}, dir);
    EXPECT_EQ(breaks.status, 0) << breaks.err;
    EXPECT_EQ(breaks.out, "# kept ranges of seek_m2.ts\nTrim(0,149)\n");
    EXPECT_EQ(breaks.err, "150\t359\t00:00:05.00\t7.007\n");
    // The bar's picture on stdout, its title on stderr.
    run_result png = run_pellora({"bar", "seek_m2.ts", "-o", "-"}, dir);
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(messages(png.err).rfind("Pellora  [1/360]", 0), 0u) << png.err;
    // A FIFO is written into: a reader sees the whole script.
    ASSERT_EQ(mkfifo((dir + "/ranges.fifo").c_str(), 0644), 0);
    std::string read_back;
    std::thread reader([&] { read_back = read_file(dir + "/ranges.fifo"); });
    run_result fifo = run_pellora({"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "cut.mkv",
                                   "-y", "--ranges-out", "ranges.fifo"},
                                  dir);
    reader.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(read_back, "# kept ranges of seek_m2.ts\nTrim(10,20) ++ Trim(30,39)\n");
    EXPECT_TRUE(fs::is_fifo(dir + "/ranges.fifo"));
}

TEST(PelloraOutputs, SignalsAndKillsLeaveNothingBehind) {
    struct signal_case {
        int sig;
        const char* when;  // stderr text at which it is sent
        std::vector<std::string> args;
        int status;
    };
    const signal_case cases[] = {
        {SIGTERM, "scene search: silence", {"scenes", "long_h264.ts"}, 128 + SIGTERM},
        {SIGHUP, "scene search: silence", {"scenes", "long_h264.ts"}, 128 + SIGHUP},
        {SIGTERM, "writing cut.mkv", {"cut", "scenes_h264.ts", "--trim", "keep.avs", "-o", "cut.mkv"},
         128 + SIGTERM},
        {SIGKILL, "writing cut.mkv", {"cut", "scenes_h264.ts", "--trim", "keep.avs", "-o", "cut.mkv"},
         128 + SIGKILL},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " at " + c.when);
        const std::string dir = make_work_dir({c.args[1]});
        std::ofstream(dir + "/keep.avs") << "Trim(0,700)\n";
        bool sent = false;
        run_result r = run_pellora(c.args, dir, [&](pid_t pid, const std::string& err) {
            if (!sent && err.find(c.when) != std::string::npos) {
                sent = true;
                kill(pid, c.sig);
            }
        });
        ASSERT_TRUE(sent) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(names_in(dir), (std::set<std::string>{c.args[1], "keep.avs"}));
    }
}

TEST(PelloraOutputs, TheDecoderNeverOutlivesTheCommand) {
    const std::string dir = make_work_dir({"no_audio.ts"});
    // A decoder that says where it is and then hangs, writing nothing.
    const std::string exe =
        program_with_decoder(dir, "echo $$ > \"$(dirname \"$0\")/decoder.pid\"\nexec sleep 60\n");
    const std::string pid_file = dir + "/bin/decoder.pid";
    bool killed = false;
    run_result r = run_pellora(
        {"scenes", "no_audio.ts"}, dir,
        [&](pid_t pid, const std::string& err) {
            if (killed || err.find("scene search") == std::string::npos) return;
            for (int i = 0; i < 200 && read_file(pid_file).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            killed = true;
            kill(pid, SIGKILL);
        },
        "", exe);
    ASSERT_TRUE(killed) << r.err;
    EXPECT_EQ(r.status, 128 + SIGKILL);
    const pid_t decoder = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(decoder, 0);
    EXPECT_TRUE(process_gone(decoder));
}

TEST(PelloraInputs, FilesThatWouldNeverEndAreRefused) {
    const std::string dir = make_work_dir({"seek_m2.ts", "scenes_h264.ts"});
    ASSERT_EQ(mkfifo((dir + "/fifo.ts").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir + "/keep.avs").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir + "/scenes_h264.scl").c_str(), 0644), 0);
    struct input_case {
        std::vector<std::string> args;
        const char* message;
    };
    const input_case cases[] = {
        {{"scenes", "fifo.ts"}, "pellora: fifo.ts: not a regular file\n"},
        {{"scenes", "/dev/zero"}, "pellora: /dev/zero: not a regular file\n"},
        {{"bar", "/dev/zero", "-o", "b.png"}, "pellora: /dev/zero: not a regular file\n"},
        {{"scenes", "scenes_h264.ts"}, "pellora: scenes_h264.scl: not a regular file\n"},
        {{"cut", "seek_m2.ts", "--trim", "keep.avs", "-o", "c.mkv"},
         "pellora: keep.avs: not a regular file\n"},
        {{"cut", "seek_m2.ts", "--trim", "/dev/zero", "-o", "c.mkv"},
         "pellora: /dev/zero: not a regular file\n"},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_pellora(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

namespace {

// stdout or stderr of several VIDEOs' runs, line by line, split at the first TAB.
std::vector<std::pair<std::string, std::string>> prefixed_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        lines.push_back(tab == std::string::npos
                            ? std::make_pair(std::string(), line)
                            : std::make_pair(line.substr(0, tab), line.substr(tab + 1)));
    }
    return lines;
}

}  // namespace

TEST(PelloraMany, EachVideoRunsOnItsOwnAndALastLineSumsUp) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "no_audio.ts", "seek_m2.ts"});
    const std::string alone = run_pellora({"scenes", "scenes_h264.ts"}, dir).out;
    ASSERT_FALSE(alone.empty());
    fs::remove(dir + "/scenes_h264.scl");

    run_result r =
        run_pellora({"scenes", "scenes_h264.ts", "no_audio.ts", "seek_m2.ts", "-j", "2"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string h264;
    for (const auto& [video, line] : prefixed_lines(r.out)) {
        EXPECT_TRUE(video == "scenes_h264.ts" || video == "seek_m2.ts") << line;
        if (video == "scenes_h264.ts") h264 += line + "\n";
    }
    EXPECT_EQ(h264, alone);  // as the video alone prints it
    const auto err = prefixed_lines(r.err);
    ASSERT_FALSE(err.empty());
    for (size_t i = 0; i + 1 < err.size(); ++i)
        EXPECT_FALSE(err[i].first.empty()) << "not prefixed: " << err[i].second;
    EXPECT_NE(r.err.find("no_audio.ts\tpellora: no_audio.ts: scene search failed: decoder gave "
                         "no audio\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(last_line(r.err),
              "2 done, 1 failed: no_audio.ts: scene search failed: decoder gave no audio\n");
    // The failure stopped none of the others.
    EXPECT_TRUE(fs::exists(dir + "/scenes_h264.scl"));
    EXPECT_TRUE(fs::exists(dir + "/seek_m2.scl"));

    // All well: status 0; JSON a document a line, still under its video.
    run_result ok = run_pellora({"scenes", "scenes_h264.ts", "seek_m2.ts", "--format=json"}, dir);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(last_line(ok.err), "2 done, 0 failed\n");
    const auto docs = prefixed_lines(ok.out);
    ASSERT_EQ(docs.size(), 2u) << ok.out;
    for (const auto& [video, doc] : docs) {
        EXPECT_EQ(doc.rfind("{\"video\": \"" + video + "\"", 0), 0u) << doc;
        EXPECT_EQ(doc.back(), '}') << doc;
    }
    // -q: errors only, so no summary of a run without one.
    run_result quiet = run_pellora({"scenes", "scenes_h264.ts", "seek_m2.ts", "-q"}, dir);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST(PelloraMany, ACrashingRunStopsNoneOfTheOthers) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "seek_m2.ts"});
    // Without audio in the video, the module starts the decoder on crash.aac.
    fs::copy_file(media_path("no_audio.ts"), dir + "/crash.ts");
    // The shipped decoder behind a script that brings down the run that starts it for crash.ts
    // (by a signal no handler sees, sanitizers' included).
    const std::string exe = program_with_decoder(
        dir, "case \"$*\" in *crash*) kill -KILL $PPID; sleep 5; exit 1;; esac\n"
             "exec \"$(dirname \"$0\")/faad-real\" \"$@\"\n");
    fs::copy_file(fs::path(PELLORA_EXE).parent_path() / "faad.EXE", dir + "/bin/faad-real");
    run_result r =
        run_pellora({"scenes", "scenes_h264.ts", "crash.ts", "seek_m2.ts"}, dir, {}, "", exe);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("scenes_h264.ts\t180\t00:00:06.00\n"), std::string::npos) << r.out;
    EXPECT_EQ(last_line(r.err), "2 done, 1 failed: crash.ts: ended by signal " +
                                    std::to_string(SIGKILL) + " (" + strsignal(SIGKILL) + ")\n")
        << r.err;
    EXPECT_TRUE(fs::exists(dir + "/seek_m2.scl"));
    EXPECT_FALSE(fs::exists(dir + "/crash.scl"));
}

TEST(PelloraMany, BarPaintsEachVideoIntoTheFolder) {
    const std::string dir = make_work_dir({"scenes_h264.ts", "seek_m2.ts"});
    fs::create_directory(dir + "/pics");
    run_result r = run_pellora({"bar", "scenes_h264.ts", "seek_m2.ts", "-o", "pics"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* picture : {"/pics/scenes_h264.png", "/pics/seek_m2.png"})
        EXPECT_EQ(read_file(dir + picture).substr(0, 8), "\x89PNG\r\n\x1a\n") << picture;
    EXPECT_NE(r.out.find("seek_m2.ts\tPellora"), std::string::npos) << r.out;
    // One VIDEO paints into a folder alike.
    fs::create_directory(dir + "/one");
    run_result one = run_pellora({"bar", "seek_m2.ts", "-o", "one", "-q"}, dir);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(dir + "/one/seek_m2.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(one.out.rfind("Pellora", 0), 0u) << one.out;

    fs::create_directory(dir + "/other");
    fs::copy_file(dir + "/seek_m2.ts", dir + "/other/seek_m2.ts");
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const refusal cases[] = {
        {{"bar", "scenes_h264.ts", "seek_m2.ts", "-o", "one.png"},
         "pellora: with several VIDEOs, -o names a folder for the pictures: one.png\n"},
        {{"bar", "seek_m2.ts", "other/seek_m2.ts", "-o", "pics", "-y"},
         "pellora: seek_m2.ts and other/seek_m2.ts would both be painted into pics/seek_m2.png\n"},
    };
    for (const refusal& c : cases) {
        run_result refused = run_pellora(c.args, dir);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, c.err);
    }
}

TEST(PelloraMany, ASignalReachesEveryRunOnceAndLeavesNothing) {
    const std::string dir = make_work_dir({"long_h264.ts"});
    fs::copy_file(dir + "/long_h264.ts", dir + "/again.ts");
    bool sent = false;
    run_result r = run_pellora({"scenes", "long_h264.ts", "again.ts", "-j", "2"}, dir,
                               [&](pid_t pid, const std::string& err) {
                                   if (!sent && err.find("long_h264.ts\tscene search") !=
                                                    std::string::npos &&
                                       err.find("again.ts\tscene search") != std::string::npos) {
                                       sent = true;
                                       kill(pid, SIGTERM);
                                   }
                               });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("again.ts\tpellora: "), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.err).find("0 done, 2 failed: "), 0u) << r.err;
    // Nothing but a list that a run cancelled in its scene-change pass keeps and says is partial
    // (a loaded machine may have taken one run that far before the signal came).
    std::set<std::string> left = {"long_h264.ts", "again.ts"};
    for (const std::string stem : {"long_h264", "again"})
        if (r.err.find(stem + ".ts\tpellora: scene search cancelled: " + stem + ".scl is partial") !=
            std::string::npos)
            left.insert(stem + ".scl");
    EXPECT_EQ(names_in(dir), left) << r.err;
}

TEST(PelloraUsage, HelpVersionAndHints) {
    const std::string dir = make_work_dir({"scenes_h264.ts"});
    // One recording under several names, for the VIDEOs given twice.
    fs::create_directory(dir + "/sub");
    fs::create_symlink("../scenes_h264.ts", dir + "/sub/link.ts");
    fs::create_hard_link(dir + "/scenes_h264.ts", dir + "/hard.ts");
    struct usage_case {
        std::vector<std::string> args;
        int status;
        std::string out_starts, err;
    };
    const usage_case cases[] = {
        {{"cut", "--help"}, 0, "usage:\n  pellora cut VIDEO --trim RANGES", ""},
        {{"help", "scenes"}, 0, "usage:\n  pellora scenes VIDEO...", ""},
        {{"help"}, 0, "usage: pellora COMMAND ...\n", ""},
        {{"--version"}, 0, std::string("pellora ") + PELLORA_VERSION + "\nlibav (", ""},
        {{"version"}, 0, std::string("pellora ") + PELLORA_VERSION + "\n", ""},
        {{"scenes"}, 2, "", "pellora: no VIDEO given\nsee: pellora scenes --help\n"},
        {{"cut", "a.ts", "--trim=k.avs"}, 2, "", "pellora: cut needs -o OUT\nsee: pellora cut --help\n"},
        {{"split"}, 2, "", "pellora: unknown command 'split'\nsee: pellora help\n"},
        {{"breaks", "a.ts", "--spot", "0"}, 2, "",
         "pellora: --spot: not a length in seconds above 0: '0'\nsee: pellora breaks --help\n"},
        {{"breaks", "scenes_h264.ts", "new.ts", "--tolerance", "x"}, 2, "",
         "pellora: --tolerance: not a number of seconds: 'x'\nsee: pellora breaks --help\n"},
        // The same VIDEO twice: refused before any of them is read.
        {{"scenes", "scenes_h264.ts", "seek.ts", "scenes_h264.ts"}, 2, "",
         "pellora: scenes_h264.ts is given twice\nsee: pellora scenes --help\n"},
        {{"breaks", "scenes_h264.ts", "./scenes_h264.ts"}, 2, "",
         "pellora: scenes_h264.ts and ./scenes_h264.ts are the same file\n"
         "see: pellora breaks --help\n"},
        {{"bar", "sub/link.ts", "sub/../scenes_h264.ts", "-o", "sub"}, 2, "",
         "pellora: sub/link.ts and sub/../scenes_h264.ts are the same file\n"
         "see: pellora bar --help\n"},
        {{"scenes", "-j", "2", "hard.ts", "sub/link.ts"}, 2, "",
         "pellora: hard.ts and sub/link.ts are the same file\nsee: pellora scenes --help\n"},
        {{"scenes", "new.ts", "sub/../new.ts"}, 2, "",
         "pellora: new.ts and sub/../new.ts are the same file\nsee: pellora scenes --help\n"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        run_result r = run_pellora(c.args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(dir + "/scenes_h264.scl"));
    EXPECT_FALSE(fs::exists(dir + "/sub/scenes_h264.png"));
    // The libraries and the decoder a report needs.
    const std::string version = run_pellora({"version"}, dir).out;
    EXPECT_NE(version.find("\n  libavcodec "), std::string::npos) << version;
    EXPECT_NE(version.find("\ndecoder: "), std::string::npos) << version;
    const std::string exe = program_with_decoder(dir, "exit 0\n");
    fs::remove(dir + "/bin/faad.EXE");
    const std::string none = run_pellora({"version"}, dir, {}, "", exe).out;
    EXPECT_NE(none.find("decoder: none (" + fs::canonical(dir).string() + "/bin/faad.EXE is missing"),
              std::string::npos)
        << none;
}
