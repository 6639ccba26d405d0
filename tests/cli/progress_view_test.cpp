// Ctrl-C during the module's scene search, as the command-line host maps it to the progress
// window's Cancel: the search ends as the module ends a cancelled pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "host/resource_ids.h"
#include "platform/headless/headless.h"
#include "progress_view.h"
#include "scene/progress.h"
#include "test_host.h"

namespace {

// A tone everywhere (so nothing is silent) and flat pictures, each frame's audio slow to come.
class slow_source : public media_source {
public:
    explicit slow_source(const std::string& path) {
        info_ = {path, 64, 36, 30000, 1001, 3000, true, 2, 48000};
    }
    const media_info& info() const override { return info_; }
    bool picture(int32_t, uint8_t* yuy2) override {
        for (int i = 0; i < 64 * 36; ++i) yuy2[2 * i] = 100, yuy2[2 * i + 1] = 128;
        return true;
    }
    int32_t audio(int32_t frame, int16_t* samples, int32_t max_samples) override {
        usleep(1000);
        int32_t n = std::min(audio_samples(frame), max_samples);
        for (int32_t k = 0; k < 2 * n; ++k)
            samples[k] = static_cast<int16_t>(k % 40 < 20 ? 3000 : -3000);
        return n;
    }
    int32_t audio_samples(int32_t frame) const override {
        return static_cast<int32_t>((frame + 1) * 48000LL * 1001 / 30000 -
                                    frame * 48000LL * 1001 / 30000);
    }
    bool is_keyframe(int32_t) override { return true; }

private:
    media_info info_;
};

// Presses Ctrl-C once the progress window shows the given colour.
void interrupt_when(uint32_t colour, std::atomic<bool>& done) {
    while (!done) {
        for (window_handle w : headless::find_windows("#32770")) {
            headless::progress_state p;
            if (headless::get_progress(headless::child_by_id(w, IDC_SEARCH_PROGRESS), &p) &&
                p.bar_colour == colour && p.position > 0) {
                raise(SIGINT);
                return;
            }
        }
        usleep(2000);
    }
}

TEST(ProgressView, CtrlCInTheSilencePassCancelsTheSearchWithoutAList) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    host.settings()["make_scl"] = 1;
    host.init();
    slow_source video(host.path("recording.ts"));
    std::atomic<bool> done{false};
    {
        progress_view progress;
        std::thread presser(interrupt_when, PROGRESS_GREEN, std::ref(done));
        host.open(video);  // the search runs inside the file-open message
        done = true;
        presser.join();
        EXPECT_TRUE(progress.interrupted());
        EXPECT_TRUE(progress.search_cancelled());
    }
    EXPECT_FALSE(std::filesystem::exists(host.path("recording.scl")));
    // The search stopped early: far fewer frames than the video's were asked for.
    EXPECT_LT(host.calls_named("get_audio").size(), 2900u);
}

}  // namespace
