// The copy cut of joined recordings (copy_media.sh's copy_joined*.ts), whose clock goes back at
// each join: the frames are the index's, which lays the recordings end to end, and every sound
// track follows its pictures across each join and each seam, as ffmpeg decodes the output.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "cli_media.h"
#include "copy_checks.h"
#include "numbered_media.h"
#include "pellora_run.h"

namespace {

TEST(CopyCutJoins, EveryTrackFollowsItsPicturesAcrossTheJoins) {
    // Frames 0-149 show the first recording's pictures 0-149; 150-389 and 390-629 the second's
    // 0-239.
    std::vector<int32_t> shown;
    for (int32_t f = 0; f < 150; ++f) shown.push_back(f);
    for (int copy = 0; copy < 2; ++copy)
        for (int32_t f = 0; f < 240; ++f) shown.push_back(f);
    // Across the first join, across the second, then inside the last recording.
    const std::vector<std::pair<int32_t, int32_t>> ranges = {{100, 200}, {300, 450}, {500, 600}};
    std::vector<int32_t> kept, want;
    for (auto [first, last] : ranges)
        for (int32_t f = first; f <= last; ++f) kept.push_back(f), want.push_back(shown[f]);
    const double length = static_cast<double>(kept.size()) * copy_checks::SAMPLES_PER_FRAME;

    for (const std::string recording : {"copy_joined.ts", "copy_joined_h264.ts"}) {
        SCOPED_TRACE(recording);
        std::vector<int32_t> numbers;
        for (const auto& p : decoded_pictures(media_path(recording), copy_checks::WIDTH,
                                              copy_checks::HEIGHT))
            numbers.push_back(frame_number(p, copy_checks::WIDTH));
        ASSERT_EQ(numbers, shown) << "the recording as ffmpeg decodes it";

        const std::string dir = make_work_dir({recording});
        std::ofstream script(dir + "/keep.avs");
        for (auto [first, last] : ranges) script << "Trim(" << first << "," << last << ")\n";
        script.close();
        for (const std::string name : {"cut.ts", "cut.mkv"}) {
            SCOPED_TRACE(name);
            const run_result r =
                run_pellora({"cut", recording, "--trim", "keep.avs", "--copy", "-o", name}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = dir + "/" + name;
            EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"),
                      "");
            numbers.clear();
            for (const auto& p : decoded_pictures(out, copy_checks::WIDTH, copy_checks::HEIGHT))
                numbers.push_back(frame_number(p, copy_checks::WIDTH));
            ASSERT_EQ(numbers, want);
            // Both tracks: the tone on its frames after every join and seam (a join reads as a
            // seam here, the numbers starting again), and as long as the pictures.
            for (int track = 0; track < 2; ++track) {
                SCOPED_TRACE("track " + std::to_string(track));
                const std::vector<int16_t> tone = decoded_sound(out, track);
                EXPECT_GE(copy_checks::expect_tone_on_its_frames(tone, want), 20);
                EXPECT_NEAR(static_cast<double>(tone.size()), length, 1024);
            }
        }
    }
}

}  // namespace
