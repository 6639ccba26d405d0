// Times of frame counts, and their hours, minutes, seconds and hundredths.
#pragma once

#include <cstdint>

struct clock_time {
    int64_t hours;  // no upper limit: "%02d" widens past 99
    int32_t minutes;
    int32_t seconds;
    int32_t hundredths;
};

// (scale x count) / rate seconds; 0 when rate or scale is 0 (file information not taken yet).
double frame_seconds(int64_t count, int32_t video_rate, int32_t video_scale);

// Truncates at every step, in double precision: hundredths are cut, never rounded.
clock_time split_time(double seconds);
