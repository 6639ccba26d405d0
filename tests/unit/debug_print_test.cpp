/*
 * Checks the text that debug_print hands to the headless debug sink. The fixture collects each
 * delivered text in lines, and the tests compare that list with the expected output, cut included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "platform/headless/headless.h"

namespace {

class DebugPrint : public ::testing::Test {
protected:
    void SetUp() override {
        headless::set_debug_sink([this](const char* text) { lines.push_back(text); });
    }
    // The sink captures this, so it must be gone before the fixture is.
    void TearDown() override { headless::set_debug_sink(nullptr); }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(DebugPrint, FormatsOneLine) {
    debug_print("%d %d\n", 600, 12);
    debug_print("frame_n = %d\n", -1);
    EXPECT_EQ(lines, (std::vector<std::string>{"600 12\n", "frame_n = -1\n"}));
}

TEST_F(DebugPrint, LongTextIsCutAt1022Characters) {
    std::string text(2000, 'x');
    // The running alphabet lets the comparison catch shifted text as well as a wrong length.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    debug_print("%s", text.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], text.substr(0, 1022));
    debug_print("%s", text.substr(0, 1022).c_str());
    EXPECT_EQ(lines[1].size(), 1022u);
    debug_print("%s", text.substr(0, 1023).c_str());
    EXPECT_EQ(lines[2].size(), 1022u);
}
