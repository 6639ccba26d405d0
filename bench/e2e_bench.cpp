// The scene search of `pellora scenes` end to end on generated recordings, against the ffmpeg
// runs a user would pick instead, timed in the same iterations in turns (the order rotates):
//   pellora scenes F                (its .scl removed before each run)
//   ffmpeg -i F -map 0:a -f null -  (floor: every frame's sound must be decoded)
//   ffmpeg -i F -f null -           (decode: every picture and the sound)
//   ffmpeg -i F -af silencedetect=d=0.3 -vf scdet -f null -   (detect: the same question asked
//                                   of ffmpeg; with its default 2 s it finds none of the gaps)
// and, after the search, `pellora scenes F` once more with the list it made (start-up, index pass
// and open without a search: open).
// Each recording is timed on all cores and under `taskset -c 0-1` (or PELLORA_E2E_CORES).
// Reported per program: the min and median of the iterations (three, or PELLORA_E2E_TURNS), floor
// as scenes / floor (the ratio: 1 is the floor; of_floor_paired_median the median of
// each turn's own ratio, which a machine slowing down and speeding up between turns moves
// less), decode and detect as peer / scenes (how many times faster the search is); scenes_peak_MB, the largest peak resident set of the search. The tags found must be
// exactly the changes built inside gaps. PELLORA_E2E_PEERS=floor (a comma list of floor, decode,
// detect) limits the peers run, since decode and detect take minutes on two cores. *_cpu_* are
// the user + system seconds of the same runs, steadier than the times on a busy machine;
// of_floor_cpu_bound is the least of_floor those seconds allow on the cores given, every one of
// them busy from start to end (scenes CPU / cores / floor time, medians).
//
// search_peak_memory: the peak resident memory of `pellora scenes` on the hour of 1080p against
// `pellora bar` on the same file (the same host, index and decoders, one picture, no search),
// and the work areas the search itself needs.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e_media.h"

namespace {

const std::string media_dir = BENCH_MEDIA_DIR;

enum program { scenes, floor_peer, decode_peer, detect_peer };
const char* const program_names[] = {"scenes", "floor", "decode", "detect"};

std::vector<program> programs_to_run() {
    const char* env = std::getenv("PELLORA_E2E_PEERS");
    std::vector<program> list = {scenes};
    const std::string wanted = env && *env ? std::string(",") + env + "," : ",floor,decode,detect,";
    for (program p : {floor_peer, decode_peer, detect_peer})
        if (wanted.find(std::string(",") + program_names[p] + ",") != std::string::npos)
            list.push_back(p);
    return list;
}

double min_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// PELLORA_E2E_EXE times another build of the command-line host (an older one, for a before and
// after in the same run).
std::string pellora_exe() {
    const char* env = std::getenv("PELLORA_E2E_EXE");
    return env && *env ? env : PELLORA_EXE;
}

// PELLORA_E2E_CORES: the two CPUs of the 2-core runs (a taskset list, 0-1 unless given), for
// two that nothing else is using on a shared machine.
std::string two_core_list() {
    const char* env = std::getenv("PELLORA_E2E_CORES");
    return env && *env ? env : "0-1";
}

// The CPUs a run may use: the two of the 2-core runs, else all this process may run on.
int cores_of_run(bool two_cores) {
    if (two_cores) return 2;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::vector<std::string> command(program p, const std::string& video) {
    switch (p) {
    case scenes: return {pellora_exe(), "scenes", video};
    case floor_peer:
        return {"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-map", "0:a", "-f", "null", "-"};
    case decode_peer: return {"ffmpeg", "-nostdin", "-v", "error", "-i", video, "-f", "null", "-"};
    case detect_peer:
        return {"ffmpeg", "-nostdin", "-v",  "error", "-i",   video, "-af", "silencedetect=d=0.3",
                "-vf",    "scdet",    "-f", "null",  "-"};
    }
    return {};
}

void search_against_peers(benchmark::State& state, recording (*make)(), bool two_cores) {
    const recording rec = make();
    if (rec.path.empty()) {
        state.SkipWithError("cannot make the recording (ffmpeg with libx264?)");
        return;
    }
    isolate_options();
    const std::vector<program> programs = programs_to_run();
    const std::vector<std::string> affinity = two_cores
                                                  ? std::vector<std::string>{"taskset", "-c",
                                                                             two_core_list()}
                                                  : std::vector<std::string>{};
    const std::string tags_path = media_dir + "/e2e-tags.txt";
    std::map<program, std::vector<double>> times, cpu;
    std::vector<double> open_times;
    long peak_kb = 0;
    std::set<int32_t> found;
    size_t turn = 0;
    for (auto _ : state) {
        double searched = 0;
        for (size_t k = 0; k < programs.size(); ++k) {
            const program p = programs[(turn + k) % programs.size()];
            std::vector<std::string> argv = affinity;
            const std::vector<std::string> c = command(p, rec.path);
            argv.insert(argv.end(), c.begin(), c.end());
            if (p == scenes) std::remove(scl_of(rec.path).c_str());
            const run_result r = run(argv, p == scenes ? tags_path : "/dev/null");
            if (!r.ok) {
                state.SkipWithError((std::string("a run failed: ") + program_names[p]).c_str());
                return;
            }
            times[p].push_back(r.seconds);
            cpu[p].push_back(r.cpu_seconds);
            if (p == scenes) {
                searched = r.seconds;
                peak_kb = std::max(peak_kb, r.peak_kb);
                found = read_tags(tags_path);
                argv.resize(affinity.size());
                argv.insert(argv.end(), c.begin(), c.end());
                const run_result again = run(argv);
                if (!again.ok) {
                    state.SkipWithError("the open with the list present failed");
                    return;
                }
                open_times.push_back(again.seconds);
            }
        }
        ++turn;
        state.SetIterationTime(searched);
    }
    const double s_min = min_of(times[scenes]), s_median = median_of(times[scenes]);
    state.counters["scenes_min_s"] = s_min;
    state.counters["scenes_median_s"] = s_median;
    state.counters["scenes_cpu_median_s"] = median_of(cpu[scenes]);
    state.counters["open_median_s"] = median_of(open_times);
    for (program p : programs) {
        if (p == scenes) continue;
        const std::string name = program_names[p];
        const double p_min = min_of(times[p]), p_median = median_of(times[p]);
        state.counters[name + "_min_s"] = p_min;
        state.counters[name + "_median_s"] = p_median;
        state.counters[name + "_cpu_median_s"] = median_of(cpu[p]);
        if (p == floor_peer) {
            state.counters["of_floor_min"] = s_min / p_min;
            state.counters["of_floor_median"] = s_median / p_median;
            std::vector<double> paired;
            for (size_t t = 0; t < times[p].size() && t < times[scenes].size(); ++t)
                paired.push_back(times[scenes][t] / times[p][t]);
            state.counters["of_floor_paired_median"] = median_of(paired);
            state.counters["of_floor_cpu_bound"] =
                median_of(cpu[scenes]) / cores_of_run(two_cores) / p_median;
        } else {
            state.counters[name + "_per_scenes_min"] = p_min / s_min;
            state.counters[name + "_per_scenes_median"] = p_median / s_median;
        }
    }
    state.counters["scenes_peak_MB"] = double(peak_kb) / 1024;
    state.counters["tags_expected"] = double(rec.plan.expected.size());
    state.counters["tags_found"] = double(found.size());
    if (found != rec.plan.expected) state.SkipWithError("the tags are not the scene changes built in");
}

void search_peak_memory(benchmark::State& state) {
    const recording rec = broadcast_h264_1080p();
    if (rec.path.empty()) {
        state.SkipWithError("cannot make the hour-long recording");
        return;
    }
    isolate_options();
    run_result search, bar;
    for (auto _ : state) {
        std::remove(scl_of(rec.path).c_str());
        search = run({pellora_exe(), "scenes", rec.path});
        bar = run({pellora_exe(), "bar", rec.path, "--frame", "1000", "-y", "-o",
                   media_dir + "/hour-bar.png"});
        if (!search.ok || !bar.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(search.seconds);
    }
    const double frames = rec.plan.seconds * FPS;
    state.counters["search_peak_MB"] = double(search.peak_kb) / 1024;
    state.counters["bar_peak_MB"] = double(bar.peak_kb) / 1024;
    state.counters["search_extra_MB"] = double(search.peak_kb - bar.peak_kb) / 1024;
    state.counters["work_areas_MB"] = (6 * frames + 1920.0 * 1080 * 2) / (1 << 20);
}

}  // namespace

// PELLORA_E2E_TURNS: more turns than three, for figures on a busy machine.
static int turns() {
    const char* env = std::getenv("PELLORA_E2E_TURNS");
    const int n = env ? std::atoi(env) : 0;
    return n >= 3 ? n : 3;
}

#define PEERS(name, make, two)                                                                \
    BENCHMARK_CAPTURE(search_against_peers, name, make, two)                                  \
        ->UseManualTime()                                                                     \
        ->Unit(benchmark::kSecond)                                                            \
        ->Iterations(turns())
PEERS(tone_gaps_720p_all_cores, tone_gaps_720p, false);
PEERS(mpeg2_1080i_30min_all_cores, broadcast_mpeg2_1080i, false);
PEERS(mpeg2_1080i_30min_2_cores, broadcast_mpeg2_1080i, true);
PEERS(h264_1080p_60min_all_cores, broadcast_h264_1080p, false);
PEERS(h264_1080p_60min_2_cores, broadcast_h264_1080p, true);
BENCHMARK(search_peak_memory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
