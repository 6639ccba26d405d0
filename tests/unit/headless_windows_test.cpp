// The headless window system: threads and synchronous sends, destruction, paints, dialogs,
// popup menus, drops and the kernel helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/window_messages.h"

// Registrations of a thread_local's destructor by threads other than the main one: glibc
// allocates for each and aborts the process when it cannot.
std::atomic<int> thread_exit_registrations{0};

// This definition is found before glibc's, so registrations arrive here first. They are counted
// and passed on; without the call to next the destructors would never be registered.
extern "C" int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso) {
    using impl = int (*)(void (*)(void*), void*, void*);
    // RTLD_NEXT finds the definition after this one. An ordinary lookup could return this function
    // again and recurse without end.
    static const auto next = reinterpret_cast<impl>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
    // On Linux the main thread's id equals the process id, so the comparison leaves that thread
    // out.
    if (gettid() != getpid()) ++thread_exit_registrations;
    return next(dtor, obj, dso);
}

namespace {

class Headless : public ::testing::Test {
protected:
    void TearDown() override { headless::reset(); }

    // The calling thread becomes the window's owner, which decides where messages sent to it are
    // handled.
    window_handle make(headless::window_proc proc, window_handle parent = nullptr) {
        headless::window_spec params;
        params.rect = {0, 0, 100, 50};
        params.parent = parent;
        params.proc = std::move(proc);
        return headless::create_window(params);
    }
};

// A thread that owns one window and handles its messages until told to stop.
struct window_thread {
    // Null until the thread has created its window; the constructor waits on it.
    std::atomic<window_handle> window{nullptr};
    std::atomic<bool> stop{false};
    // The thread that last ran the window's procedure, stored before the answer is returned, so a
    // sender can read it once send is back.
    std::atomic<std::thread::id> handled_on{};
    std::thread thread;

    // Returns only when the window exists, so a test can send to it at once. Without proc each
    // message is answered with wp + 1. The thread keeps a copy of proc, but whatever proc captures
    // by reference must outlive this object.
    explicit window_thread(headless::window_proc proc = {}) {
        thread = std::thread([this, proc] {
            headless::window_spec params;
            params.rect = {0, 0, 10, 10};
            params.proc = [this, proc](window_handle w, uint32_t m, uintptr_t wp, intptr_t lp) {
                handled_on = std::this_thread::get_id();
                return proc ? proc(w, m, wp, lp) : intptr_t(wp + 1);
            };
            window = headless::create_window(params);
            // Sends from other threads are handled inside pump, so the loop must keep calling it
            // for them to be answered.
            while (!stop) {
                headless::pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (!window) std::this_thread::yield();
    }
    // stop has to be set before join, or the loop would never end and join would never return.
    ~window_thread() {
        stop = true;
        thread.join();
    }
};

}  // namespace

// The default procedure answers wp + 1, so 41 comes back as 42. Having that answer shows that send
// waited, and handled_on shows which thread did the work.
TEST_F(Headless, SendToAnotherThreadRunsThereAndWaits) {
    window_thread other;
    EXPECT_EQ(headless::send(other.window, 0x400, 41, 0), 42);
    EXPECT_EQ(other.handled_on.load(), other.thread.get_id());
}

// If a waiting sender ignored incoming sends, the two threads would wait for each other forever.
// The answer is built on the way back: this thread's window gives 7, the other procedure adds 1,
// and the outer send returns 8.
TEST_F(Headless, WaitingSenderHandlesSendsToItsOwnWindows) {
    std::atomic<int> seen{0};
    window_handle mine = make([&](window_handle, uint32_t, uintptr_t, intptr_t) {
        ++seen;
        return intptr_t{7};
    });
    // The other thread's procedure sends back to this thread's window while we wait.
    window_thread other([&](window_handle, uint32_t, uintptr_t, intptr_t) {
        return headless::send(mine, 0x401, 0, 0) + 1;
    });
    EXPECT_EQ(headless::send(other.window, 0x400, 0, 0), 8);
    EXPECT_EQ(seen, 1);
}

TEST_F(Headless, SendToAWindowDestroyedWhileWaitingAnswersZero) {
    window_handle target = nullptr;
    std::atomic<bool> done{false};
    std::thread owner([&] {
        target = make({});
        // Never pumps: destroys the window after a while instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        destroy_window(target);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!headless::window_exists(target)) std::this_thread::yield();
    EXPECT_EQ(headless::send(target, 0x400, 1, 0), 0);
    EXPECT_EQ(headless::send(target, 0x400, 1, 0), 0);  // gone: at once
    // Until now the owner thread was kept alive, so both zeros come from the window's destruction
    // and not from the end of its thread.
    done = true;
    owner.join();
}

// Windows go with their thread, whether started here or by the platform, and no thread that
// makes one leaves the process open to an abort when memory runs out.
TEST_F(Headless, WindowsGoWithTheirThread) {
    // Counting starts here, so threads of earlier tests do not matter.
    thread_exit_registrations = 0;
    window_handle w = nullptr;
    // join returns after the thread has ended, so its windows must be gone by the next line.
    std::thread([&] { w = make({}); }).join();
    EXPECT_FALSE(headless::window_exists(w));
    EXPECT_EQ(headless::send(w, 0x400, 0, 0), 0);

    // Static because the thread function captures nothing. It is cleared by hand, since a static
    // keeps its value when the test is repeated in one process.
    static std::atomic<window_handle> started{nullptr};
    started = nullptr;
    ASSERT_TRUE(start_thread([](void*) -> uint32_t {
        headless::window_spec params;
        params.rect = {0, 0, 10, 10};
        started = headless::create_window(params);
        return 0;
    }, nullptr));
    ASSERT_TRUE(headless::wait_threads(2000));
    // Shows that the window really was made, so the next check cannot pass on a null handle.
    ASSERT_NE(started.load(), nullptr);
    EXPECT_FALSE(headless::window_exists(started));
    EXPECT_EQ(thread_exit_registrations.load(), 0);
}

// Focus and capture are both on the child, yet only the parent is destroyed: both must be released
// through the child's own removal.
TEST_F(Headless, DestroyTakesTheChildrenAndFocus) {
    window_handle parent = make({});
    window_handle child = make({}, parent);
    set_focus(child);
    set_capture(child);
    destroy_window(parent);
    EXPECT_FALSE(headless::window_exists(child));
    EXPECT_EQ(headless::focus(), nullptr);
    EXPECT_EQ(headless::capture(), nullptr);
}

// The two invalidations merge into one WM_PAINT, which comes after the posted command although it
// was requested earlier. pump returns the number of messages delivered, 2 and then 0, while
// invalidation_count still counts both requests.
TEST_F(Headless, PumpDeliversPostsThenOnePaintPerInvalidatedWindow) {
    std::vector<uint32_t> got;
    window_handle w = make([&](window_handle, uint32_t m, uintptr_t, intptr_t) {
        got.push_back(m);
        return intptr_t{0};
    });
    invalidate_window(w);
    invalidate_window(w);
    headless::post(w, WM_COMMAND, 5, 0);
    EXPECT_TRUE(headless::paint_pending(w));
    EXPECT_EQ(headless::pump(), 2);
    EXPECT_EQ(got, (std::vector<uint32_t>{WM_COMMAND, WM_PAINT}));
    EXPECT_EQ(headless::invalidation_count(w), 2u);
    EXPECT_EQ(headless::pump(), 0);
}

TEST_F(Headless, ClientAndScreenGeometry) {
    headless::window_spec params;
    params.rect = {100, 700, 746, 760};
    // The window is 646 x 60. Taking off a border of 3 on each side and a caption of 19 leaves 640
    // x 35.
    params.client_width = 640;
    params.client_height = 35;
    window_handle bar = headless::create_window(params);
    plat_rect c = client_rect(bar);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 35);
    // The client area starts at 100 + 3 and 700 + 3 + 19 on the screen, so (10, 5) becomes (113,
    // 727).
    plat_point p = client_to_screen(bar, {10, 5});
    EXPECT_EQ(p.x, 113);  // border 3
    EXPECT_EQ(p.y, 727);  // border 3 and caption 19
    window_handle button = create_icon_button(bar, nullptr, 7, 20, 3, 23, 22, 111);
    plat_rect r = window_rect(button);
    // Buttons are placed in client coordinates but window_rect answers in screen ones: 103 + 20 =
    // 123 and 722 + 3 = 725.
    EXPECT_EQ(r.left, 123);
    EXPECT_EQ(r.top, 725);
    EXPECT_EQ(headless::button_icon(button), 0);  // no module, no icon
    move_window(button, 40, 3);
    // 103 is the client area's left edge on the screen; the move keeps the width of 23.
    EXPECT_EQ(window_rect(button).right, 103 + 40 + 23);
}

TEST_F(Headless, ClickSendsTheCommandToTheParent) {
    std::vector<std::pair<uintptr_t, intptr_t>> got;
    window_handle parent = make([&](window_handle, uint32_t m, uintptr_t wp, intptr_t lp) {
        if (m == WM_COMMAND) got.push_back({wp, lp});
        return intptr_t{1};
    });
    window_handle b = create_icon_button(parent, nullptr, 40002, 0, 0, 23, 22, 117);
    // The parent's answer of 1 comes back without any pump, so the command is sent and not posted.
    // The notification code of a click is 0, which leaves just the button's id in wp.
    EXPECT_EQ(headless::click(b), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 40002u);
    EXPECT_EQ(got[0].second, reinterpret_cast<intptr_t>(b));
}

TEST_F(Headless, TooltipKeepsCopiesOfItsToolTexts) {
    window_handle bar = make({});
    window_handle tip = create_tooltip(bar, nullptr);
    char text[16] = "first";
    tool_info_record tool = {};
    tool.size = TOOL_INFO_SIZE;
    tool.window = bar;
    tool.id = 1;
    tool.rect = {0, 0, 640, 35};
    tool.text = text;
    tooltip_add_tool(tip, &tool);
    // Changes the caller's buffer after the tool was added; the stored text must not follow.
    text[0] = 'X';
    tooltip_set_initial_delay(tip, 0);
    headless::tooltip_state s;
    ASSERT_TRUE(headless::get_tooltip(tip, &s));
    EXPECT_EQ(s.tools.at(0).text, "first");
    EXPECT_EQ(s.initial_delay, 0);
    char next[] = "[1/300]";
    tool.text = next;
    // Text and rectangle are updated by separate messages. Both use the same record, whose window
    // and id tell which tool is meant.
    send_message(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<intptr_t>(&tool));
    tool.rect.right = 300;
    tooltip_new_rect(tip, &tool);
    ASSERT_TRUE(headless::get_tooltip(tip, &s));
    EXPECT_EQ(s.tools.at(0).text, "[1/300]");
    EXPECT_EQ(s.tools.at(0).rect.right, 300);
}

// The calls without an expectation pass simply by returning.
TEST_F(Headless, NullHandlesAreNoOps) {
    send_message(nullptr, WM_CLOSE, 0, 0);
    send_to_control(nullptr, 1001, PBM_SETPOS, 5, 0);
    invalidate_window(nullptr);
    move_window(nullptr, 1, 1);
    set_window_text(nullptr, "x");
    destroy_window(nullptr);
    track_popup_menu(nullptr, {0, 0}, nullptr);
    set_menu_item_state(nullptr, 1, MFS_CHECKED);
    EXPECT_EQ(menu_item_state(nullptr, 1), 0u);
    EXPECT_EQ(load_menu(nullptr, 103), nullptr);
    EXPECT_EQ(client_rect(nullptr).right, 0);
    EXPECT_EQ(owner_window_of(nullptr), nullptr);
}

TEST_F(Headless, FailingModalDialogCreatesNothing) {
    headless::set_modal_dialogs_fail(true);
    EXPECT_EQ(run_modal_dialog(nullptr, 115, nullptr), 0);
    // #32770 is the window class of dialogs, so an empty list means that no dialog window was left
    // behind.
    EXPECT_TRUE(headless::find_windows("#32770").empty());
}

TEST_F(Headless, DropsAnswerLikeTheShell) {
    drop_handle d = headless::make_drop({"/a/b.txt", "/c.avs"});
    char buf[64];
    // Index 0xFFFFFFFF asks for the number of files. Other indexes give the path's length without
    // its terminator, 6 for /c.avs, or 0 past the last file.
    EXPECT_EQ(dropped_file_path(d, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(dropped_file_path(d, 1, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "/c.avs");
    EXPECT_EQ(dropped_file_path(d, 2, buf, sizeof buf), 0u);
    // /a/b.txt has 8 characters and needs 9 bytes with its terminator, yet the answer is still 8.
    // A caller must therefore compare the result with its buffer size.
    EXPECT_EQ(dropped_file_path(d, 0, buf, 8), 8u);  // does not fit
    EXPECT_FALSE(headless::drop_finished(d));
    finish_drop(d);
    EXPECT_TRUE(headless::drop_finished(d));
}

TEST_F(Headless, LeadBytesOfCodePage932) {
    // b is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int b = 0; b < 256; ++b) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(is_lead_byte(static_cast<uint8_t>(b)), lead) << b;
    }
}

TEST_F(Headless, FindFirstFileMatchesPrefixAndSuffix) {
    namespace fs = std::filesystem;
    std::string dir = testing::TempDir() + "pellora-find-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // For show*.aac the first name has the wrong ending and the second the wrong beginning. The
    // third matches because case is ignored.
    for (const char* name : {"show.aac.bak", "other.aac", "show_b.AAC"})
        std::ofstream(dir + "/" + name) << "x";
    fs::create_directory(dir + "/show-x.aac");
    char name[260];
    ASSERT_TRUE(find_first_file((dir + "/show*.aac").c_str(), name, sizeof name));
    std::string found = name;
    // The order of directory entries is not fixed, so either match may come first. Directories
    // match here, although file_exists refuses them below.
    EXPECT_TRUE(found == "show_b.AAC" || found == "show-x.aac") << found;
    fs::remove(dir + "/show_b.AAC");
    ASSERT_TRUE(find_first_file((dir + "/show*.aac").c_str(), name, sizeof name));
    EXPECT_STREQ(name, "show-x.aac");
    fs::remove(dir + "/show-x.aac");
    EXPECT_FALSE(find_first_file((dir + "/show*.aac").c_str(), name, sizeof name));
    EXPECT_FALSE(find_first_file("/nonexistent-dir/x*.aac", name, sizeof name));
    EXPECT_TRUE(file_exists((dir + "/other.aac").c_str()));
    EXPECT_TRUE(delete_file((dir + "/other.aac").c_str()));
    EXPECT_FALSE(file_exists((dir + "/other.aac").c_str()));
    EXPECT_FALSE(file_exists(dir.c_str()));  // a directory is not a file
    fs::remove_all(dir);
}

TEST_F(Headless, HostExecutableDirIsSettable) {
    char buf[260];
    ASSERT_TRUE(host_executable_dir(buf, sizeof buf));
    // Ends in a slash, so a file name can be appended directly.
    EXPECT_EQ(buf[strlen(buf) - 1], '/');
    headless::set_host_executable_dir("/opt/host/");
    ASSERT_TRUE(host_executable_dir(buf, sizeof buf));
    EXPECT_STREQ(buf, "/opt/host/");
    // The path set above does not fit into 4 bytes, which is reported as a failure.
    EXPECT_FALSE(host_executable_dir(buf, 4));
}

// The starter waits briefly for a started thread: a thread that ends at once is seen ended,
// one that sends to the starter meanwhile is answered, one that never settles lets it go.
TEST_F(Headless, StarterWaitsForTheStartedThreadToSettle) {
    static window_handle starter_window = nullptr;
    static std::atomic<intptr_t> answer{0};
    starter_window = make([](window_handle, uint32_t, uintptr_t w, intptr_t) { return intptr_t(w + 1); });
    answer = 0;
    // This thread owns starter_window and never pumps here, so the send can only be answered
    // inside start_thread while it waits. That is why answer already holds 41 + 1 when
    // start_thread returns.
    ASSERT_TRUE(start_thread([](void*) -> uint32_t {
        answer = headless::send(starter_window, 0x400, 41, 0);
        return 0;
    }, nullptr));
    EXPECT_EQ(answer.load(), 42);
    EXPECT_TRUE(headless::wait_threads(2000));

    static std::atomic<bool> go{false};
    go = false;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_thread([](void*) -> uint32_t {
        while (!go) sleep_ms(1);
        return 0;
    }, nullptr));
    // The thread cannot end before go is set below, so start_thread must have given up waiting by
    // itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    go = true;
    EXPECT_TRUE(headless::wait_threads(2000));
}

TEST_F(Headless, StartedThreadsAreCounted) {
    static std::atomic<bool> go{false};
    go = false;
    ASSERT_TRUE(start_thread([](void*) -> uint32_t {
        while (!go) sleep_ms(1);
        return 1;
    }, nullptr));
    EXPECT_EQ(headless::running_threads(), 1);
    // The argument limits the wait: with the thread still running the call gives up and returns
    // false. Once go is set the same call succeeds and the count falls back to 0.
    EXPECT_FALSE(headless::wait_threads(20));
    go = true;
    EXPECT_TRUE(headless::wait_threads(2000));
    EXPECT_EQ(headless::running_threads(), 0);
}
