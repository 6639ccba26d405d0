#include "video.h"

#include <cstring>

void video::open(const video_spec& s) {
    spec = s;
    sequence.resize(spec.frames);
    for (int32_t i = 0; i < spec.frames; ++i) sequence[i] = i;
    flags.assign(spec.frames, 0);
    current = 0;
    select_first = select_last = -1;
    if (!spec.picture)
        spec.picture = [this](int32_t, uint8_t* yuy2) {
            std::memset(yuy2, 0x80, static_cast<size_t>(spec.width) * spec.height * 2);
        };
    if (!spec.audio)
        spec.audio = [this](int32_t, int16_t* samples, int32_t count) {
            std::memset(samples, 0, static_cast<size_t>(count) * spec.channels * sizeof(int16_t));
        };
}

int32_t video::samples_of(int32_t source) const {
    auto through = [this](int64_t frames) { return frames * spec.scale * AUDIO_RATE / spec.rate; };
    return static_cast<int32_t>(through(source + 1) - through(source));
}

std::vector<int32_t> video::identity(int32_t first, int32_t last) const {
    std::vector<int32_t> out;
    for (int32_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}
