// The right-click menu and the three options: loaded at init, toggled by command, saved from
// the check marks at exit.
#include "bar_fixture.h"

namespace {

constexpr int32_t OPTION_IDS[] = {ID_OPT_KEEP_MARKFRAME, ID_OPT_MAKE_SCL, ID_OPT_SET_MARK};
constexpr const char* OPTION_KEYS[] = {"keep_markframe", "make_scl", "set_mark"};

// The right-click menu: the first submenu of the menu the module loaded.
menu_handle popup_of(test_host&) {
    std::vector<menu_handle> loaded = headless::loaded_menus();
    if (loaded.size() != 1) return nullptr;
    std::vector<headless::menu_item> top = headless::menu_items(loaded[0]);
    return top.empty() ? nullptr : top[0].submenu;
}

uint32_t state_of(menu_handle menu, int32_t id) {
    for (const headless::menu_item& item : headless::menu_items(menu))
        if (item.id == id) return item.state;
    return 0xFFFF;
}

std::vector<std::pair<std::string, int64_t>> saves(const test_host& host) {
    std::vector<std::pair<std::string, int64_t>> s;
    for (const host_call& c : host.calls_named("ini_save_int")) s.push_back({c.text, c.args[0]});
    return s;
}

}  // namespace

TEST(OptionMenu, PopupHoldsTheSevenItemsOfMenu103) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.init();
    menu_handle popup = popup_of(host);
    ASSERT_NE(popup, nullptr);
    std::vector<headless::menu_item> top = headless::menu_items(headless::loaded_menus()[0]);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].text, "Pellora");
    const std::pair<int32_t, const char*> expected[] = {
        {ID_OPT_KEEP_MARKFRAME, "カットするときOUT点のカットポイントフレームを残す"},
        {ID_OPT_MAKE_SCL, "シーンチェンジリストがなければ作成する"},
        {ID_OPT_SET_MARK, "カットポイントのフレームをマークする"},
        {ID_CUT_CLEAR, "すべてのカットポイントを削除"},
        {ID_TAG_CLEAR, "すべてのタグポイントを削除"},
        {ID_MARK_CLEAR, "すべてのマークを削除"},
        {ID_MARK_TO_CUT, "マークフレームをカットポイントへ読み込む"},
    };
    std::vector<headless::menu_item> items = headless::menu_items(popup);
    ASSERT_EQ(items.size(), 7u);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].id, expected[i].first);
        EXPECT_EQ(items[i].text, cp932(expected[i].second));
        EXPECT_EQ(items[i].state, MFS_UNCHECKED);  // no settings saved yet: all off
    }
}

TEST(OptionMenu, SettingsBecomeCheckMarksAndOptions) {
    struct option_case {
        int32_t keep, make, mark;
    };
    for (option_case c : {option_case{1, 0, 7}, option_case{0, -1, 0}, option_case{0, 0, 0}}) {
        test_host host;
        ASSERT_TRUE(host.loaded()) << host.load_error();
        host.settings() = {{"keep_markframe", c.keep}, {"make_scl", c.make}, {"set_mark", c.mark}};
        host.init();
        menu_handle popup = popup_of(host);
        const int32_t values[] = {c.keep, c.make, c.mark};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(state_of(popup, OPTION_IDS[i]), values[i] ? MFS_CHECKED : MFS_UNCHECKED)
                << OPTION_KEYS[i] << " = " << values[i];
        // The exit saves what the marks say: any non-zero value comes back as 1.
        host.exit();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(host.settings()[OPTION_KEYS[i]], values[i] ? 1 : 0);
    }
}

TEST(OptionMenu, ToggleFlipsTheMarkOnlyAndExitSavesIt) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.init();
    menu_handle popup = popup_of(host);
    host.clear_calls();
    uint32_t painted = headless::invalidation_count(host.bar());

    EXPECT_EQ(host.command(ID_OPT_KEEP_MARKFRAME), 0);
    EXPECT_EQ(host.command(ID_OPT_SET_MARK), 0);
    EXPECT_EQ(host.command(ID_OPT_SET_MARK), 0);  // twice: back to off
    EXPECT_EQ(state_of(popup, ID_OPT_KEEP_MARKFRAME), MFS_CHECKED);
    EXPECT_EQ(state_of(popup, ID_OPT_SET_MARK), MFS_UNCHECKED);
    EXPECT_EQ(state_of(popup, ID_OPT_MAKE_SCL), MFS_UNCHECKED);
    EXPECT_TRUE(host.calls().empty());  // no file needed, nothing asked of the host
    EXPECT_TRUE(host.settings().empty());  // saved only at exit
    EXPECT_EQ(headless::invalidation_count(host.bar()), painted);

    EXPECT_EQ(host.exit(), 0);
    using saved = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(saves(host), (saved{{"keep_markframe", 1}, {"make_scl", 0}, {"set_mark", 0}}));
}

TEST(OptionMenu, ExitWithoutInitSavesNothingChecked) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_EQ(host.exit(), 0);
    for (const auto& [key, value] : saves(host)) EXPECT_EQ(value, 0) << key;
}
