#include "libav_util.h"

#include "frame_pool.h"
#include "usable_cores.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

std::string av_error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

namespace {
constexpr unsigned MIN_FRAME_THREADS = 8, MAX_FRAME_THREADS = 12;
constexpr int64_t FRAME_THREAD_PICTURES = int64_t{34} << 20;
// A look deep enough for a track that starts a minute in, in a recording of some 20 Mbit/s.
constexpr int64_t DEEP_PROBE_BYTES = 200 << 20;
constexpr int64_t DEEP_PROBE_SECONDS = 60;

// path opened with the streams `keep` says no to discarded before the probe.
template <typename Keep>
format_ptr open_keeping(const std::string& path, std::string& error, bool deep, Keep&& keep) {
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (err < 0) {
        error = path + ": " + av_error_text(err);
        return nullptr;
    }
    format_ptr ctx(raw);
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (!keep(i, ctx->streams[i])) ctx->streams[i]->discard = AVDISCARD_ALL;
    if (deep) {
        ctx->probesize = DEEP_PROBE_BYTES;
        ctx->max_analyze_duration = DEEP_PROBE_SECONDS * AV_TIME_BASE;
    }
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0) {
        error = path + ": cannot read stream parameters: " + av_error_text(err);
        return nullptr;
    }
    return ctx;
}

}  // namespace

format_ptr open_media(const std::string& path, std::string& error, AVMediaType only, bool deep) {
    return open_keeping(path, error, deep, [only](unsigned, const AVStream* st) {
        return only == AVMEDIA_TYPE_UNKNOWN || st->codecpar->codec_type == only;
    });
}

format_ptr open_media_streams(const std::string& path, std::string& error,
                              const std::vector<int>& streams, bool deep) {
    return open_keeping(path, error, deep, [&streams](unsigned i, const AVStream*) {
        return std::find(streams.begin(), streams.end(), static_cast<int>(i)) != streams.end();
    });
}

bool usable_audio(const AVCodecParameters* par) {
    return par->sample_rate > 0 && par->ch_layout.nb_channels > 0 &&
           avcodec_find_decoder(par->codec_id);
}

void probe_audio_deeper(AVFormatContext* ctx, const std::string& path,
                        const std::vector<int>& streams) {
    std::string error;
    format_ptr deep = open_media_streams(path, error, streams, true);
    if (!deep || deep->nb_streams != ctx->nb_streams) return;
    for (int s : streams) {
        AVCodecParameters* par = ctx->streams[s]->codecpar;
        const AVCodecParameters* found = deep->streams[s]->codecpar;
        if (!usable_audio(par) && found->codec_id == par->codec_id && usable_audio(found))
            avcodec_parameters_copy(par, found);
    }
}

int64_t picture_bytes(const AVCodecParameters* par) {
    const int64_t bytes = par->format >= 0 ? av_image_get_buffer_size(
                                                 static_cast<AVPixelFormat>(par->format),
                                                 par->width, par->height, 1)
                                           : -1;
    return bytes > 0 ? bytes : int64_t{par->width} * par->height * 3 / 2;
}

unsigned frame_threads_at_most(const AVCodecParameters* par) {
    // Each frame thread holds a picture in the making and its tables (on 1080p H.264 some 7 MB
    // of the peak a thread) and adds a frame of latency after a seek. Up to 8 always, beyond
    // that as far as 34 MB of pictures go: an hour of 1080p H.264 searched on 14 cores took
    // 3.21 s with 10, 3.02 s with 11, 2.95 s with 12 (medians of six alternations) and peaked
    // at 157, 165 and 172 MB; 11 keeps the peak under 170 MB.
    const int64_t bytes = picture_bytes(par);
    if (bytes <= 0) return MIN_FRAME_THREADS;
    return static_cast<unsigned>(
        std::clamp<int64_t>(FRAME_THREAD_PICTURES / bytes, MIN_FRAME_THREADS, MAX_FRAME_THREADS));
}

codec_ptr open_decoder(const AVStream* st, std::string& error, AVRational time_base,
                       int threads, shared_frame_pool* pool) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        error = std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id);
        return nullptr;
    }
    codec_ptr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        error = "cannot set up the decoder";
        return nullptr;
    }
    ctx->pkt_timebase = time_base.num > 0 ? time_base : st->time_base;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Two frame threads more than the cores: an hour of 1080p H.264 searched on 2 cores
        // took 13.2 s with 2, 11.3 s with 4; on 4 cores 7.5 s with 4, 6.8 s with 6.
        const unsigned cores = usable_cores();
        const bool frames = (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) && cores > 1;
        ctx->thread_count =
            threads > 0 ? threads
                        : static_cast<int>(frames ? std::min(cores + 2, frame_threads_at_most(
                                                                             st->codecpar))
                                                  : std::min(cores, 8u));
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (pool) pool->serve(ctx.get());
    }
    int err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0) {
        error = std::string("cannot open the ") + codec->name + " decoder: " + av_error_text(err);
        return nullptr;
    }
    return ctx;
}

bool seeks_by_byte(const AVFormatContext* ctx) {
    const char* name = ctx->iformat->name;
    return (ctx->iformat->flags & AVFMT_TS_DISCONT) &&
           !(ctx->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
           (std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0);
}

int ts_packet_size(const AVFormatContext* ctx) {
    if (std::strcmp(ctx->iformat->name, "mpegts") != 0) return 0;
    int64_t size = 0;
    if (av_opt_get_int(ctx->priv_data, "ts_packetsize", 0, &size) < 0 || size < 188) return 188;
    return static_cast<int>(size);
}

int64_t byte_seek_target(const AVFormatContext* ctx, int64_t pos) {
    const int size = ts_packet_size(ctx);
    return pos >= 0 && size > 188 ? pos + size - 188 : pos;
}
