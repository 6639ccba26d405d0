// A native host for the module: it loads pellora.so as the real host loads the DLL, gives it
// a filter record whose EXFUNC works over a media_source, creates the owner and bar windows on
// the headless window system and routes every message of the bar to func_WndProc.
//
// One host at a time per process (the headless window system is process-wide); the host's
// windows belong to the thread that constructs it, which also drives it. Every EXFUNC call the
// module makes is recorded in order.
//
//   synthetic_source video(300);
//   test_host host;               // copies the module into a fresh directory and loads it
//   host.init();                  // WM_FILTER_INIT
//   host.open(video);             // WM_FILTER_FILE_OPEN
//   host.command(ID_CUT_TOGGLE);  // WM_COMMAND 40006
//   host.pump();                  // deliver the paint the command asked for
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "media_source.h"
#include "platform/headless/headless.h"

// A fresh directory "<TMPDIR or /tmp>/<prefix>-XXXXXX" (no trailing separator); empty on failure.
std::string make_temp_dir(const std::string& prefix);

struct host_options {
    // The module to load; empty: the pellora.so of this build.
    std::string module_path;
    // Copy the module into a fresh directory of its own (made under TMPDIR, removed by the
    // destructor unless PELLORA_KEEP_HOST_DIR is set), so every host starts from a freshly
    // loaded module and files can be placed beside it. Off: load it in place; work_dir is
    // then the module's directory and nothing is removed.
    bool copy_module = true;
    // What host_executable_dir reports, where aviutl.ini is read; empty: the work directory.
    std::string executable_dir;
    int32_t build = 10000;  // SYS_INFO build
    int32_t client_width = 640;
    int32_t client_height = 35;
    plat_point bar_origin = {100, 700};  // outer top-left corner on the screen
    int32_t border = 3;                  // frame: borders and a caption above the client area
    int32_t caption = 19;
    bool filter_window_shown = true;     // is_filter_window_disp
    // Extra message to stderr of every EXFUNC call as it happens.
    bool trace_calls = false;
    // Keep every EXFUNC call for calls() (and the trace); a host may turn it off around long
    // work such as a search over an hour of video, which makes a call a frame.
    bool record_calls = true;
};

struct host_call {
    std::string name;
    std::vector<int64_t> args;  // integer arguments in order (handles and records left out)
    std::string text;           // a text argument (menu text, settings key), or ""
    int64_t result = 0;
};

struct menu_registration {
    std::string text;  // bytes as given (code page 932)
    window_handle window = nullptr;
    int32_t id = 0;
    int32_t def_key = 0;
    uint32_t flags = 0;
};

struct forwarded_message {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

class test_host {
public:
    explicit test_host(const host_options& options = {});
    ~test_host();
    test_host(const test_host&) = delete;
    test_host& operator=(const test_host&) = delete;

    // ---- what was loaded and created --------------------------------------------------------
    bool loaded() const { return module_ != nullptr; }
    const std::string& load_error() const { return load_error_; }
    FILTER_DLL* table() const { return table_; }  // the module's own filter_table
    FILTER* filter() { return &filter_; }          // the host's record passed as fp
    void* module() const { return module_; }       // dll_hinst
    window_handle bar() const { return bar_; }
    window_handle owner() const { return owner_; }
    void* editp() { return this; }
    const std::string& work_dir() const { return work_dir_; }
    const std::string& module_file() const { return module_file_; }

    // ---- files beside the module -------------------------------------------------------------
    // Path of name inside the work directory.
    std::string path(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes);
    // A symbolic link name -> target inside the work directory (e.g. a chosen faad.EXE).
    void link_file(const std::string& name, const std::string& target);
    // Writes aviutl.ini into the executable directory.
    void write_aviutl_ini(const std::string& text);

    // ---- host messages ------------------------------------------------------------------------
    // Sends a message to the bar window (through the headless system, so to func_WndProc).
    intptr_t send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);
    intptr_t init() { return send(WM_FILTER_INIT); }
    intptr_t exit() { return send(WM_FILTER_EXIT); }
    // Makes source the open file (frame sequence = its frames, current frame 0, fresh status
    // and edit flags), then WM_FILTER_FILE_OPEN. The source must outlive its use.
    intptr_t open(media_source& source);
    // The same state change without the message.
    void load(media_source& source);
    intptr_t file_update() { return send(WM_FILTER_FILE_UPDATE); }
    // No open file any more (is_editing 0, frame count 0), then WM_FILTER_FILE_CLOSE.
    intptr_t close();
    intptr_t command(int32_t id, uint16_t high_word = 0);  // WM_COMMAND
    intptr_t filter_command(int32_t id);                    // WM_FILTER_COMMAND
    // Chooses a registered host menu item: WM_FILTER_COMMAND to the window it was added for.
    // 0 when no item has that id.
    intptr_t choose_menu_item(int32_t id);
    // A click on the bar's button with that control id; 0 when there is none.
    intptr_t click_button(int32_t id);
    intptr_t update() { return send(WM_FILTER_UPDATE); }
    intptr_t change_window() { return send(WM_FILTER_CHANGE_WINDOW); }
    // WM_DROPFILES with a new drop of these paths; the drop handle is returned in *drop.
    intptr_t drop_files(const std::vector<std::string>& paths, drop_handle* drop = nullptr);
    // Delivers queued messages and pending paints (headless::pump on this thread).
    int32_t pump() { return headless::pump(); }

    // Results of func_WndProc, in order, and how many asked the host to redraw (result 1).
    const std::vector<intptr_t>& results() const { return results_; }
    int32_t redraw_requests() const { return redraw_requests_; }

    // ---- host state ---------------------------------------------------------------------------
    bool editing() const { return editing_; }
    int32_t current_frame() const { return current_; }
    void set_current_frame(int32_t frame) { current_ = frame; }
    int32_t frame_count() const { return static_cast<int32_t>(positions_.size()); }
    // Source frame at each position of the frame sequence.
    std::vector<int32_t> sequence() const;
    // Per-position status; edit_flag is kept in the edit-flag table.
    FRAME_STATUS frame_status(int32_t position) const;
    void set_frame_status(int32_t position, const FRAME_STATUS& status);
    uint8_t edit_flags(int32_t position) const;
    void set_edit_flags(int32_t position, uint8_t flags);
    void set_recompress(int32_t position, bool on);
    void set_saveframe(int32_t position, bool on);
    // get_frame_status fails for this position.
    void fail_frame_status(int32_t position, bool fail = true);
    void set_config_names(const std::vector<std::string>& names);
    std::pair<int32_t, int32_t> selection() const { return selection_; }
    int32_t undo_points() const { return undo_points_; }

    void set_build(int32_t build) { options_.build = build; }
    void set_filter_window_shown(bool shown) { options_.filter_window_shown = shown; }
    void fail_file_info(bool fail) { fail_file_info_ = fail; }
    void fail_pixel_source(int32_t position, bool fail = true);
    // get_frame_n reports this count instead of the sequence's length (a value no sequence here
    // could hold, such as 2^31 - 1); the frame-status table is then withheld, as a host gives
    // none it could not have. nullopt: the length again.
    void report_frame_count(std::optional<int32_t> count) { reported_frame_count_ = count; }
    std::optional<int32_t> reported_frame_count() const { return reported_frame_count_; }

    // The settings store of ini_load_int / ini_save_int.
    std::map<std::string, int32_t>& settings() { return settings_; }
    const std::vector<menu_registration>& menu_items() const { return menu_items_; }
    // Messages the bar forwarded to its owner window.
    const std::vector<forwarded_message>& owner_messages() const { return owner_messages_; }
    // Lines given to the debug-output channel.
    const std::vector<std::string>& debug_lines() const { return debug_lines_; }

    // ---- recorded calls -------------------------------------------------------------------------
    const std::vector<host_call>& calls() const { return calls_; }
    std::vector<host_call> calls_named(const std::string& name) const;
    // The calls in order as "name(arg, arg)" ("get_frame()", "set_frame(12)").
    std::vector<std::string> call_log() const;
    void clear_calls() { calls_.clear(); }
    // Called with every call as it is recorded, on the thread that made it (a Cancel pressed
    // at the k-th get_audio, a fault switched on mid-search). Empty to remove.
    void on_call(std::function<void(const host_call&)> observer) {
        call_observer_ = std::move(observer);
    }

    // ---- for the EXFUNC functions -----------------------------------------------------------
    static test_host* from(void* editp) { return static_cast<test_host*>(editp); }
    static test_host* from(FILTER* fp);
    void record(const char* name, std::vector<int64_t> args, int64_t result,
                const std::string& text = "");
    bool valid(int32_t position) const { return editing_ && position >= 0 && position < frame_count(); }

    struct position_state {
        int32_t source = 0;
        FRAME_STATUS status = {};
        bool recompress = false;
        bool saveframe = true;
        bool status_fails = false;
        bool pixels_fail = false;
    };
    std::vector<position_state>& positions() { return positions_; }
    std::vector<uint8_t>& flag_table() { return flags_; }
    media_source* source() { return source_; }
    host_options& options() { return options_; }
    std::vector<std::string>& config_names() { return config_names_; }
    std::string& file_name() { return file_name_; }
    void set_selection(int32_t first, int32_t last) { selection_ = {first, last}; }
    void add_undo_point() { ++undo_points_; }
    void add_menu_item(const menu_registration& item) { menu_items_.push_back(item); }
    bool file_info_fails() const { return fail_file_info_; }
    void set_frame_n(int32_t n);
    bool copy_frame(int32_t dst, int32_t src);

private:
    void load_module();
    void create_windows();

    host_options options_;
    std::string work_dir_;
    bool remove_dir_ = false;
    std::string module_file_;
    std::string load_error_;
    void* module_ = nullptr;
    FILTER_DLL* table_ = nullptr;
    FILTER filter_ = {};
    EXFUNC exfunc_ = {};
    window_handle owner_ = nullptr;
    window_handle bar_ = nullptr;

    media_source* source_ = nullptr;
    bool editing_ = false;
    int32_t current_ = 0;
    std::vector<position_state> positions_;
    std::vector<uint8_t> flags_;
    std::pair<int32_t, int32_t> selection_ = {0, 0};
    int32_t undo_points_ = 0;
    bool fail_file_info_ = false;
    std::optional<int32_t> reported_frame_count_;
    std::function<void(const host_call&)> call_observer_;
    std::vector<std::string> config_names_;
    std::string file_name_;

    std::map<std::string, int32_t> settings_;
    std::vector<menu_registration> menu_items_;
    std::vector<forwarded_message> owner_messages_;
    std::vector<std::string> debug_lines_;
    std::vector<host_call> calls_;
    std::vector<intptr_t> results_;
    int32_t redraw_requests_ = 0;
};
