// A video made up in memory: N frames of w x h at a chosen rate, with per-frame pictures,
// audio and keyframe flags that a test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "media_source.h"

class synthetic_source : public media_source {
public:
    // Defaults: no audio; pictures flat grey (luma 128); every frame a keyframe.
    synthetic_source(int32_t frames, int32_t width = 64, int32_t height = 36,
                     int32_t video_rate = 30000, int32_t video_scale = 1001,
                     const std::string& path = "/video/recording.ts");

    // Audio of `channels` channels at `rate` samples per second; silent until set.
    void set_audio_format(int32_t channels, int32_t rate);
    // One sample of the whole stream: (sample index from the start, channel) -> value.
    void set_audio_generator(std::function<int16_t(int64_t, int32_t)> generator);
    // Exact interleaved samples for one frame (replaces what the generator gives for it;
    // at most audio_samples(frame) per channel are delivered).
    void set_frame_audio(int32_t frame, std::vector<int16_t> interleaved);

    // The picture of a frame: a callback that fills width * height * 2 bytes of YUY2.
    void set_picture_generator(std::function<void(int32_t, uint8_t*)> generator);
    // A flat picture of luma y (chroma 128) for one frame.
    void set_luma(int32_t frame, uint8_t y);
    // picture() fails for this frame.
    void fail_picture(int32_t frame, bool fail = true);

    void set_keyframes(const std::set<int32_t>& frames);  // only these are keyframes
    void set_path(const std::string& path);

    const media_info& info() const override { return info_; }
    bool picture(int32_t frame, uint8_t* yuy2) override;
    int32_t audio(int32_t frame, int16_t* samples, int32_t max_samples) override;
    int32_t audio_samples(int32_t frame) const override;
    bool is_keyframe(int32_t frame) override;

    // First sample (per channel) of a frame: frame * rate * scale / video rate, truncated.
    int64_t first_sample(int32_t frame) const;

private:
    media_info info_;
    std::function<int16_t(int64_t, int32_t)> audio_generator_;
    std::map<int32_t, std::vector<int16_t>> frame_audio_;
    std::function<void(int32_t, uint8_t*)> picture_generator_;
    std::map<int32_t, uint8_t> luma_;
    std::set<int32_t> failing_pictures_;
    bool all_keyframes_ = true;
    std::set<int32_t> keyframes_;
};
