// The synthetic video the host edits: a frame sequence over numbered source frames, one edit-flag
// byte per position, a current frame and a selection, with pictures and audio made on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct video_spec {
    std::string path;  // the video's full path as the host reports it
    int32_t frames = 1000;
    int32_t width = 64;
    int32_t height = 48;
    int32_t rate = 30000;  // frames per second = rate / scale
    int32_t scale = 1001;
    bool has_audio = false;
    int32_t channels = 2;
    // YUY2 picture of a source frame; default mid grey.
    std::function<void(int32_t source, uint8_t* yuy2)> picture;
    // Interleaved 16-bit samples of a source frame; default silence. The count per channel is
    // samples_of(source).
    std::function<void(int32_t source, int16_t* samples, int32_t count)> audio;
    std::function<bool(int32_t source)> keyframe = [](int32_t) { return false; };
    std::function<bool(int32_t source)> recompress = [](int32_t) { return false; };
    std::function<bool(int32_t source)> saveframe = [](int32_t) { return true; };
    std::function<int32_t(int32_t source)> inter = [](int32_t) { return 0; };
};

constexpr int32_t AUDIO_RATE = 48000;

struct video {
    video_spec params;
    std::vector<int32_t> sequence;  // position -> source frame
    std::vector<uint8_t> flags;     // edit flags per position
    int32_t current = 0;
    int32_t select_first = -1;
    int32_t select_last = -1;

    void open(const video_spec& s);
    int32_t count() const { return static_cast<int32_t>(sequence.size()); }
    bool has(int32_t position) const { return position >= 0 && position < count(); }
    // Audio samples per channel of a source frame at 48 kHz.
    int32_t samples_of(int32_t source) const;
    std::vector<int32_t> identity(int32_t first, int32_t last) const;  // source frames first..last
};
