// A small recording for the fault and cancel tables: 40 frames of 640 x 480 at 30000/1001 whose
// picture changes completely at frames 10 and 30, silent in frames 9-11 and 29-31, so that the
// search finds exactly those two changes. Its sound comes from the host (plain PCM), from a
// decoder (IEC 61937 bursts in the host's audio, or an .aac file beside a video without audio)
// that is a script named faad.EXE beside the module playing a prepared PCM file, and a table
// case then breaks one thing and checks what is on disk, the tags and the bar afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scene_fixtures.h"
#include "synthetic_source.h"
#include "test_host.h"

namespace fault {

constexpr int32_t FRAMES = 40;
constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;
constexpr int32_t RATE = 30000;
constexpr int32_t SCALE = 1001;
const std::vector<int32_t> CHANGES = {10, 30};

enum class sound { host, bursts, aac_beside };

bool silent_frame(int32_t frame);
// Decoded bytes of frames 0 .. frame - 1, as the module counts them.
int64_t decoded_bytes_before(int32_t frame);
// The decoder's whole output: 48 kHz stereo, zero in the silent frames.
std::string decoded_pcm();
// Small ADTS frames wrapped in bursts, enough for the whole video.
const std::vector<int16_t>& burst_audio();
// A shell script for faad.EXE; `body` runs with $pcm naming the prepared output and $aac the
// AAC file from the command line (it exits 1 when that file is missing).
std::string decoder_script(const std::string& body);

// Holds RLIMIT_FSIZE (files of this process may not grow past `bytes`) until destroyed or
// released; SIGXFSZ is ignored meanwhile, so a write past the limit fails as on a full disk.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes);
    ~file_size_limit() { release(); }
    void release();

private:
    rlimit old_ = {};
    void (*old_handler_)(int) = nullptr;
    bool held_ = false;
};

// Members are public so that the cases of a table can reach them.
class search_test : public ::testing::Test {
public:
    search_test();
    void TearDown() override;

    // The video with this sound (and picture size) and make_scl on; a working decoder beside
    // the module.
    void prepare(sound kind, int32_t width = WIDTH, int32_t height = HEIGHT);
    void write_decoder(const std::string& script);
    void remove_decoder();
    // WM_FILTER_FILE_OPEN, as when the user opens the video.
    void open();

    std::string list_path() const { return host->path("show.scl"); }
    std::string aac_path() const { return host->path("show.aac"); }
    bool list_exists() const;
    std::vector<int32_t> list() const;
    std::vector<std::string> aac_files() const;
    std::vector<int32_t> tags();
    // The dialog's Cancel button, pressed on this thread; false when no window is open.
    bool press_cancel();
    // A paint, a cut-point toggle and another paint after whatever happened: the title and the
    // strip follow the lists, and the toggle took.
    void expect_bar_works();
    // Holds the file size limit from the first picture the search fetches until released.
    void limit_files_at_histogram_pass(rlim_t bytes);
    bool traced(const std::string& line) const;

    std::unique_ptr<test_host> host;
    std::unique_ptr<synthetic_source> video;
    std::unique_ptr<scene_fixture::progress_recorder> progress;
    std::unique_ptr<file_size_limit> limit;
    std::string aac_before;  // what an .aac placed beside the video held
};

}  // namespace fault
