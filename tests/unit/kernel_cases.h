// Cases for the kernel variants: each function runs every variant this CPU can run (and the
// dispatched entry) against the plain definitions and describes each disagreement in a line.
// Shared by the unit tests and the check of the 32-bit build under wine.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/histogram.h"
#include "scene/kernels.h"

namespace kernel_cases {

struct histogram_variant {
    std::string name;
    luma_histogram_fn fn;
};

struct silence_variant {
    std::string name;
    silence_fn fn;
};

inline std::vector<histogram_variant> histogram_variants() {
    std::vector<histogram_variant> v;
    for (kernel_isa isa : KERNEL_ISAS)
        if (kernel_isa_usable(isa)) v.push_back({kernel_isa_name(isa), luma_histogram_kernel(isa)});
    v.push_back({"luma_histogram", luma_histogram});
    return v;
}

inline std::vector<silence_variant> silence_variants() {
    std::vector<silence_variant> v;
    for (kernel_isa isa : KERNEL_ISAS)
        if (kernel_isa_usable(isa)) v.push_back({kernel_isa_name(isa), silence_kernel(isa)});
    v.push_back({"is_silent", is_silent});
    return v;
}

// Exactly 2 w h bytes, so that a read past the picture is caught by the sanitizers.
inline std::vector<uint8_t> random_picture(int32_t w, int32_t h, std::mt19937& rng) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 2);
    for (uint8_t& b : p) b = uint8_t(rng());
    return p;
}

inline void compare_histograms(const std::vector<uint8_t>& p, int32_t w, int32_t h,
                               const std::string& what, std::vector<std::string>* out) {
    int32_t expected[HISTOGRAM_BINS];
    luma_histogram_reference(expected, h, w, p.data());
    for (const histogram_variant& v : histogram_variants()) {
        int32_t got[HISTOGRAM_BINS];
        for (int32_t& c : got) c = -7;
        v.fn(got, h, w, p.data());
        for (int32_t b = 0; b < HISTOGRAM_BINS; ++b) {
            if (got[b] == expected[b]) continue;
            std::ostringstream line;
            line << v.name << " " << what << " " << w << "x" << h << ": bin " << b << " is "
                 << got[b] << ", not " << expected[b];
            out->push_back(line.str());
            break;
        }
    }
}

// Random pictures of odd and even sizes: one pixel wide, fewer than two rows, around every
// vector width and row rest, and the usual picture sizes.
inline std::vector<std::string> histogram_random_mismatches() {
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1},    {1, 2},    {1, 3},     {1, 40},     {2, 2},      {3, 7},     {7, 0},
        {9, 1},    {15, 2},   {16, 2},    {17, 3},     {31, 4},     {32, 2},    {33, 5},
        {47, 6},   {63, 2},   {64, 3},    {65, 9},     {95, 4},     {96, 1},    {97, 11},
        {100, 1},  {129, 13}, {255, 31},  {256, 2},    {321, 240},  {720, 480}, {720, 481},
        {1440, 1080}, {1919, 1079}, {1920, 1080},
    };
    std::vector<std::string> out;
    std::mt19937 rng(20240607);
    for (auto [w, h] : sizes) compare_histograms(random_picture(w, h, rng), w, h, "random", &out);
    return out;
}

// One bin everywhere makes every counter of the vector variants grow as fast as it can, past
// each of their carries; luma rising by one a sample puts every bin at every lane and row rest.
inline std::vector<std::string> histogram_pattern_mismatches() {
    std::vector<std::string> out;
    std::mt19937 rng(7);
    for (int32_t luma : {0, 15, 16, 127, 128, 240, 255}) {
        for (auto [w, h] : {std::pair{1920, 1080}, std::pair{737, 301}}) {
            std::vector<uint8_t> p = random_picture(w, h, rng);
            for (size_t i = 0; i < p.size(); i += 2) p[i] = uint8_t(luma);
            compare_histograms(p, w, h, "luma " + std::to_string(luma), &out);
        }
    }
    for (int32_t w : {32, 45, 64, 77, 250}) {
        std::vector<uint8_t> p(size_t(w) * 40 * 2, 0x80);
        for (size_t i = 0; i < p.size(); i += 2) p[i] = uint8_t(i / 2);
        compare_histograms(p, w, 40, "rising", &out);
    }
    return out;
}

inline std::vector<int16_t> quiet_values(int32_t count, std::mt19937& rng) {
    std::uniform_int_distribution<int32_t> quiet(-SILENCE_LEVEL, SILENCE_LEVEL);
    std::vector<int16_t> v(static_cast<size_t>(count));
    for (int16_t& x : v) x = int16_t(quiet(rng));
    return v;
}

inline void compare_silence(const std::vector<int16_t>& frame, const std::string& what,
                            std::vector<std::string>* out) {
    const int32_t count = int32_t(frame.size());
    const uint8_t expected = is_silent_reference(frame.data(), count);
    for (const silence_variant& v : silence_variants()) {
        const uint8_t got = v.fn(frame.data(), count);
        if (got == expected) continue;
        std::ostringstream line;
        line << v.name << " " << what << " of " << count << ": " << int(got) << ", not "
             << int(expected);
        out->push_back(line.str());
    }
}

// Every 16-bit value once, in a quiet frame whose length and position vary with it: the
// saturating pack and the wrapping add of the vector variants must still find each loud one.
inline std::vector<std::string> silence_value_mismatches() {
    std::mt19937 rng(3);
    std::vector<std::vector<int16_t>> frames;
    for (int32_t count : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257,
                          300, 511, 512, 513, 3203, 3204, 8008})
        frames.push_back(quiet_values(count, rng));
    std::vector<std::string> out;
    for (int32_t value = INT16_MIN; value <= INT16_MAX && out.size() < 20; ++value) {
        const size_t k = size_t(value - INT16_MIN);
        std::vector<int16_t>& frame = frames[k % frames.size()];
        const size_t at = k * 7919 % frame.size();
        const int16_t kept = frame[at];
        frame[at] = int16_t(value);
        compare_silence(frame, "value " + std::to_string(value) + " at " + std::to_string(at),
                        &out);
        frame[at] = kept;
    }
    return out;
}

// Frames up to two blocks long, quiet throughout (no values included), then with a loud edge
// value of the rule at each position in turn.
inline std::vector<std::string> silence_position_mismatches() {
    const int16_t edges[] = {5,   -5,   123, 124,  -124, -125, 127,   128,   -128,
                             -129, 251, 252, 255,  256,  -256, 260,   32767, -32768};
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int32_t count = 0; count <= 520 && out.size() < 20; ++count) {
        std::vector<int16_t> frame = quiet_values(count, rng);
        compare_silence(frame, "quiet", &out);
        for (int32_t at = 0; at < count; ++at) {
            const int16_t kept = frame[at];
            frame[at] = edges[size_t(at + count) % std::size(edges)];
            compare_silence(frame, "loud at " + std::to_string(at), &out);
            frame[at] = kept;
        }
    }
    return out;
}

}  // namespace kernel_cases
