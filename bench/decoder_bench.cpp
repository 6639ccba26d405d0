// The decoder source of the silence pass: a minute of AAC decoded by the faad.EXE shim and
// read through the pipe a frame's share at a time, as the search reads it, against the same
// decoder writing to /dev/null.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "host/plugin_state.h"
#include "platform/platform.h"
#include "scene/audio_source.h"

namespace {

constexpr int32_t AUDIO_SECONDS = 60;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A minute of stereo pink noise at 48 kHz as ADTS AAC, made once per build folder.
std::string sample_aac() {
    const std::string dir = executable_dir() + "bench-media/";
    const std::string path = dir + "noise-60s.aac";
    if (exists(path)) return path;
    mkdir(dir.c_str(), 0755);
    const std::string part = path + ".part";
    const std::string source =
        "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=" +
        std::to_string(AUDIO_SECONDS);
    const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                          "-f", "lavfi", "-i", source.c_str(), "-ac", "2", "-c:a", "aac",
                          "-b:a", "160k", "-f", "adts", part.c_str(), nullptr};
    if (!run_program(argv) || rename(part.c_str(), path.c_str()) != 0) return "";
    return path;
}

// Reads the decoder's whole output through frame_samples; the number of values, -1 on failure.
int64_t values_through_pipe(const std::string& aac) {
    FILE_INFO info = {};
    info.video_rate = 30000;
    info.video_scale = 1001;
    info.audio_ch = 2;
    audio_source source = {};
    source.info = &info;
    if (!size_audio_buffers(&source)) return -1;
    std::string buffer(source.buffer_size, '\0');
    source.buffer = reinterpret_cast<uint8_t*>(buffer.data());
    char command[DECODER_COMMAND_SIZE];
    const std::string module = executable_dir() + "pellora.so";
    if (!decoder_command_line(module.c_str(), aac.c_str(), command, sizeof command)) return -1;
    source.use_decoder = true;
    source.pipe = open_pipe_process(command);
    if (source.pipe == NO_PIPE) return -1;
    int64_t values = 0;
    for (int32_t i = 0;; ++i) {
        int32_t n = 0;
        samples_outcome outcome = frame_samples(&source, i, &n);
        if (outcome == samples_outcome::failed) return -1;
        values += n;
        if (outcome == samples_outcome::end_of_stream) break;
    }
    close_audio_source(&source);
    return values;
}

bool decode_to_null(const std::string& aac) {
    const std::string input = "file:" + aac;
    const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                          "-i", input.c_str(), "-vn", "-sn", "-dn", "-f", "s16le",
                          "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2", "-y",
                          "/dev/null", nullptr};
    return run_program(argv);
}

void decoder_pipe(benchmark::State& state) {
    const std::string aac = sample_aac();
    if (aac.empty()) {
        state.SkipWithError("no sample AAC file (ffmpeg missing?)");
        return;
    }
    // The search's reads stop when the progress window is gone; here it never goes.
    static int window;
    plugin_state.progress_dialog.store(&window);
    paired_times t;
    int64_t values = 0;
    int32_t turn = 0;
    for (auto _ : state) {
        double measured = 0, baseline = 0;
        auto pipe = [&] {
            auto start = bench_clock::now();
            values = values_through_pipe(aac);
            measured = seconds_since(start);
        };
        auto null = [&] {
            auto start = bench_clock::now();
            if (!decode_to_null(aac)) values = -1;
            baseline = seconds_since(start);
        };
        if (turn++ % 2) {
            null();
            pipe();
        } else {
            pipe();
            null();
        }
        if (values <= 0) {
            state.SkipWithError("decoding failed");
            break;
        }
        t.measured += measured;
        t.baseline += baseline;
        state.SetIterationTime(measured);
    }
    plugin_state.progress_dialog.store(nullptr);
    report_pair(state, t, 0);
    const double n = double(state.iterations());
    if (t.measured > 0 && t.baseline > 0) {
        state.counters["values/s"] = double(values) * n / t.measured;
        state.counters["null_values/s"] = double(values) * n / t.baseline;
        state.counters["values"] = double(values);
    }
}

BENCHMARK(decoder_pipe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
