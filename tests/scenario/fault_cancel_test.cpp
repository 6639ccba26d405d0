// Cancel at every unit of work of every pass: the dialog's Cancel is pressed from inside the
// host's k-th get_audio (the extraction reads the host's audio frame by frame, the host's silence
// pass likewise), the decoder's k-th pipe read, or the k-th get_pixel_source of the histogram
// pass. Before the histogram pass nothing is written and an extracted .aac is gone; in it, the
// list holds the changes among the frames handled so far and is loaded.
#include <memory>

#include "fault_fixture.h"
#include "platform/headless/headless.h"

using namespace fault;

namespace {

enum class pass { extraction, host_silence, decoded_silence, histogram };

struct cancel_case {
    pass at;
    sound kind;
    int32_t unit;  // 1-based: the call or read inside which Cancel is pressed
};

// Pictures the histogram pass fetches, in order: frames 1-19 are near silence (frame 0 fetched
// as the one before 1), then 21-39 (frame 20 before 21).
constexpr int32_t PICTURE_FETCHES = FRAMES;
// The last frame whose distance is found when Cancel comes during the given fetch.
int32_t last_frame_handled(int32_t fetch) {
    int32_t frame = fetch - 1;
    return frame == 0 || frame == 20 ? frame + 1 : frame;
}

std::vector<cancel_case> all_cases() {
    std::vector<cancel_case> cases;
    // get_audio: frame 0 for the burst test, then frames 0-39.
    for (int32_t k = 1; k <= FRAMES + 1; ++k) cases.push_back({pass::extraction, sound::bursts, k});
    for (int32_t k = 1; k <= FRAMES + 1; ++k) cases.push_back({pass::host_silence, sound::host, k});
    // One read per frame at least.
    for (int32_t k = 1; k <= FRAMES; ++k) {
        cases.push_back({pass::decoded_silence, sound::bursts, k});
        cases.push_back({pass::decoded_silence, sound::aac_beside, k});
    }
    for (int32_t k = 1; k <= PICTURE_FETCHES; ++k) {
        cases.push_back({pass::histogram, sound::host, k});
        cases.push_back({pass::histogram, sound::bursts, k});
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<cancel_case>& info) {
    const cancel_case& c = info.param;
    const char* at = c.at == pass::extraction        ? "Extraction"
                     : c.at == pass::host_silence    ? "HostSilencePass"
                     : c.at == pass::decoded_silence ? "DecodedSilencePass"
                                                     : "HistogramPass";
    const char* kind = c.kind == sound::host ? "HostAudio"
                       : c.kind == sound::bursts ? "Bursts"
                                                 : "AacBeside";
    return std::string(at) + "_" + kind + "_" + std::to_string(c.unit);
}

class CancelAtEveryUnit : public search_test, public ::testing::WithParamInterface<cancel_case> {};

TEST_P(CancelAtEveryUnit, LeavesTheFilesAndTagsOfThatPoint) {
    const cancel_case& c = GetParam();
    prepare(c.kind);
    auto seen = std::make_shared<int32_t>(0);
    auto pressed = std::make_shared<bool>(false);
    if (c.at == pass::decoded_silence) {
        headless::set_pipe_read_hook([this, c, seen, pressed](pipe_handle pipe, void* buf,
                                                              uint32_t size, uint32_t* got) {
            if (++*seen == c.unit) *pressed = press_cancel();
            return headless::system_read_pipe(pipe, buf, size, got);
        });
    } else {
        const char* call = c.at == pass::histogram ? "get_pixel_source" : "get_audio";
        host->on_call([this, c, call, seen, pressed](const host_call& made) {
            if (made.name == call && ++*seen == c.unit) *pressed = press_cancel();
        });
    }
    open();
    ASSERT_TRUE(*pressed) << "no window to cancel at unit " << c.unit;

    std::vector<int32_t> expected;
    if (c.at == pass::histogram)
        for (int32_t change : CHANGES)
            if (change <= last_frame_handled(c.unit)) expected.push_back(change);
    EXPECT_EQ(list_exists(), c.at == pass::histogram);
    if (c.at == pass::histogram) {
        EXPECT_EQ(list(), expected);
    }
    EXPECT_EQ(tags(), expected);
    if (c.kind == sound::aac_beside) {
        EXPECT_EQ(aac_files(), std::vector<std::string>{"show.aac"});
        EXPECT_EQ(scene_fixture::read_file(aac_path()), aac_before);
    } else {
        EXPECT_TRUE(aac_files().empty());
    }
    expect_bar_works();
}

INSTANTIATE_TEST_SUITE_P(Search, CancelAtEveryUnit, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
