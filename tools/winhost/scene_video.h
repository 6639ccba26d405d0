// A video made for the scene-change search: 120 frames of 720 x 480 at 30000/1001 whose picture
// changes completely at frames 30, 60 and 90, with sound everywhere except around frames 30 and
// 90. Its audio comes as the host's PCM, as IEC 61937 bursts of ADTS frames in the host's
// audio, or as an ADTS file beside it; the stand-in decoder turns each ADTS frame into 1024
// sample pairs of (its first payload byte) x 100.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video.h"

enum class scene_audio { none, pcm, bursts };

// The scene changes a search of this video finds: those within 8 frames of a quiet frame.
const std::vector<int32_t>& expected_scene_changes();

video_spec scene_video(const std::string& path, scene_audio audio);
// The ADTS stream of the video's sound, as the stand-in decoder reads it.
std::string scene_aac_stream();
