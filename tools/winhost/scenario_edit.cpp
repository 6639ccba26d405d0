// A script dropped on the bar through a real WM_DROPFILES, then the cut.
#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "check.h"
#include "files.h"
#include "host.h"
#include "host/resource_ids.h"
#include "scenarios.h"

namespace {

// An HDROP as the shell makes it: DROPFILES, then the ANSI paths, each ended, and one more end.
HGLOBAL make_drop(const std::vector<std::string>& paths) {
    size_t bytes = sizeof(DROPFILES) + 1;
    for (const std::string& p : paths) bytes += p.size() + 1;
    HGLOBAL drop = GlobalAlloc(GHND, bytes);
    auto* files = static_cast<DROPFILES*>(GlobalLock(drop));
    files->pFiles = sizeof(DROPFILES);
    files->pt = {300, 10};
    files->fNC = FALSE;
    files->fWide = FALSE;
    char* text = reinterpret_cast<char*>(files) + sizeof(DROPFILES);
    for (const std::string& p : paths) {
        std::memcpy(text, p.c_str(), p.size() + 1);
        text += p.size() + 1;
    }
    GlobalUnlock(drop);
    return drop;
}

// Drops the files on the bar and lets the module answer; whether the drop was released.
bool drop_on_bar(const std::vector<std::string>& paths) {
    HGLOBAL drop = make_drop(paths);
    PostMessageA(host.bar, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    pump(50);
    return GlobalSize(drop) == 0;
}

bool accepts_files() { return (GetWindowLongA(host.bar, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; }

}  // namespace

std::vector<int32_t> points_after(int next_command, int32_t from) {
    std::vector<int32_t> out;
    host.vid.current = from;
    for (int i = 0; i < 1100; ++i) {
        int32_t before = host.vid.current;
        send_to_bar(WM_FILTER_COMMAND, next_command);
        if (host.vid.current == before) break;
        out.push_back(host.vid.current);
    }
    return out;
}

void scenario_drop_cut() {
    if (!start_host()) return;
    init_module();
    check(!accepts_files(), "no drops accepted before a file is open");

    // The script lies in a folder with a double-byte name whose second byte is a backslash.
    std::string folder = working_path("\x83\x5C\x95\x5C");  // "ソ表"
    check(CreateDirectoryA(folder.c_str(), nullptr) != 0, "folder with a double-byte name made");
    std::string script = folder + "\\cuts.avs";
    std::string other = working_path("other.avs");
    write_bytes(script,
                "# \x83J\x83\x62\x83g\r\n"  // a comment in code page 932
                "Trim(100,199) ++ Trim(300,399)\r\n"
                "#Trim(500,600)\r\n"
                "x = TRIM(700, 799) # Trim(900,950)\r\n");
    write_bytes(other, "Trim(10,20)\r\n");

    open_video(plain_video(1000));
    check(accepts_files(), "drops accepted once a file is open");
    forget_calls();
    check(drop_on_bar({script, other}), "the drop is released");
    check_eq(static_cast<int64_t>(calls_of("set_undo").size()), 1, "one undo point for the drop");
    std::vector<int32_t> want = {100, 200, 300, 400, 700, 800};
    check(points_after(ID_CUT_NEXT, 0) == want,
          "cut points 100 200 300 400 700 800 from the first file only");

    // The cut keeps 100-199, 300-399 and 700-799.
    host.vid.current = 350;
    forget_calls();
    check_eq(click(ID_CUT_APPLY), 1, "click 40001 gives 1");
    std::vector<int32_t> kept = host.vid.identity(100, 199);
    for (int32_t f : host.vid.identity(300, 399)) kept.push_back(f);
    for (int32_t f : host.vid.identity(700, 799)) kept.push_back(f);
    check(host.vid.sequence == kept, "the frame sequence holds the kept ranges in order");
    check_eq(host.vid.count(), 300, "300 frames left");
    check(host.vid.select_first == 0 && host.vid.select_last == 299, "all 300 frames selected");
    std::vector<host_call> set = calls_of("set_frame");
    check(!set.empty() && set.back().a == 150, "frame 350 became frame 150");
    check_eq(static_cast<int64_t>(calls_of("set_undo").size()), 1, "one undo point for the cut");
    check_eq(static_cast<int64_t>(calls_of("copy_frame").size()), 300, "one copy per kept frame");
    check(points_after(ID_TAG_NEXT, 0) == std::vector<int32_t>{100, 200, 299},
          "junction tags at 100 and 200, and the end");
    check(points_after(ID_CUT_NEXT, 0).empty() && send_to_bar(WM_FILTER_COMMAND, ID_CUT_NEXT) == 0,
          "no cut points left after the cut");

    // A second cut with no cut points clears the junction tags and keeps the sequence.
    check_eq(click(ID_CUT_APPLY), 0, "click 40001 with no cut points gives 0");
    check_eq(host.vid.count(), 300, "the sequence is untouched");
    check_eq(send_to_bar(WM_FILTER_COMMAND, ID_TAG_NEXT), 0, "the junction tags are gone");

    // Closed file: no drops accepted; a drop that arrives all the same is only released.
    close_video();
    check(!accepts_files(), "drops refused after the file is closed");
    forget_calls();
    check(drop_on_bar({script}), "a drop without a file open is released");
    check(calls_of("set_undo").empty(), "and reads nothing");
}
