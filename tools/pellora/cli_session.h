// One run of the module in the host: pellora.so loaded beside the executable, the bar window
// made, WM_FILTER_INIT with the stored options, a video opened from a file, and the user's
// acts (a dropped script, button presses) as the host's messages. What the host shows or learns
// is read back from the host's side: the current frame the module sets, the frame sequence, the
// bar's picture and title.
#pragma once

#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_settings.h"
#include "libav_source.h"
#include "progress_view.h"
#include "test_host.h"

struct session_settings {
    int32_t bar_width = 640;
    std::optional<int32_t> startframe, cache;
    int32_t audio_track = -1;  // among the programme's audio tracks; -1: its first
    // Options given to the module for this run only; the stored ones stay as they were.
    std::map<std::string, int32_t> run_options;
};

class cli_session {
public:
    explicit cli_session(progress_view& progress) : progress_(progress) {}
    ~cli_session();

    // Loads the module and sends WM_FILTER_INIT. From here on the standard error of the
    // decoder the module starts is read line by line and shown as a message.
    bool start(const session_settings& settings, std::string& error);
    // Reads the video (its index pass shown as a task), then WM_FILTER_FILE_OPEN, during which
    // the module may run the scene search. every_track: the run keeps every audio track (a
    // cut), so the note naming the one the module hears is left for the run to replace.
    // opened: the video as an earlier session read it, which is not read again.
    bool open(const std::string& video, std::string& error, bool every_track = false,
              std::unique_ptr<libav_source> opened = nullptr);
    // The script dropped on the bar, as the shell hands a drop to a window that accepts it
    // (readable_script checks it beforehand).
    bool drop(const std::string& script, std::string& error);
    // The bar's points as its navigation buttons step through them.
    std::vector<int32_t> tag_points();
    std::vector<int32_t> cut_points();
    // The cut button; true when the module rebuilt the frame sequence.
    bool apply_cut();
    // WM_FILTER_EXIT, then the options the module saved are stored (those given for this run
    // only are not).
    bool finish(std::string& error);

    test_host& host() { return *host_; }
    // The decoder's stderr lines so far, after what is waiting in the pipe has been shown.
    std::vector<std::string> decoder_lines();
    // Why the module's search ended without a list: its last trace line that gives a reason
    // (not one of its frame counts), or empty.
    std::string search_failure() const;
    libav_source& source() { return *source_; }
    // The video read, for a later session; it outlives this one's host.
    std::unique_ptr<libav_source> take_source() { return std::move(source_); }
    // The stored options as the module will see them at WM_FILTER_INIT.
    const std::map<std::string, int32_t>& stored_options() const { return stored_; }

private:
    std::vector<int32_t> step_points(int32_t next_id, int32_t prev_id);
    std::optional<int32_t> press_and_see_frame(int32_t id);

    void read_decoder_stderr();

    progress_view& progress_;
    int decoder_stderr_[2] = {-1, -1};
    std::thread decoder_reader_;
    std::atomic<bool> stop_reading_{false};
    std::atomic<bool> reading_{false};  // a read is being shown
    std::mutex decoder_mutex_;
    std::vector<std::string> decoder_lines_;
    std::unique_ptr<host_settings_dir> settings_dir_;
    std::unique_ptr<test_host> host_;
    std::unique_ptr<libav_source> source_;
    std::map<std::string, int32_t> stored_;
    session_settings settings_;
    bool finished_ = false;
};

// false and a reason when the script cannot be read (or is not a regular file).
bool readable_script(const std::string& script, std::string& error);

// Section of options.ini that holds the module's options (the filter's name).
constexpr const char* OPTIONS_SECTION = "Pellora";
