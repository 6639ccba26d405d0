// A test host with the module initialised and a video open, and helpers to read the module's
// state back through the host and the headless window system only.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/resource_ids.h"
#include "platform/platform.h"
#include "platform/window_messages.h"
#include "synthetic_source.h"
#include "test_host.h"

// The code-page-932 bytes of a UTF-8 text.
inline std::string cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size(), out_left = out.size();
    char* o = out.data();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not CP932>";
    out.resize(out.size() - out_left);
    return out;
}

class bar_test : public ::testing::Test {
protected:
    explicit bar_test(int32_t frames = 100) : video(frames) {}

    // Host made, module initialised, video open, calls so far forgotten.
    void start(const host_options& options = {}) {
        host = std::make_unique<test_host>(options);
        ASSERT_TRUE(host->loaded()) << host->load_error();
        host->init();
        host->open(video);
        host->pump();
        host->clear_calls();
    }
    void SetUp() override { start(); }

    window_handle button(int32_t id) { return headless::child_by_id(host->bar(), id); }
    uint32_t repaints() { return headless::invalidation_count(host->bar()); }

    // A list as the module steps through it: every value from frame 0 on, read from the
    // set_frame calls of the module's own next and previous commands. Leaves the current
    // frame and the recorded calls as they were.
    std::vector<int32_t> points(int32_t next_id, int32_t prev_id) {
        int32_t saved = host->current_frame();
        std::vector<host_call> kept = host->calls();
        auto step = [&](int32_t id, int32_t from, int32_t* to) {
            host->set_current_frame(from);
            host->clear_calls();
            host->command(id);
            std::vector<host_call> set = host->calls_named("set_frame");
            if (set.empty()) return false;
            *to = static_cast<int32_t>(set.back().args[0]);
            return true;
        };
        std::vector<int32_t> found;
        int32_t value = 0;
        if (step(prev_id, 1, &value) && value == 0) found.push_back(0);
        for (int32_t from = 0; step(next_id, from, &value) && value > from; from = value)
            found.push_back(value);
        host->set_current_frame(saved);
        host->clear_calls();
        for (const host_call& c : kept) host->record(c.name.c_str(), c.args, c.result, c.text);
        return found;
    }
    std::vector<int32_t> cut_points() { return points(ID_CUT_NEXT, ID_CUT_PREV); }
    std::vector<int32_t> tag_points() { return points(ID_TAG_NEXT, ID_TAG_PREV); }

    void toggle_at(int32_t frame) {
        host->set_current_frame(frame);
        host->command(ID_CUT_TOGGLE);
    }

    synthetic_source video;
    std::unique_ptr<test_host> host;
};
