#include "libav_source.h"

#include "frame_pool.h"
#include "libav_index_input.h"
#include "usable_cores.h"
#include "scene/histogram.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// After this many frames asked for in order, the audio ahead is decoded by workers.
constexpr int32_t AHEAD_AFTER = 30;
// The audio pass of 10 minutes of TS: 0.20 s with 3 workers, 0.11 s with 6, 0.09 s with 8,
// 0.07 s with 12. A worker's demuxer, decoder and chunks are some 1.2 MB; past 8 workers the
// memory their threads leave in the allocator's arenas grows by more (24 MB at 12, 1080p).
constexpr unsigned MAX_AUDIO_WORKERS = 8;
// Each picture worker holds a decoder and its pictures ahead (the one waiting for its stretch up
// to 40 MB of them); two are enough for one to read ahead while the other's stretch is read. On two cores too: the picture pass of
// 30 minutes of 1440x1080 MPEG-2 took 1.6-1.85 s with them against 2.0-2.25 s without (peak 78
// -> 90 MB).
constexpr int32_t PICTURE_WORKERS = 2;
constexpr unsigned MIN_CORES_AHEAD = 2;
// Where no spill file can be made, of a track too long to keep whole its first part is kept, on
// up to this many cores. On more, the silence pass's workers (one a core, up to 8) hold so much
// sound themselves that the part lifts the search's peak: with 64 MB of it an hour of 1080p
// H.264 peaked at 185 MB on 8 cores (157 without).
constexpr unsigned MAX_CORES_KEEPING_PART = 4;
// Two hours of 1080i MPEG-2 searched on 2 cores: 4.0 s against 5.1 s without, at a peak of
// 161 MB against 138 (with 64 MB some 20 MB more).
constexpr int64_t KEEP_PART_BYTES = int64_t{48} << 20;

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

namespace {

// A decoder of the index's audio track with a demuxer of its own, so that pictures and audio
// can be read at different places of the file; reading the packets kept by the index pass
// instead, where given.
std::unique_ptr<audio_decoder> make_audio_decoder(
    const std::string& path, const media_index& index, AVCodecID codec, int32_t channels,
    std::shared_ptr<const kept_audio> kept = nullptr) {
    std::string error;
    format_ptr ctx = open_media_streams(path, error, {index.audio_stream}, index.deep_probe);
    if (!ctx || static_cast<unsigned>(index.audio_stream) >= ctx->nb_streams ||
        ctx->streams[index.audio_stream]->codecpar->codec_id != codec)
        return nullptr;
    codec_ptr dec =
        open_decoder(ctx->streams[index.audio_stream], error, AVRational{1, index.audio_rate});
    if (!dec) return nullptr;
    auto decoder = std::make_unique<audio_decoder>(std::move(ctx), std::move(dec), index,
                                                   channels, std::move(kept));
    return decoder->ok() ? std::move(decoder) : nullptr;
}

// A decoder of the index's pictures with a demuxer of its own.
std::unique_ptr<video_decoder> make_video_decoder(const std::string& path,
                                                  const media_index& index, int threads,
                                                  shared_frame_pool* pool) {
    std::string error;
    format_ptr ctx = open_media(path, error);
    if (!ctx || static_cast<unsigned>(index.video_stream) >= ctx->nb_streams) return nullptr;
    codec_ptr dec =
        open_decoder(ctx->streams[index.video_stream], error, {0, 1}, threads, pool);
    if (!dec) return nullptr;
    discard_other_streams(ctx.get(), index.video_stream, -1);
    return std::make_unique<video_decoder>(std::move(ctx), std::move(dec), index);
}

}  // namespace

std::unique_ptr<libav_source> libav_source::open(const std::string& path, std::string& error,
                                                 const scan_progress& progress,
                                                 int32_t audio_track, int64_t keep_audio,
                                                 bool spill_audio) {
    if (!readable_file(path, error)) return nullptr;
    av_log_set_level(AV_LOG_FATAL);
    format_ptr scan = open_index_media(path, error);
    if (!scan) return nullptr;
    std::unique_ptr<libav_source> source(new libav_source);
    source->index_ = std::make_unique<media_index>();
    media_index& index = *source->index_;
    // The audio packets are kept for the silence pass's workers, which then read that much
    // less of the file (a TS: seeks land on the index's packets): in memory as far as the
    // budget goes, the rest in a spill file (where one can be made; else read from the file).
    auto kept = std::make_shared<kept_audio>();
    kept->budget = seeks_by_byte(scan.get()) ? keep_audio : 0;
    kept->part_budget = usable_cores() <= MAX_CORES_KEEPING_PART ? KEEP_PART_BYTES : 0;
    if (kept->budget > 0 && spill_audio) kept->spill = audio_spill::create();
    if (!build_media_index(scan.get(), path, index, error, progress, 0, audio_track,
                           kept.get())) {
        error = path + ": " + error;
        return nullptr;
    }
    end_thinning(scan.get());
    codec_ptr vdec = open_decoder(scan->streams[index.video_stream], error);
    if (!vdec) {
        error = path + ": " + error;
        return nullptr;
    }
    source->video_ = std::make_unique<video_decoder>(std::move(scan), std::move(vdec), index);
    if (!source->video_->ok()) {
        error = path + ": out of memory";
        return nullptr;
    }

    source->path_ = path;
    if (!kept->empty()) source->kept_ = std::move(kept);
    if (index.audio_stream >= 0) {
        source->audio_codec_ =
            source->video_->format()->streams[index.audio_stream]->codecpar->codec_id;
        if (!source->start_audio(index.audio_channels))
            index.audio_stream = -1;  // no usable audio: the file is handled as one without
    }

    const size_t tracks = index.audio_tracks.size();
    if (!source->audio_)
        source->notes_.push_back(
            tracks == 0 ? "no audio track: the file is read as silent"
                        : "audio track " + std::to_string(index.audio_track) + " (" +
                              index.audio_tracks[index.audio_track].description +
                              ") cannot be decoded: the file is read as silent");
    else if (tracks > 1)
        source->notes_.push_back("audio track " + std::to_string(index.audio_track) + " of " +
                                 std::to_string(tracks) + ": " +
                                 index.audio_tracks[index.audio_track].description);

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

bool libav_source::start_audio(int32_t channels) {
    auto decoder = make_audio_decoder(path_, *index_, audio_codec_, channels);
    if (!decoder) return false;
    ahead_.reset();
    audio_ = std::move(decoder);
    const media_index* shared = index_.get();
    const std::string path = path_;
    const AVCodecID codec = audio_codec_;
    // The kept packets serve the workers while the source holds them (up to the first picture
    // asked for: after a search's silence pass).
    const std::weak_ptr<const kept_audio> kept = kept_;
    ahead_ = std::make_unique<audio_ahead>(
        [path, shared, codec, channels, kept] {
            return make_audio_decoder(path, *shared, codec, channels, kept.lock());
        },
        static_cast<int32_t>(index_->frames.size()), channels);
    return true;
}

void libav_source::ready_for_cut(const std::vector<int32_t>& frames, bool decode_bursts) {
    if (!audio_) return;
    if (decode_bursts && info_.audio_channels == 2) {
        std::vector<int16_t> first(2 * static_cast<size_t>(std::max(audio_->samples_of(0), 0)));
        const int32_t n = audio_->samples(0, first.data(), audio_->samples_of(0));
        int32_t channels = 2;
        if (begins_with_burst(first.data(), n, channels))
            if (auto raw = make_audio_decoder(path_, *index_, audio_codec_, 2)) {
                auto bursts = std::make_unique<burst_decoder>(std::move(raw), *index_,
                                                              info_.frame_count, channels);
                if (bursts->ok()) {
                    ahead_.reset();
                    bursts_ = std::move(bursts);
                    info_.audio_channels = channels;
                    return;
                }
            }
    }
    const int32_t channels = index_->most_channels(frames);
    if (channels != info_.audio_channels && start_audio(channels)) info_.audio_channels = channels;
}

int32_t libav_source::audio_channels_of(int32_t frame) const {
    if (!audio_ || bursts_ || frame < 0 || frame >= info_.frame_count) return info_.audio_channels;
    return std::min(index_->channels_of(frame), info_.audio_channels);
}

void libav_source::release_silence_pass(bool whole) {
    if (kept_) {
        // After a whole silence pass its workers are done, but may not have ended yet: their
        // decoders hold the packets too, and would free them only after the trim below.
        if (kept_.use_count() > 1 && whole) ahead_->stop();
        kept_.reset();
        // Their many small blocks stay with the allocator otherwise, under the pictures'
        // memory. Trimmed before the workers' last samples are freed: those lie at the top of
        // the workers' heaps, and blocks freed next to them would join them there, where a
        // trim returns nothing (30 minutes of MPEG-2: 70 MB left after the trim, 100 MB the
        // other way round).
        malloc_trim(0);
    }
    // The workers' last chunks of samples, of no more use: their room serves the pictures.
    if (whole && ahead_) ahead_->end();
}

bool libav_source::pictures_ahead_pays() const {
    // A second decoder of frame threads holds a picture per thread: on a 1080p broadcast more
    // than the rest of the search needs at its peak.
    const AVCodec* codec = avcodec_find_decoder(
        video_->format()->streams[index_->video_stream]->codecpar->codec_id);
    return codec && !(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) &&
           usable_cores() >= MIN_CORES_AHEAD;
}

bool libav_source::picture(int32_t frame, uint8_t* yuy2) {
    if (!pictures_tried_) {
        pictures_tried_ = true;
        const bool after_silence = quiet_next_ == info_.frame_count && info_.frame_count > 0;
        release_silence_pass(after_silence);
        const bool ahead = after_silence && pictures_ahead_pays();
        if (after_silence && !ahead) video_->plan(search_spans(quiet_));
        if (ahead) {
            // After a silence pass the pictures near silence are asked for in order: decoded
            // ahead, the stretches by the workers in turn, so that the next one's seek and its
            // pictures before the stretch are done while the caller reads this one. The worker
            // of the stretch being read decodes on all cores, as one decoder would.
            const int32_t threads = static_cast<int32_t>(std::min(usable_cores(), 8u));
            const AVCodecParameters* par =
                video_->format()->streams[index_->video_stream]->codecpar;
            const int64_t bytes = picture_bytes(par);
            const std::string path = path_;
            const media_index* shared = index_.get();
            // Each worker in turn holds many pictures while it waits for its stretch: one pool
            // of buffers serves both.
            auto pool = std::make_shared<shared_frame_pool>();
            pictures_ahead_ = std::make_unique<picture_ahead>(
                [path, shared, pool](int each) {
                    return make_video_decoder(path, *shared, each, pool.get());
                },
                search_spans(quiet_), PICTURE_WORKERS, threads, bytes);
        }
        std::vector<uint8_t>().swap(quiet_);
    }
    if (pictures_ahead_ && pictures_ahead_->active()) {
        frame_ptr top, bottom;
        if (pictures_ahead_->next(frame, top, bottom))
            return video_->show_pictures(top.get(), bottom ? bottom.get() : top.get(), yuy2);
        pictures_ahead_.reset();
    }
    return video_->picture(frame, yuy2);
}

int32_t libav_source::audio(int32_t frame, int16_t* samples, int32_t max_samples) {
    const int32_t n = read_audio(frame, samples, max_samples);
    // A run from frame 0 starts over: the search looks at frame 0's sound for bursts first.
    if (frame == 0 && !pictures_tried_) {
        quiet_.clear();
        quiet_next_ = 0;
    }
    if (quiet_next_ >= 0) {
        if (frame != quiet_next_ || pictures_tried_) {
            quiet_next_ = -1;
            std::vector<uint8_t>().swap(quiet_);
        } else {
            const int32_t values = n * info_.audio_channels;
            bool quiet = true;
            for (int32_t i = 0; i < values && quiet; ++i)
                quiet = samples[i] >= -SILENCE_LEVEL && samples[i] <= SILENCE_LEVEL;
            quiet_.push_back(quiet);
            ++quiet_next_;
        }
    }
    return n;
}

int32_t libav_source::read_audio(int32_t frame, int16_t* samples, int32_t max_samples) {
    if (!audio_ || frame < 0 || frame >= info_.frame_count) return 0;
    if (bursts_) return bursts_->samples(frame, samples, max_samples);
    if (ahead_->active()) {
        const int32_t n = ahead_->samples(frame, samples, max_samples);
        if (n >= 0) return n;
    }
    // A long run in order (the search's silence pass) has the rest decoded ahead in parallel.
    in_order_ = frame == last_audio_frame_ + 1 ? in_order_ + 1 : 0;
    last_audio_frame_ = frame;
    if (in_order_ == AHEAD_AFTER) {
        // The caller only waits for the workers meanwhile: one per core.
        ahead_->start(frame + 1, static_cast<int32_t>(std::min(usable_cores(), MAX_AUDIO_WORKERS)));
    }
    return audio_->samples(frame, samples, max_samples);
}

int32_t libav_source::audio_samples(int32_t frame) const {
    if (!audio_ || frame < 0 || frame >= info_.frame_count) return 0;
    return audio_->samples_of(frame);
}

bool libav_source::is_keyframe(int32_t frame) {
    return frame >= 0 && frame < info_.frame_count && index_->is_key(frame);
}

std::optional<audio_counters> libav_source::audio_stats() const {
    if (!audio_) return std::nullopt;
    return audio_->counters();
}
