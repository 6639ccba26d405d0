// The module's dialog 115 and icon groups as the headless side reads them from the loaded module.
#include <atomic>
#include <thread>

#include "bar_fixture.h"

namespace {

std::atomic<window_handle> open_dialog{nullptr};

intptr_t close_on_command(window_handle dialog, uint32_t message, uintptr_t, intptr_t) {
    if (message == WM_INITDIALOG) {
        open_dialog = dialog;
        return 1;
    }
    if (message == WM_CLOSE || message == WM_COMMAND) {
        destroy_window(dialog);
        open_dialog = nullptr;
        return 1;
    }
    return 0;
}

}  // namespace

TEST(ModuleResources, Dialog115RunsOnItsThreadAndTakesSendsFromTheHost) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    void* module = host.module();
    open_dialog = nullptr;
    std::thread dialog_thread([module] { run_modal_dialog(module, 115, close_on_command); });
    while (!open_dialog) std::this_thread::yield();
    window_handle dialog = open_dialog;

    headless::window_info info;
    ASSERT_TRUE(headless::get_window_info(dialog, &info));
    EXPECT_EQ(info.title, cp932("Pellora　シーンチェンジ検索"));
    EXPECT_EQ(info.owner, nullptr);
    EXPECT_EQ(headless::dialog_resource_id(dialog), 115);
    std::vector<window_handle> controls = headless::children(dialog);
    ASSERT_EQ(controls.size(), 2u);
    headless::window_info bar, cancel;
    ASSERT_TRUE(headless::get_window_info(controls[0], &bar));
    ASSERT_TRUE(headless::get_window_info(controls[1], &cancel));
    EXPECT_EQ(bar.class_name, "msctls_progress32");
    EXPECT_EQ(bar.control_id, 1001);
    EXPECT_EQ(cancel.class_name, "BUTTON");
    EXPECT_EQ(cancel.control_id, 2);
    EXPECT_EQ(cancel.title, cp932("キャンセル"));

    // From this thread, as the search sends them.
    send_to_control(dialog, 1001, PBM_SETBARCOLOR, 0, 0x0099FF33);
    send_to_control(dialog, 1001, PBM_SETPOS, 40, 0);
    headless::progress_state p;
    ASSERT_TRUE(headless::get_progress(controls[0], &p));
    EXPECT_EQ(p.position, 40);
    EXPECT_EQ(p.bar_colour, 0x0099FF33u);
    EXPECT_EQ(p.range_max, 100);

    send_message(dialog, WM_CLOSE, 0, 0);
    dialog_thread.join();
    EXPECT_FALSE(headless::window_exists(dialog));
    EXPECT_EQ(open_dialog.load(), nullptr);
    send_to_control(dialog, 1001, PBM_SETPOS, 50, 0);  // gone: nothing, no wait
}

TEST(ModuleResources, CancelButtonAndKeysCloseTheDialog) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    void* module = host.module();
    for (int how = 0; how < 3; ++how) {
        open_dialog = nullptr;
        std::thread t([module] { run_modal_dialog(module, 115, close_on_command); });
        while (!open_dialog) std::this_thread::yield();
        window_handle dialog = open_dialog;
        if (how == 0) headless::click(headless::child_by_id(dialog, 2));
        if (how == 1) headless::press_dialog_key(dialog, headless::dialog_key::enter);
        if (how == 2) headless::press_dialog_key(dialog, headless::dialog_key::escape);
        t.join();
        EXPECT_FALSE(headless::window_exists(dialog)) << how;
    }
}

// A dialog run on a started thread is open when start_thread returns, as the module's
// first look for its progress window expects.
TEST(ModuleResources, DialogOnAStartedThreadIsOpenWhenTheStarterGoesOn) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    static void* module = nullptr;
    module = host.module();
    open_dialog = nullptr;
    ASSERT_TRUE(start_thread([](void*) -> uint32_t {
        run_modal_dialog(module, 115, close_on_command);
        return 0;
    }, nullptr));
    window_handle dialog = open_dialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(headless::window_exists(dialog));
    send_message(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(headless::wait_threads(2000));
}

TEST(ModuleResources, PlaceBehindRecordsPositionAndNeighbour) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    headless::window_spec params;
    params.rect = {0, 0, 200, 80};
    params.visible = false;
    window_handle w = headless::create_window(params);
    place_behind(w, host.bar(), 132, 732);
    headless::window_info info;
    ASSERT_TRUE(headless::get_window_info(w, &info));
    EXPECT_EQ(info.screen_rect.left, 132);
    EXPECT_EQ(info.screen_rect.top, 732);
    EXPECT_EQ(info.screen_rect.right, 332);
    EXPECT_EQ(info.behind, host.bar());
    EXPECT_TRUE(info.visible);
}

TEST(ModuleResources, ModulePathIsTheLoadedCopy) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    char path[4096];
    ASSERT_TRUE(module_file_path(host.module(), path, sizeof path));
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(host.module_file()));
    EXPECT_FALSE(module_file_path(host.module(), path, 8));
}
