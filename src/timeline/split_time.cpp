#include "split_time.h"

#include <cmath>

double frame_seconds(int64_t count, int32_t video_rate, int32_t video_scale) {
    if (video_rate == 0 || video_scale == 0) return 0.0;
    // The product is exact up to 2^53, far beyond any real frame count.
    return static_cast<double>(count) * static_cast<double>(video_scale) /
           static_cast<double>(video_rate);
}

clock_time split_time(double t) {
    clock_time c{};
    if (!(std::fabs(t) < 1.0e21)) return c;  // beyond every time a frame count gives
    double h = std::trunc(t / 3600.0);
    double r = t - h * 3600;
    double m = std::trunc(r / 60.0);
    double r2 = r - m * 60;
    double s = std::trunc(r2);
    c.hours = static_cast<int64_t>(h);
    c.minutes = static_cast<int32_t>(m);
    c.seconds = static_cast<int32_t>(s);
    c.hundredths = static_cast<int32_t>(std::trunc((r2 - s) * 100.0));
    return c;
}
