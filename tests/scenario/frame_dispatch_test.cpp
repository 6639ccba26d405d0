// File open, update and close, unknown command ids, and the dispatch of commands.
#include "bar_fixture.h"

namespace {

class Dispatch : public bar_test {};

}  // namespace

TEST_F(Dispatch, FileOpenRefreshesInfoEmptiesCutsRepaintsAndAcceptsDrops) {
    for (int32_t f : {10, 20}) toggle_at(f);
    host->close();
    EXPECT_FALSE(headless::accepts_dropped_files(host->bar()));
    synthetic_source other(200, 32, 18, 25, 1, "/video/other.ts");
    uint32_t before = repaints();
    host->clear_calls();
    EXPECT_EQ(host->open(other), 0);
    EXPECT_EQ(host->calls().front().name, "get_file_info");
    EXPECT_EQ(repaints(), before + 1);
    EXPECT_TRUE(headless::accepts_dropped_files(host->bar()));
    EXPECT_TRUE(cut_points().empty());
}

TEST_F(Dispatch, FileUpdateEmptiesTheCutListToo) {
    toggle_at(10);
    uint32_t before = repaints();
    EXPECT_EQ(host->file_update(), 0);
    EXPECT_EQ(host->calls_named("get_file_info").size(), 1u);
    EXPECT_EQ(repaints(), before + 1);
    EXPECT_TRUE(cut_points().empty());
}

TEST_F(Dispatch, FileOpenDoesNotDependOnTheFileInfo) {
    toggle_at(10);
    host->fail_file_info(true);
    EXPECT_EQ(host->file_update(), 0);
    EXPECT_TRUE(cut_points().empty());
    EXPECT_TRUE(headless::accepts_dropped_files(host->bar()));
}

TEST_F(Dispatch, FileCloseOnlyRefusesDrops) {
    for (int32_t f : {10, 20}) toggle_at(f);
    host->clear_calls();
    uint32_t before = repaints();
    EXPECT_EQ(host->close(), 0);
    EXPECT_FALSE(headless::accepts_dropped_files(host->bar()));
    EXPECT_TRUE(host->calls().empty());
    EXPECT_EQ(repaints(), before);
    host->load(video);
    EXPECT_EQ(cut_points(), (std::vector<int32_t>{10, 20}));
}

TEST_F(Dispatch, UnknownIdsDoNothing) {
    toggle_at(10);
    host->set_current_frame(0);
    set_focus(nullptr);
    uint32_t before = repaints();
    host->clear_calls();
    for (int32_t id : {40008, 40009, 40015, 40000, 40018, 0, 1, 65535, 39999}) {
        EXPECT_EQ(host->command(id), 0) << id;
        EXPECT_EQ(host->filter_command(id), 0) << id;
    }
    EXPECT_TRUE(host->calls().empty());
    EXPECT_EQ(repaints(), before);
    EXPECT_EQ(headless::focus(), nullptr);
    EXPECT_EQ(cut_points(), std::vector<int32_t>{10});
}

TEST_F(Dispatch, AnyHighWordRunsAsAClick) {
    for (uint16_t high : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        host->set_current_frame(20 + high % 7);
        host->command(ID_CUT_TOGGLE, high);
        host->set_current_frame(0);
        EXPECT_EQ(host->command(ID_CUT_NEXT, high), 1) << high;
        EXPECT_EQ(host->current_frame(), 20 + high % 7);
        host->command(ID_CUT_CLEAR, high);
        EXPECT_TRUE(cut_points().empty());
    }
    // An id outside the range stays unknown whatever the high word holds.
    EXPECT_EQ(host->command(40009, ID_CUT_TOGGLE & 0xFFFF), 0);
}

TEST_F(Dispatch, FilterCommandIdIsTheLowWord) {
    host->set_current_frame(33);
    EXPECT_EQ(host->send(WM_FILTER_COMMAND, (0x5678u << 16) | ID_CUT_TOGGLE, 0), 0);
    EXPECT_EQ(cut_points(), std::vector<int32_t>{33});
}

TEST_F(Dispatch, ResultsOfTheCommandsThatGiveOne) {
    toggle_at(10);
    host->set_current_frame(0);
    EXPECT_EQ(host->command(ID_CUT_NEXT), 1);
    EXPECT_EQ(host->command(ID_SCENE_LIST), 1);
    EXPECT_EQ(host->command(ID_CUT_TOGGLE), 0);
    EXPECT_EQ(host->command(ID_OPT_MAKE_SCL), 0);
    host->close();
    EXPECT_EQ(host->command(ID_SCENE_LIST), 0);
    EXPECT_EQ(host->command(ID_CUT_APPLY), 0);
}

TEST_F(Dispatch, OtherMessagesAnswerZero) {
    for (uint32_t message : {0x0000u, 0x0001u, 0x0002u, 0x0007u, 0x0020u, 0x0203u, 0x0204u,
                             0x0206u, 1123u, 1129u, 1133u, 1135u, 1136u, 1139u})
        EXPECT_EQ(host->send(message, 1, 2), 0) << message;
    EXPECT_TRUE(host->owner_messages().empty());
}

TEST_F(Dispatch, HostUpdateRepaintsAtOnce) {
    uint32_t before = repaints();
    host->set_current_frame(42);
    EXPECT_EQ(host->update(), 0);
    EXPECT_EQ(repaints(), before + 1);
    std::vector<host_call> frames = host->calls_named("get_frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].result, 42);
    EXPECT_FALSE(host->calls_named("get_frame_n").empty());
}
