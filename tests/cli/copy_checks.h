// Checks of copy cut outputs made from the copy recordings (copy_media.sh): which
// pictures are the source's own, and whether the tone stays on its frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <set>
#include <vector>

#include "cli_media.h"
#include "numbered_media.h"

namespace copy_checks {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr double SAMPLES_PER_FRAME = 48000.0 * 1001 / 30000;

// The kept frames whose decoded picture is not the source's own; each of them
// is checked close to it (luma PSNR at least 40 dB).
inline std::set<int32_t> reencoded_frames(const std::vector<std::vector<uint8_t>>& pictures,
                                          const std::vector<std::vector<uint8_t>>& source,
                                          const std::vector<int32_t>& kept) {
    std::set<int32_t> reencoded;
    for (size_t o = 0; o < pictures.size() && o < kept.size(); ++o) {
        const auto& want = source[static_cast<size_t>(kept[o])];
        if (checksum(pictures[o].data(), pictures[o].size()) == checksum(want.data(), want.size()))
            continue;
        reencoded.insert(kept[o]);
        EXPECT_GE(luma_psnr(pictures[o], want, WIDTH, HEIGHT), 40.0) << "frame " << kept[o];
    }
    return reencoded;
}

// Where the sound energy of [from, to) is centred, in samples; -1 when silent.
inline double energy_centre(const std::vector<int16_t>& sound, size_t from, size_t to) {
    double energy = 0, moment = 0;
    for (size_t i = from; i < to && i < sound.size(); ++i) {
        const double e = static_cast<double>(sound[i]) * sound[i];
        energy += e;
        moment += e * static_cast<double>(i);
    }
    return energy > 0 ? moment / energy : -1;
}

// Samples from a file's start as ffmpeg decodes it (its earliest stream at 0) to
// where it shows its first picture (AVI's video starts at 0 but shows its first
// picture a frame later).
inline double video_lead(const std::string& path) {
    auto seconds = [&](const std::string& options) {
        const std::string t = command_output("ffprobe -v error -select_streams v:0 " + options +
                                             " -of csv=p=0 '" + path + "' | head -1");
        return t.empty() ? 0.0 : std::atof(t.c_str());
    };
    return (seconds("-show_entries frame=best_effort_timestamp_time") -
            seconds("-show_entries format=start_time")) *
           48000;
}

// Samples the tone of frames 10-12 lies after those frames in a file decoded
// from its start: where the source itself puts its sound against its pictures
// (AVI, storing no presentation times, moves the sound of a transport stream
// against them).
inline double tone_offset(const std::string& path) {
    const double lead = video_lead(path);
    const double first = 10 * SAMPLES_PER_FRAME + lead, end = 13 * SAMPLES_PER_FRAME + lead;
    return energy_centre(decoded_sound(path, 0), static_cast<size_t>(first - SAMPLES_PER_FRAME),
                         static_cast<size_t>(end + SAMPLES_PER_FRAME)) -
           (first + end) / 2;
}

// The tone of frames 10n..10n+2 (from frame 10) stays on its frames after every
// seam: each run of toned frames inside a range (a silent frame of the same
// range on either side) is heard centred on its frames within half an audio
// frame (512 samples) and a little, where one frame of drift moves it 1602
// samples. Runs at a seam are left out: there the coded frame spliced on
// carries up to half a frame from beside the range, and its decoder overlap
// more. offset: samples by which the frames start later in `tone` (from the
// output's video lead and the source's own tone offset). Returns the runs
// checked.
inline int expect_tone_on_its_frames(const std::vector<int16_t>& tone,
                                     const std::vector<int32_t>& kept, double offset = 0) {
    std::vector<size_t> range_of(kept.size());
    for (size_t o = 1; o < kept.size(); ++o)
        range_of[o] = range_of[o - 1] + (kept[o] != kept[o - 1] + 1);
    auto toned = [&](size_t o) { return kept[o] >= 10 && kept[o] % 10 < 3; };
    auto frame_start = [&](size_t o) {
        return static_cast<size_t>(
            std::max(0.0, static_cast<double>(o) * SAMPLES_PER_FRAME + offset));
    };
    int checked = 0;
    for (size_t o = 1; o < kept.size(); ++o) {
        if (!toned(o) || toned(o - 1) || range_of[o - 1] != range_of[o]) continue;
        size_t end = o;
        while (end < kept.size() && toned(end) && range_of[end] == range_of[o]) ++end;
        if (end >= kept.size() || range_of[end] != range_of[o]) continue;
        const double want = static_cast<double>(frame_start(o) + frame_start(end)) / 2;
        EXPECT_NEAR(energy_centre(tone, frame_start(o - 1), frame_start(end + 1)), want, 600)
            << "tone of source frames " << kept[o] << "-" << kept[end - 1];
        ++checked;
    }
    return checked;
}

}  // namespace copy_checks
