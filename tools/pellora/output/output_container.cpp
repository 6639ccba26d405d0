#include "output_container.h"

const AVOutputFormat* output_container(const std::string& target, std::string& error) {
    const AVOutputFormat* format = av_guess_format(nullptr, target.c_str(), nullptr);
    if (!format)
        error = target + ": no known container for this file name (try .mp4, .ts or .mkv)";
    return format;
}
