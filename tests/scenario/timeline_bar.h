// A test host with the bar initialised, for the timeline scenarios.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/draw_list_text.h"
#include "host/resource_ids.h"
#include "platform/headless/headless.h"
#include "platform/window_messages.h"
#include "synthetic_source.h"
#include "test_host.h"

using lines = std::vector<std::string>;

class timeline_bar : public ::testing::Test {
protected:
    explicit timeline_bar(int32_t client_width = 640) : host(options(client_width)) {}

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << host.load_error();
        host.init();
        host.pump();
    }

    static host_options options(int32_t client_width) {
        host_options o;
        o.client_width = client_width;
        return o;
    }

    // Opens a video of that many frames at 29.97 fps and delivers the paint that follows.
    synthetic_source& open(int32_t frames) {
        video = std::make_unique<synthetic_source>(frames);
        host.open(*video);
        host.pump();
        return *video;
    }

    void toggle_cut_at(int32_t frame) {
        host.set_current_frame(frame);
        host.command(ID_CUT_TOGGLE);
    }

    // Lines of the last paint's draw list (of one kind of step when kind is given).
    lines painted(const std::string& kind = "") {
        const draw_list* list = headless::last_draw_list(host.bar());
        if (!list) return {};
        return kind.empty() ? draw_list_text(*list) : draw_list_text(*list, kind);
    }

    std::string title() { return headless::window_text(host.bar()); }

    static intptr_t at(int32_t x, int32_t y) {
        return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) |
                                     static_cast<uint32_t>(x & 0xFFFF));
    }

    test_host host;
    std::unique_ptr<synthetic_source> video;
};
