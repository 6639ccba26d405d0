// Counts the heap allocations of this process while counting is on (malloc and its kin are
// wrapped; operator new goes through malloc).
#pragma once

#include <cstdint>

void start_counting_allocations();
uint64_t stop_counting_allocations();  // allocations since the start
