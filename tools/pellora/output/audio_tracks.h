// The other audio tracks of a recording for the cut that re-encodes: each read through a
// source of its own over the same frames, so the writer keeps every track in sync.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libav_source.h"

// Opens a source for every usable audio track of the recording at path but the one `index`
// reads, readied for a cut of frames (decode_bursts as libav_source::ready_for_cut). false
// and a reason when one cannot be opened; an empty error when progress stopped it.
bool open_other_audio_tracks(const std::string& path, const media_index& index,
                             const std::vector<int32_t>& frames, bool decode_bursts,
                             std::vector<std::unique_ptr<libav_source>>& sources,
                             std::string& error, const scan_progress& progress = {});

// The cut's line on the recording's audio tracks: how many it wrote as their sound (kept: the
// tracks of `index` it did, in any order) and, for each other one, that it was left out because
// it cannot be decoded; `first` when a track other than 0 comes first. Empty when a single
// track is kept.
std::string kept_tracks_line(const media_index& index, const std::vector<int32_t>& kept,
                             int32_t first = 0);
// The copy cut's line: `written` of the tracks are in its output as sound (the copy says itself
// which it left out and why); empty when written is unknown (-1).
std::string copied_tracks_line(const media_index& index, int32_t written);
// The audio streams the file at path holds whose sound can be decoded; -1 where path is no
// regular file (a pipe is read by another).
int32_t decodable_audio_streams(const std::string& path);
