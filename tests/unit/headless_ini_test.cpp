/*
 * Checks ini_read_int against small ini texts in a temporary file. SetUp creates the file under a
 * unique name, read replaces its whole content and queries one key, and TearDown removes it. The
 * table covers section and key matching, number parsing and the inputs that give the fallback; the
 * second test reads without a usable file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

class IniRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "pellora-ini-XXXXXX";
        // mkstemp writes the unique name over the X characters, so pattern is the real path only
        // after this call.
        int fd = mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
    }
    void TearDown() override { unlink(path.c_str()); }
    int32_t read(const std::string& text, const char* section, const char* key, int32_t fallback) {
        // Mode wb empties the file first, so nothing of the previous case is left, and keeps \r\n
        // and the byte order mark as given.
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return ini_read_int(path.c_str(), section, key, fallback);
    }
    std::string path;
};

struct ini_case {
    const char* text;
    const char* section;
    const char* key;
    // No case stores -77, so that result can only be the fallback.
    int32_t expected;  // with fallback -77
};

}  // namespace

TEST_F(IniRead, Cases) {
    // An empty value gives the fallback but one without a number reads as 0. The first of two
    // equal keys wins. 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1.
    const ini_case cases[] = {
        {"[system]\nstartframe=0\n", "system", "startframe", 0},
        {"[system]\r\nstartframe=0\r\ncache=12\r\n", "system", "cache", 12},
        {"[SYSTEM]\nStartFrame = 5 \n", "system", "startframe", 5},
        {"[ system ]\nstartframe=5\n", "system", "startframe", 5},
        {"[other]\nstartframe=5\n", "system", "startframe", -77},
        {"[system]\ncache=3\n", "system", "startframe", -77},
        {"startframe=5\n[system]\n", "system", "startframe", -77},
        {"[system]\n[other]\nstartframe=5\n", "system", "startframe", -77},
        {"[system]\nstartframe=\n", "system", "startframe", -77},
        {"[system]\nstartframe=abc\n", "system", "startframe", 0},
        {"[system]\nstartframe=12abc\n", "system", "startframe", 12},
        {"[system]\nstartframe=-3\n", "system", "startframe", -3},
        {"[system]\nstartframe=+4\n", "system", "startframe", 4},
        {"[system]\nstartframe=0x1F\n", "system", "startframe", 31},
        {"[system]\nstartframe=\"8\"\n", "system", "startframe", 8},
        {"[system]\n;startframe=9\nstartframe=2\n", "system", "startframe", 2},
        {"[system]\nstartframe=1\nstartframe=2\n", "system", "startframe", 1},
        {"[system]\nstartframe=4294967297\n", "system", "startframe", 1},
        {"\xEF\xBB\xBF[system]\nstartframe=6\n", "system", "startframe", 6},
        {"[system]\nstartframe=7", "system", "startframe", 7},
        {"", "system", "startframe", -77},
    };
    for (const ini_case& c : cases)
        EXPECT_EQ(read(c.text, c.section, c.key, -77), c.expected) << c.text;
}

TEST_F(IniRead, MissingFileGivesTheFallback) {
    EXPECT_EQ(ini_read_int("/nonexistent/dir/aviutl.ini", "system", "startframe", 1), 1);
    EXPECT_EQ(ini_read_int(nullptr, "system", "cache", 0), 0);
}
