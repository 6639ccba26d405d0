// The container an output's file name asks for, as both cuts take it.
#pragma once

#include <string>

#include "libav_util.h"

// The muxer the target's extension names; null and a one-line reason (naming target) when it
// names none.
const AVOutputFormat* output_container(const std::string& target, std::string& error);
