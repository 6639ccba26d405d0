// Frame-number sequences for the expectations of the cut tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using frames = std::vector<int32_t>;

// Frames first .. last, inclusive.
inline frames span(int32_t first, int32_t last) {
    frames out;
    for (int32_t f = first; f <= last; ++f) out.push_back(f);
    return out;
}

inline frames join(std::initializer_list<frames> parts) {
    frames out;
    for (const frames& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
