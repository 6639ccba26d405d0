// A video as a host sees it: what the host's file information, pictures, audio and keyframe
// flags are made from. The test host uses a synthetic one; the command-line host reads files.
#pragma once

#include <cstdint>
#include <string>

struct media_info {
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    int32_t video_rate = 0;   // frames per second = video_rate / video_scale
    int32_t video_scale = 1;
    int32_t frame_count = 0;
    bool has_audio = false;
    int32_t audio_channels = 0;
    int32_t audio_rate = 0;   // samples per second per channel
};

class media_source {
public:
    virtual ~media_source() = default;
    virtual const media_info& info() const = 0;
    // YUY2 picture of source frame `frame`: width * height * 2 bytes. false on failure.
    virtual bool picture(int32_t frame, uint8_t* yuy2) = 0;
    // The interleaved 16-bit audio of source frame `frame` (its time span at the audio rate):
    // samples per channel written, at most max_samples per channel.
    virtual int32_t audio(int32_t frame, int16_t* samples, int32_t max_samples) = 0;
    // Samples per channel that audio() gives for frame (for sizing buffers).
    virtual int32_t audio_samples(int32_t frame) const = 0;
    virtual bool is_keyframe(int32_t frame) = 0;
};
