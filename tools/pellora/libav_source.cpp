#include "libav_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool readable_file(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<libav_source> libav_source::open(const std::string& path, std::string& error,
                                                 const scan_progress& progress) {
    if (!readable_file(path, error)) return nullptr;
    av_log_set_level(AV_LOG_FATAL);
    format_ptr scan = open_media(path, error);
    if (!scan) return nullptr;
    std::unique_ptr<libav_source> source(new libav_source);
    source->index_ = std::make_unique<media_index>();
    media_index& index = *source->index_;
    if (!build_media_index(scan.get(), index, error, progress)) {
        error = path + ": " + error;
        return nullptr;
    }
    codec_ptr vdec = open_decoder(scan->streams[index.video_stream], error);
    if (!vdec) {
        error = path + ": " + error;
        return nullptr;
    }
    source->video_ = std::make_unique<video_decoder>(std::move(scan), std::move(vdec), index);

    if (index.audio_stream >= 0) {
        // The audio pass has a demuxer of its own, so that pictures and audio can be read at
        // different places of the file.
        std::string audio_error;
        format_ptr actx = open_media(path, audio_error);
        codec_ptr adec;
        if (actx && static_cast<unsigned>(index.audio_stream) < actx->nb_streams &&
            actx->streams[index.audio_stream]->codecpar->codec_id ==
                source->video_->format()->streams[index.audio_stream]->codecpar->codec_id)
            adec = open_decoder(actx->streams[index.audio_stream], audio_error);
        if (adec)
            source->audio_ =
                std::make_unique<audio_decoder>(std::move(actx), std::move(adec), index);
        else
            index.audio_stream = -1;  // no usable audio: the file is handled as one without
    }

    media_info& info = source->info_;
    info.path = path;
    info.width = index.width;
    info.height = index.height;
    info.video_rate = index.video_rate;
    info.video_scale = index.video_scale;
    info.frame_count = static_cast<int32_t>(index.frames.size());
    info.has_audio = source->audio_ != nullptr;
    info.audio_channels = info.has_audio ? index.audio_channels : 0;
    info.audio_rate = info.has_audio ? index.audio_rate : 0;
    return source;
}

bool libav_source::picture(int32_t frame, uint8_t* yuy2) {
    return video_->picture(frame, yuy2);
}

int32_t libav_source::audio(int32_t frame, int16_t* samples, int32_t max_samples) {
    if (!audio_ || frame < 0 || frame >= info_.frame_count) return 0;
    return audio_->samples(frame, samples, max_samples);
}

int32_t libav_source::audio_samples(int32_t frame) const {
    if (!audio_ || frame < 0 || frame >= info_.frame_count) return 0;
    return audio_->samples_of(frame);
}

bool libav_source::is_keyframe(int32_t frame) {
    return frame >= 0 && frame < info_.frame_count && index_->frames[frame].key;
}

std::optional<audio_counters> libav_source::audio_stats() const {
    if (!audio_) return std::nullopt;
    return audio_->counters();
}
