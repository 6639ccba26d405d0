// Loading, the host-build check and what WM_FILTER_INIT sets up on the bar.
#include <dlfcn.h>

#include "bar_fixture.h"

namespace {

std::vector<std::string> names(const test_host& host) {
    std::vector<std::string> n;
    for (const host_call& c : host.calls()) n.push_back(c.name);
    return n;
}

}  // namespace

TEST(FilterTable, BothEntriesGiveTheOneTableWithItsValues) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    using entry_fn = FILTER_DLL* (*)();
    auto yuy2 = reinterpret_cast<entry_fn>(dlsym(host.module(), "GetFilterTableYUY2"));
    auto plain = reinterpret_cast<entry_fn>(dlsym(host.module(), "GetFilterTable"));
    ASSERT_NE(yuy2, nullptr);
    EXPECT_EQ(yuy2(), host.table());
    EXPECT_EQ(plain(), plain());

    FILTER_DLL* t = host.table();
    EXPECT_EQ(t->flag, 0x4004F004);
    EXPECT_EQ(t->x, 640);
    EXPECT_EQ(t->y, 35);
    EXPECT_STREQ(t->name, "Pellora");
    EXPECT_STREQ(t->information, "Pellora version 2011-02-02");
    EXPECT_NE(t->func_WndProc, nullptr);
    for (host_word w : t->words_4_15) EXPECT_EQ(w, 0u);
    for (host_word w : t->words_17_20) EXPECT_EQ(w, 0u);
    for (host_word w : t->words_22_23) EXPECT_EQ(w, 0u);
    for (host_word w : t->words_27_34) EXPECT_EQ(w, 0u);
    EXPECT_EQ(t->exfunc, nullptr);
    EXPECT_EQ(t->hwnd, nullptr);
    EXPECT_EQ(t->dll_hinst, nullptr);
}

TEST(FilterTable, LoadingDoesNothingOfItsOwn) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(headless::children(host.bar()).empty());
    EXPECT_TRUE(headless::find_windows("tooltips_class32").empty());
}

struct build_case {
    int32_t build;
    bool accepted;
};

class HostBuild : public ::testing::TestWithParam<build_case> {};

TEST_P(HostBuild, OlderThan9926IsRefusedForGood) {
    host_options options;
    options.build = GetParam().build;
    test_host host(options);
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.settings()["keep_markframe"] = 1;
    EXPECT_EQ(host.init(), 0);

    if (GetParam().accepted) {
        EXPECT_TRUE(headless::message_boxes().empty());
        EXPECT_EQ(headless::children(host.bar()).size(), 7u);
        EXPECT_EQ(host.menu_items().size(), 10u);
        return;
    }
    auto boxes = headless::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, host.bar());
    EXPECT_EQ(boxes[0].text, cp932("0.99i5以降でね"));
    EXPECT_EQ(boxes[0].caption, "Pellora");
    EXPECT_EQ(names(host), std::vector<std::string>{"get_sys_info"});
    EXPECT_TRUE(headless::children(host.bar()).empty());
    EXPECT_TRUE(headless::find_windows("tooltips_class32").empty());

    // Inert from now on: every message answers 0 and reaches nothing.
    synthetic_source video(50);
    host.load(video);
    host.clear_calls();
    EXPECT_EQ(host.send(WM_FILTER_FILE_OPEN), 0);
    EXPECT_EQ(host.command(ID_CUT_TOGGLE), 0);
    EXPECT_EQ(host.command(ID_CUT_NEXT), 0);
    EXPECT_EQ(host.command(ID_SCENE_LIST), 0);
    EXPECT_EQ(host.send(WM_PAINT), 0);
    EXPECT_EQ(host.send(WM_KEYDOWN, 0x41, 0), 0);
    EXPECT_EQ(host.send(WM_LBUTTONDOWN, 0, (10 << 16) | 300), 0);
    EXPECT_EQ(host.init(), 0);
    EXPECT_EQ(host.exit(), 0);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(host.owner_messages().empty());
    EXPECT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(host.settings().size(), 1u);  // nothing saved
    EXPECT_EQ(headless::focus(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Builds, HostBuild,
                         ::testing::Values(build_case{9925, false}, build_case{0, false},
                                           build_case{9926, true}, build_case{12000, true}));

TEST(FrameInit, StepsRunInOrder) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.init();
    std::vector<std::string> expected = {"get_sys_info"};
    for (int i = 0; i < 10; ++i) expected.push_back("add_menu_item");
    for (int i = 0; i < 3; ++i) expected.push_back("ini_load_int");
    EXPECT_EQ(names(host), expected);
    std::vector<std::string> keys;
    for (const host_call& c : host.calls_named("ini_load_int")) {
        keys.push_back(c.text);
        EXPECT_EQ(c.args, std::vector<int64_t>{0});  // default 0
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"keep_markframe", "make_scl", "set_mark"}));
}

struct button_case {
    int32_t id;
    int32_t left_from_right;  // 0: fixed left edge
    int32_t left;
    int32_t icon;
};

TEST(FrameInit, SevenIconButtonsInOrderAtTheirPlaces) {
    const button_case expected[] = {
        {ID_CUT_APPLY, 0, 3, 111},  {ID_SCENE_LIST, 0, 28, 114}, {ID_CUT_TOGGLE, 122, 0, 113},
        {ID_CUT_NEXT, 26, 0, 117},  {ID_CUT_PREV, 49, 0, 116},   {ID_TAG_NEXT, 74, 0, 118},
        {ID_TAG_PREV, 97, 0, 119},
    };
    for (int32_t width : {640, 400}) {
        host_options options;
        options.client_width = width;
        test_host host(options);
        ASSERT_TRUE(host.loaded()) << host.load_error();
        host.init();
        std::vector<window_handle> buttons = headless::children(host.bar());
        ASSERT_EQ(buttons.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(expected[i].id);
            headless::window_info info;
            ASSERT_TRUE(headless::get_window_info(buttons[i], &info));
            EXPECT_EQ(info.class_name, "BUTTON");
            EXPECT_EQ(info.control_id, expected[i].id);
            int32_t left = expected[i].left_from_right ? width - expected[i].left_from_right
                                                       : expected[i].left;
            EXPECT_EQ(info.rect.left, left);
            EXPECT_EQ(info.rect.top, 3);
            EXPECT_EQ(info.rect.right - info.rect.left, 23);
            EXPECT_EQ(info.rect.bottom - info.rect.top, 22);
            EXPECT_TRUE(info.visible);
            EXPECT_EQ(info.title, "");
            EXPECT_EQ(headless::button_icon(buttons[i]), expected[i].icon);
        }
    }
}

TEST(FrameInit, TenHostMenuItemsInOrderWithTheirTexts) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.init();
    const std::pair<int32_t, const char*> expected[] = {
        {ID_CUT_TOGGLE, "現在のフレームをカットポイントにする"},
        {ID_CUT_NEXT, "次のカットポイントへ"},
        {ID_CUT_PREV, "前のカットポイントへ"},
        {ID_TAG_NEXT, "次のタグポイントへ"},
        {ID_TAG_PREV, "前のタグポイントへ"},
        {ID_MARK_TO_CUT, "マークフレームをカットポイントへ読み込む"},
        {ID_CUT_CLEAR, "すべてのカットポイントを削除"},
        {ID_TAG_CLEAR, "すべてのタグポイントを削除"},
        {ID_MARK_CLEAR, "すべてのマークを削除"},
        {ID_CUT_APPLY, "カットポイントに従ってフレームを削除"},
    };
    const std::vector<menu_registration>& items = host.menu_items();
    ASSERT_EQ(items.size(), 10u);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].id, expected[i].first);
        EXPECT_EQ(items[i].text, cp932(expected[i].second));
        EXPECT_EQ(items[i].window, host.bar());
        EXPECT_EQ(items[i].def_key, 0);
        EXPECT_EQ(items[i].flags, 0u);
    }
}

TEST(FrameInit, TooltipWithOneToolOverTheClientArea) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.init();
    std::vector<window_handle> tips = headless::find_windows("tooltips_class32");
    ASSERT_EQ(tips.size(), 1u);
    headless::tooltip_state tip;
    ASSERT_TRUE(headless::get_tooltip(tips[0], &tip));
    EXPECT_EQ(tip.parent, host.bar());
    EXPECT_TRUE(tip.always_tip);
    EXPECT_EQ(tip.initial_delay, 0);
    ASSERT_EQ(tip.tools.size(), 1u);
    EXPECT_EQ(tip.tools[0].window, host.bar());
    EXPECT_EQ(tip.tools[0].id, 1u);
    EXPECT_EQ(tip.tools[0].flags, TTF_SUBCLASS);
    EXPECT_EQ(tip.tools[0].text, "");
    plat_rect r = tip.tools[0].rect;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 35);
}

TEST(FrameInit, SizeBeforeInitCreatesNothing) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_EQ(host.send(WM_SIZE, 0, (35 << 16) | 500), 0);
    headless::set_window_rect(host.bar(), {100, 700, 100 + 506, 700 + 60});
    EXPECT_TRUE(headless::children(host.bar()).empty());
    EXPECT_TRUE(headless::find_windows("tooltips_class32").empty());
    EXPECT_TRUE(host.calls().empty());
    // Initialisation afterwards lays the bar out for the size it has then.
    host.init();
    headless::window_info info;
    ASSERT_TRUE(headless::get_window_info(headless::child_by_id(host.bar(), ID_CUT_NEXT), &info));
    EXPECT_EQ(info.rect.left, 500 - 26);
}
