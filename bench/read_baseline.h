// The read-bandwidth bounds a kernel is measured against: the same bytes read with the widest
// loads the CPU has and one or two cheap operations per load, so that little but the reading
// costs.
#pragma once

#include <cstddef>
#include <cstdint>

// Sums the luma bytes of the odd rows of a w x h YUY2 picture (the rows the histogram reads),
// fetching the next row a line per line read, as the histogram does.
uint64_t sum_odd_row_luma(const uint8_t* picture, int32_t w, int32_t h);
// Reads size bytes from data.
uint64_t read_bytes(const void* data, size_t size);
