// Time of `pellora scenes` (the index pass, the scene-change search through the module and
// the list written) on a 10-minute 1280x720 H.264/AAC recording, against `ffmpeg -i F -f null -`
// decoding the same file once. Reported per iteration as search_s, ffmpeg_decode_s and their
// ratio. The recording is made on first use (tools/pellora/sample_media.sh).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string media_dir = BENCH_MEDIA_DIR;
const std::string recording = media_dir + "/long_h264.ts";

// Runs argv with stdout and stderr discarded; the wall time in seconds, or -1 on failure.
double timed_run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void scene_search_against_full_decode(benchmark::State& state) {
    if (timed_run({SAMPLE_MEDIA, media_dir, "long_h264.ts"}) < 0) {
        state.SkipWithError("cannot make the recording (sample_media.sh)");
        return;
    }
    setenv("XDG_CONFIG_HOME", (media_dir + "/config").c_str(), 1);  // leave the user's options be
    double search = 0, decode = 0;
    for (auto _ : state) {
        const double d =
            timed_run({"ffmpeg", "-nostdin", "-v", "error", "-i", recording, "-f", "null", "-"});
        std::remove((media_dir + "/long_h264.scl").c_str());  // so that the search runs
        const double s = timed_run({PELLORA_EXE, "scenes", recording});
        if (d < 0 || s < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(s);
        search += s;
        decode += d;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["search_s"] = search / n;
    state.counters["ffmpeg_decode_s"] = decode / n;
    state.counters["ratio"] = search / decode;
}

}  // namespace

BENCHMARK(scene_search_against_full_decode)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_MAIN();
