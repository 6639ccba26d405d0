// The host's settings file aviutl.ini: the number shown for the first frame.
#include "bar_fixture.h"

namespace {

struct startframe_case {
    const char* ini;  // nullptr: no file at all
    int32_t shown_first;
};

class StartFrame : public ::testing::TestWithParam<startframe_case> {};

std::string tool_text() {
    headless::tooltip_state tip;
    if (!headless::get_tooltip(headless::find_windows("tooltips_class32").at(0), &tip)) return {};
    return tip.tools.at(0).text;
}

// The bar's title once a video of `frames` frames is open and painted.
std::string title_after_open(test_host& host, int32_t frames) {
    host.init();
    synthetic_source video(frames);
    host.open(video);
    host.pump();
    return headless::window_text(host.bar());
}

}  // namespace

TEST_P(StartFrame, FirstFrameNumberInTitleAndTooltip) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    if (GetParam().ini) host.write_aviutl_ini(GetParam().ini);
    host.init();
    synthetic_source video(100);
    host.open(video);
    host.pump();
    int32_t first = GetParam().shown_first;
    std::string frames = "[" + std::to_string(first) + "/" + std::to_string(first + 99) + "]";
    EXPECT_EQ(host.send(WM_MOUSEMOVE, 0, (10 << 16) | 57), 0);  // x 57: frame 0
    EXPECT_EQ(tool_text().rfind(frames, 0), 0u) << tool_text();
    EXPECT_EQ(headless::window_text(host.bar()).rfind("Pellora  " + frames, 0), 0u)
        << headless::window_text(host.bar());
}

INSTANTIATE_TEST_SUITE_P(
    Ini, StartFrame,
    ::testing::Values(startframe_case{"[system]\r\nstartframe=0\r\n", 0},
                      startframe_case{"[system]\r\ncache=3\r\n", 1},
                      startframe_case{"[System]\nStartFrame=5\n", 5},
                      startframe_case{"[other]\nstartframe=0\n", 1},
                      startframe_case{nullptr, 1}));

TEST(HostSettings, ReadFromTheHostExecutableDirectory) {
    host_options options;
    std::string dir = make_temp_dir("pellora-exe");
    ASSERT_FALSE(dir.empty());
    options.executable_dir = dir;
    test_host host(options);
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.write_aviutl_ini("[system]\nstartframe=0\n");
    host.write_file("aviutl.ini", "[system]\nstartframe=7\n");  // beside the module: not read
    std::string title = title_after_open(host, 10);
    EXPECT_EQ(title.rfind("Pellora  [0/9]", 0), 0u) << title;
    std::filesystem::remove_all(dir);
}

TEST(HostSettings, TooLongAPathGivesTheDefaultsNotAShortenedName) {
    std::string base = make_temp_dir("pellora-exe");
    ASSERT_FALSE(base.empty());
    // dir + "aviutl.ini" is 261 characters; the 260-byte buffer would hold only "…/aviutl.i".
    std::string dir = base + "/";
    dir += std::string(261 - 10 - dir.size() - 1, 'd') + "/";
    ASSERT_EQ(dir.size() + 10, 261u);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "aviutl.i") << "[system]\nstartframe=0\n";
    host_options options;
    options.executable_dir = dir;
    test_host host(options);
    ASSERT_TRUE(host.loaded()) << host.load_error();
    std::string title = title_after_open(host, 10);
    EXPECT_EQ(title.rfind("Pellora  [1/10]", 0), 0u) << title;
    std::filesystem::remove_all(base);
}
