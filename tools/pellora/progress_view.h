// The progress of long work on stderr: the scene search as the module's progress window shows
// it (a bar in the pass's colour on a terminal, plain lines otherwise), and on a terminal the
// host's own tasks (reading the index, writing a file). Ctrl-C presses the progress window's
// Cancel, or stops the host's task; a second Ctrl-C ends the program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class progress_view {
public:
    progress_view();   // watches from a thread of its own; takes over SIGINT
    ~progress_view();  // ends the line it drew, gives SIGINT back
    progress_view(const progress_view&) = delete;
    progress_view& operator=(const progress_view&) = delete;

    // Ctrl-C was pressed.
    bool interrupted() const;
    // The scene search's Cancel was pressed for a Ctrl-C.
    bool search_cancelled() const { return search_cancelled_; }

    // The host's own task; shown while no progress window is open. Thread-safe.
    void task(const std::string& label, int64_t done, int64_t total);
    void end_task();

private:
    void run();
    void draw(const std::string& label, int32_t percent, uint32_t colour);
    void end_line();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> search_cancelled_{false};
    const bool terminal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string task_label_;
    int32_t task_percent_ = -1;
    // What was drawn last.
    std::string shown_label_;
    int32_t shown_percent_ = -1;
    uint32_t shown_colour_ = 0;
    bool line_open_ = false;
};

// Name of a search pass by its bar colour.
const char* search_pass_name(uint32_t colour);
