// The scene-change list file: headerless little-endian signed 32-bit frame numbers.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t SCENE_LIST_MAX_RECORDS = 1024;

// Reads whole records into out, at most max of them; a short trailing record is ignored.
// Result: the number read.
int32_t read_scene_records(FILE* file, int32_t* out, int32_t max);
// Appends one record; false on a write error.
bool write_scene_record(FILE* file, int32_t frame);
