#include "libav_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "picture_order.h"

namespace {

// Audio packets further than this from the times of their stretch of pictures belong to none.
constexpr int64_t AUDIO_REACH_SECONDS = 2;
// How far around the expected place a packet read after a seek is looked for.
constexpr int64_t MATCH_WINDOW = 64;

int64_t to_samples(int64_t ts, AVRational tb, int32_t rate) {
    return av_rescale_q_rnd(ts, tb, AVRational{1, rate},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The programme's audio streams in its own order (a TS programme map's), else all of the file's.
std::vector<int> audio_streams(const AVFormatContext* ctx, int video) {
    std::vector<int> out;
    for (unsigned p = 0; p < ctx->nb_programs && out.empty(); ++p) {
        const AVProgram* prog = ctx->programs[p];
        const unsigned* ids = prog->stream_index;
        if (std::find(ids, ids + prog->nb_stream_indexes, static_cast<unsigned>(video)) ==
            ids + prog->nb_stream_indexes)
            continue;
        for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
            if (ctx->streams[ids[k]]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                out.push_back(static_cast<int>(ids[k]));
    }
    if (out.empty())
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                out.push_back(static_cast<int>(i));
    return out;
}

std::string describe(const AVFormatContext* ctx, int stream) {
    const AVStream* st = ctx->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    std::string text = avcodec_get_name(par->codec_id);
    if (par->sample_rate > 0) text += ", " + std::to_string(par->sample_rate) + " Hz";
    if (par->ch_layout.nb_channels > 0) {
        char layout[64] = {};
        av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
        text += std::string(", ") + layout;
    }
    if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
        text += std::string(", ") + lang->value;
    if (std::strcmp(ctx->iformat->name, "mpegts") == 0) {
        char pid[16];
        snprintf(pid, sizeof pid, "0x%X", st->id);
        text += std::string(", PID ") + pid;
    } else {
        text += ", stream " + std::to_string(stream);
    }
    return text;
}

void probe_deeper(AVFormatContext* ctx, const std::string& path, media_index& index) {
    std::vector<int> streams;
    for (const audio_track_info& t : index.audio_tracks) streams.push_back(t.stream);
    probe_audio_deeper(ctx, path, streams);
    index.deep_probe = true;
}

bool choose_streams(AVFormatContext* ctx, const std::string& path, media_index& index,
                    int32_t audio_choice, std::string& error) {
    int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && (ctx->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) video = -1;
    if (video < 0 || !avcodec_find_decoder(ctx->streams[video]->codecpar->codec_id)) {
        error = video < 0 ? "no video stream" : "no decoder for the video stream";
        return false;
    }
    const AVStream* vst = ctx->streams[video];
    index.video_stream = video;
    index.video_time_base = vst->time_base;
    index.width = vst->codecpar->width;
    index.height = vst->codecpar->height;
    if (index.width <= 0 || index.height <= 0) {
        error = "the video stream has no picture size";
        return false;
    }
    index.aspect = av_guess_sample_aspect_ratio(ctx, const_cast<AVStream*>(vst), nullptr);
    AVRational fps = av_guess_frame_rate(ctx, const_cast<AVStream*>(vst), nullptr);
    if (fps.num <= 0 || fps.den <= 0) fps = AVRational{30000, 1001};
    av_reduce(&index.video_rate, &index.video_scale, fps.num, fps.den, INT32_MAX);

    const std::vector<int> streams = audio_streams(ctx, video);
    auto list_tracks = [&] {
        index.audio_tracks.clear();
        for (int s : streams)
            index.audio_tracks.push_back({s, describe(ctx, s), usable_audio(ctx->streams[s]->codecpar)});
    };
    list_tracks();
    if (audio_choice >= static_cast<int32_t>(streams.size())) {
        error = "no audio track " + std::to_string(audio_choice) + " (the file has " +
                std::to_string(streams.size()) + ")";
        return false;
    }
    if (std::any_of(index.audio_tracks.begin(), index.audio_tracks.end(),
                    [](const audio_track_info& t) { return !t.usable; })) {
        probe_deeper(ctx, path, index);
        list_tracks();
    }
    index.audio_track = streams.empty() ? -1 : std::max(audio_choice, 0);
    int audio = -1;
    if (index.audio_track >= 0 && index.audio_tracks[index.audio_track].usable)
        audio = index.audio_tracks[index.audio_track].stream;
    index.audio_stream = audio;
    if (audio >= 0) {
        const AVCodecParameters* par = ctx->streams[audio]->codecpar;
        index.audio_time_base = ctx->streams[audio]->time_base;
        index.audio_rate = par->sample_rate;
        // Up to 7.1 as the stream has it; more channels are mixed down to stereo.
        index.audio_channels = par->ch_layout.nb_channels <= 8 ? par->ch_layout.nb_channels : 2;
    }
    discard_other_streams(ctx, video, audio);
    return true;
}

// What keeping a track's packets costs (their bytes and bookkeeping) as its bit rate and the
// file's duration foretell it (0 where either is unknown), to spare a pass keeping them the
// bytes it would drop again.
int64_t likely_audio_bytes(const AVFormatContext* ctx, int stream) {
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    if (par->bit_rate <= 0 || ctx->duration <= 0) return 0;
    const int64_t bytes = av_rescale(par->bit_rate / 8, ctx->duration, AV_TIME_BASE);
    const int64_t samples = av_rescale(std::max(par->sample_rate, 0), ctx->duration, AV_TIME_BASE);
    const int64_t packets = samples / (par->frame_size > 0 ? par->frame_size : 1024);
    return bytes + packets * KEPT_PACKET_BYTES;
}

// What of a track the pass keeps in memory: all of it where it likely fits the budget (what does
// not, after all, going to the spill where there is one); else none with a spill, all of it
// going there; else its first part within the part's budget, up to the byte where that part
// likely ends (an eighth short of it, for a bit rate that varies); none with neither.
struct keeping_plan {
    int64_t budget = 0, below = 0;
    audio_spill* spill = nullptr;
};
keeping_plan plan_keeping(AVFormatContext* ctx, int stream, const kept_audio* kept) {
    if (!kept || stream < 0 || kept->budget <= 0) return {};
    const int64_t likely = likely_audio_bytes(ctx, stream);
    if (likely <= kept->budget) return {kept->budget, INT64_MAX, kept->spill.get()};
    if (kept->spill) return {0, 0, kept->spill.get()};
    const int64_t part = std::min(kept->part_budget, kept->budget);
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    if (part <= 0 || size <= 0) return {};
    return {part, av_rescale(size, part - part / 8, likely)};
}

// The pass's audio packets held, up to the first one not held. Those of a spill that failed are
// not: where one among the first part went there, none are.
void take_kept(std::vector<scanned_packet>& packets, const audio_keeping& keeping,
               kept_audio& kept) {
    const bool spill_lost = keeping.spill && keeping.spill->failed();
    if (spill_lost && keeping.spilled_in_part) return;
    auto held_now = [&](const kept_bytes& k) {
        return k.held && !(spill_lost && k.spilled_at >= 0);
    };
    size_t held = 0, audio = 0;
    for (const scanned_packet& p : packets) {
        if (p.video) continue;
        if (held == audio && held_now(p.kept)) ++held;
        ++audio;
    }
    kept.packets.reserve(held);
    kept.whole = held == audio;
    for (scanned_packet& p : packets) {
        if (p.video) continue;
        if (kept.packets.size() == held) {
            kept.next = {p.pos, p.pts, p.size};
            break;
        }
        kept.packets.push_back(
            {std::move(p.kept.data), p.pts, p.kept.spilled_at, p.kept.flags, p.size});
    }
    if (!spill_lost && std::any_of(kept.packets.begin(), kept.packets.end(),
                                   [](const kept_audio::packet& k) { return k.spilled_at >= 0; }))
        return;
    kept.spill.reset();  // none of the packets there: nothing to read back
}

struct audio_read {
    int64_t pts, samples, byte_pos, sequence;  // sequence: place in the pass's packets
    int8_t channels;
};

// The stretch of pictures an audio packet belongs to: of those whose times reach its time, the
// one read nearest to it.
int32_t stretch_of(const media_index& index, const picture_order& order,
                   const std::vector<int64_t>& first_sequence,
                   const std::vector<int64_t>& last_sequence, int32_t wrap_bits,
                   const audio_read& a) {
    const int32_t count = static_cast<int32_t>(order.segments.size());
    auto after = std::upper_bound(first_sequence.begin(), first_sequence.end(), a.sequence);
    const int32_t at = std::max<int32_t>(0, static_cast<int32_t>(after - first_sequence.begin()) - 1);
    const int64_t reach = av_rescale_q(AUDIO_REACH_SECONDS, AVRational{1, 1}, index.video_time_base);
    int32_t best = -1;
    int64_t best_distance = INT64_MAX;
    for (int32_t s = std::max(0, at - 2); s <= std::min(count - 1, at + 2); ++s) {
        const clock_segment& seg = order.segments[s];
        const int64_t t = av_rescale_q(a.pts, index.audio_time_base, index.video_time_base);
        const int64_t from_first = clock_difference(t, seg.first_time, wrap_bits);
        const int64_t to_last = clock_difference(t, seg.last_time, wrap_bits);
        if (from_first < -reach || to_last > reach) continue;
        const int64_t distance = a.sequence < first_sequence[s] ? first_sequence[s] - a.sequence
                                 : a.sequence > last_sequence[s] ? a.sequence - last_sequence[s]
                                                                 : 0;
        if (distance < best_distance) best_distance = distance, best = s;
    }
    return best;
}

// Sample positions of the audio packets. Each lies where its stretch of pictures puts its
// time, and follows the packet before it without a gap unless it lies further away than the
// timestamps' own step (a gap or an overlap in the recording, such as two programmes' sound
// at a splice), so coarse container timestamps do not shift single samples and a splice
// does not shift the sound after it.
void build_audio(const std::vector<audio_read>& packets, const picture_order& order,
                 const std::vector<int64_t>& first_sequence,
                 const std::vector<int64_t>& last_sequence, int32_t wrap_bits,
                 media_index& index, std::vector<int32_t>* read_of) {
    const int32_t rate = index.audio_rate;
    const AVRational tb = index.audio_time_base;
    const int64_t tolerance =
        std::max<int64_t>(2, (int64_t{rate} * tb.num + tb.den - 1) / std::max(tb.den, 1) + 1);
    const int64_t wrap_audio =
        wrap_bits < 64 ? av_rescale_q(int64_t{1} << wrap_bits, index.video_time_base,
                                      index.audio_time_base)
                       : 0;
    int64_t expected = INT64_MIN;
    int32_t previous = -1;
    index.audio.clear();
    index.audio_reach.clear();
    index.audio.reserve(packets.size());
    index.audio_reach.reserve(packets.size());
    if (read_of) read_of->clear();
    for (size_t i = 0; i < packets.size(); ++i) {
        const audio_read& p = packets[i];
        const int32_t s = stretch_of(index, order, first_sequence, last_sequence, wrap_bits, p);
        if (s < 0) continue;
        if (read_of) read_of->push_back(static_cast<int32_t>(i));
        const clock_segment& seg = order.segments[s];
        // The packet's time on the stretch's clock, across wraps.
        int64_t t = p.pts;
        if (wrap_audio > 0) {
            const int64_t near = av_rescale_q(seg.first_time, index.video_time_base,
                                              index.audio_time_base);
            t += wrap_audio * ((near - t + (near > t ? wrap_audio / 2 : -wrap_audio / 2)) / wrap_audio);
        }
        int64_t position = to_samples(t, index.audio_time_base, rate) -
                           to_samples(seg.first_time, index.video_time_base, rate) +
                           index.audio_start(seg.first_frame);
        if (s == previous && expected != INT64_MIN && std::llabs(position - expected) <= tolerance)
            position = expected;
        previous = s;
        index.audio.push_back({p.pts, position, p.byte_pos, s, p.channels});
        index.audio_reach.push_back(
            index.audio_reach.empty() ? position : std::max(index.audio_reach.back(), position));
        expected = p.samples > 0 ? position + p.samples : INT64_MIN;
    }
    index.stretch_end.assign(order.segments.size(), INT64_MAX);
    for (size_t k = 1; k < index.audio.size(); ++k) {
        const indexed_audio_packet &a = index.audio[k - 1], &b = index.audio[k];
        if (a.stretch != b.stretch)
            index.stretch_end[a.stretch] = std::min(index.stretch_end[a.stretch], b.position);
    }
}

// Within a stretch, where a frame's time lies more than half a frame away from where the frame
// count puts it (relative to the offset in force), the offset moves to it: the audio follows
// the pictures across pictures lost from the recording instead of drifting from them. Each
// stretch starts with its audio where its first frame is.
void build_shifts(const picture_order& order, media_index& index) {
    index.shifts.assign(1, audio_shift{0, 0});
    const AVRational tb = index.video_time_base;
    const AVRational frame = AVRational{index.video_scale, index.video_rate};
    const int64_t half_frame =
        av_rescale_q(1, AVRational{index.video_scale, 2 * index.video_rate}, tb);
    const size_t count = order.segments.size();
    for (size_t s = 0; s < count; ++s) {
        const clock_segment& seg = order.segments[s];
        const int32_t end = s + 1 < count ? order.segments[s + 1].first_frame
                                          : static_cast<int32_t>(order.frames.size());
        int64_t current = 0;
        if (seg.first_frame > 0 && index.shifts.back().shift != 0)
            index.shifts.push_back({seg.first_frame, 0});
        for (int32_t i = seg.first_frame; i < end; ++i) {
            const int64_t nominal = av_rescale_q(i - seg.first_frame, frame, tb);
            const int64_t offset = order.frames[i].time - seg.first_time - nominal;
            if (std::llabs(offset - current) <= half_frame) continue;
            current = offset;
            index.shifts.push_back({i, to_samples(offset, tb, index.audio_rate)});
        }
    }
}

}  // namespace

bool media_index::is_key(int32_t frame) const {
    const indexed_frame& f = frames[frame];
    return pictures[f.top].key && f.top == f.bottom;
}

int32_t media_index::keyframe_before(int32_t frame) const {
    auto it = std::upper_bound(keyframes.begin(), keyframes.end(), frame);
    return it == keyframes.begin() ? 0 : *(it - 1);
}

int32_t media_index::gop_length(int32_t keyframe) const {
    auto it = std::upper_bound(keyframes.begin(), keyframes.end(), keyframe);
    if (it != keyframes.end()) return *it - keyframe;
    if (it - keyframes.begin() >= 2) return keyframe - *(it - 2);
    return static_cast<int32_t>(frames.size());
}

int64_t media_index::audio_span(int64_t frame) const {
    return (frame + 1) * audio_rate * video_scale / video_rate -
           frame * audio_rate * video_scale / video_rate;
}

int64_t media_index::audio_start(int64_t frame) const {
    int64_t shift = 0;
    auto it = std::upper_bound(shifts.begin(), shifts.end(), frame,
                               [](int64_t f, const audio_shift& s) { return f < s.frame; });
    if (it != shifts.begin()) shift = (it - 1)->shift;
    return frame * audio_rate * video_scale / video_rate + shift;
}

size_t media_index::audio_packet_before(int64_t position) const {
    auto it = std::upper_bound(audio_reach.begin(), audio_reach.end(), position);
    if (it == audio_reach.begin()) return 0;
    size_t k = static_cast<size_t>(it - audio_reach.begin() - 1);
    // The reach is that of an earlier packet where positions went back: the last packet at or
    // before position.
    while (k > 0 && audio[k].position > position) --k;
    return k;
}

int64_t media_index::audio_limit(size_t k, int64_t samples) const {
    const indexed_audio_packet& p = audio[k];
    int64_t limit = stretch_end[p.stretch];
    // A splice's overlap is the encoder's delay and padding: tens of milliseconds.
    const int64_t overlap = audio_rate / 10;
    for (size_t j = k + 1; j < audio.size() && j <= k + 8 && audio[j].stretch == p.stretch; ++j)
        if (audio[j].position > p.position - overlap && audio[j].position < p.position + samples &&
            audio[j].position + overlap > p.position + samples)
            limit = std::min(limit, std::max(audio[j].position, p.position));
    return limit;
}

int32_t media_index::channels_of(int64_t frame) const {
    const int64_t from = audio_start(frame), to = from + audio_span(frame);
    int32_t most = 0;
    for (size_t k = audio_packet_before(from); k < audio.size() && audio[k].position < to; ++k)
        most = std::max<int32_t>(most, audio[k].channels > 0 ? audio[k].channels : audio_channels);
    return most > 0 ? std::min(most, 8) : audio_channels;
}

int32_t media_index::most_channels(const std::vector<int32_t>& kept) const {
    int32_t most = 0;
    for (int32_t frame : kept) most = std::max(most, channels_of(frame));
    return most > 0 ? most : audio_channels;
}

int64_t media_index::match_picture(int64_t cursor, int64_t pts, int64_t dts, int64_t pos) const {
    const int64_t n = static_cast<int64_t>(pictures.size());
    auto same = [&](int64_t k) {
        const indexed_picture& p = pictures[k];
        return p.pts == pts && p.dts == dts && (pos < 0 || p.byte_pos < 0 || p.byte_pos == pos);
    };
    for (int64_t k = std::max<int64_t>(0, cursor); k < std::min(n, cursor + MATCH_WINDOW); ++k)
        if (same(k)) return k;
    if (pos >= 0) {
        auto it = std::lower_bound(pictures.begin(), pictures.end(), pos,
                                   [](const indexed_picture& p, int64_t v) { return p.byte_pos < v; });
        for (; it != pictures.end() && it->byte_pos == pos; ++it)
            if (same(it - pictures.begin())) return it - pictures.begin();
    }
    for (int64_t k = 0; k < n; ++k)
        if (same(k)) return k;
    return -1;
}

int64_t media_index::match_audio(int64_t cursor, int64_t pts) const {
    const int64_t n = static_cast<int64_t>(audio.size());
    for (int64_t k = std::max<int64_t>(0, cursor); k < std::min(n, cursor + MATCH_WINDOW); ++k)
        if (audio[k].pts == pts) return k;
    for (int64_t k = std::max<int64_t>(0, cursor - MATCH_WINDOW); k < std::min(n, cursor); ++k)
        if (audio[k].pts == pts) return k;
    return -1;
}

bool build_media_index(AVFormatContext* ctx, const std::string& path, media_index& index,
                       std::string& error, const scan_progress& progress, int32_t ranges,
                       int32_t audio_choice, kept_audio* kept) {
    if (!choose_streams(ctx, path, index, audio_choice, error)) return false;
    if (kept) {
        kept->packets.clear();
        kept->of_index.clear();
    }
    std::vector<picture_stamp> coded;        // the pictures to order: all but second fields
    std::vector<int32_t> coded_picture;      // each one's index picture
    std::vector<int64_t> picture_sequence;
    std::vector<audio_read> audio;
    int8_t progressive_sequence = -1;
    int32_t gop = -1;
    {
        const keeping_plan plan = plan_keeping(ctx, index.audio_stream, kept);
        audio_keeping keeping(plan.budget, plan.below);
        keeping.spill = plan.spill;
        scan_streams streams{index.video_stream, index.audio_stream, index.audio_time_base,
                             index.audio_rate,
                             keeping.below > 0 || keeping.spill ? &keeping : nullptr};
        std::vector<scanned_packet> packets;
        if (!scan_packets(ctx, path, streams, packets, error, progress, ranges,
                          index.scan_ranges))
            return false;
        if (streams.keep && keeping.on) take_kept(packets, keeping, *kept);
        index.pictures.clear();
        // Sized once: an hour's tables grown by doubling would hold a third more than they use
        // for the rest of the run.
        const size_t video_packets = static_cast<size_t>(std::count_if(
            packets.begin(), packets.end(), [](const scanned_packet& p) { return p.video; }));
        index.pictures.reserve(video_packets);
        coded.reserve(video_packets);
        coded_picture.reserve(video_packets);
        picture_sequence.reserve(video_packets);
        audio.reserve(packets.size() - video_packets);
        for (size_t k = 0; k < packets.size(); ++k) {
            const scanned_packet& p = packets[k];
            if (p.video) {
                index.pictures.push_back(
                    {p.pts, p.dts, p.pos, p.size, -1, p.key, p.second_field});
                if (index.pictures.back().second_field) continue;
                coded_picture.push_back(static_cast<int32_t>(index.pictures.size() - 1));
                picture_stamp c;
                c.pts = p.pts == AV_NOPTS_VALUE ? NO_TIME : p.pts;
                c.dts = p.dts == AV_NOPTS_VALUE ? NO_TIME : p.dts;
                c.key = p.key;
                if (p.shown.fields > 0) {
                    c.fields = p.shown.fields;
                    c.top_first = p.shown.top_first;
                }
                if (progressive_sequence < 0) progressive_sequence = p.shown.progressive_sequence;
                gop += p.shown.gop_start;
                if (gop >= 0 && p.shown.temporal_reference >= 0) {
                    c.gop = gop;
                    c.temporal_reference = p.shown.temporal_reference;
                }
                coded.push_back(c);
                picture_sequence.push_back(static_cast<int64_t>(k));
            } else {
                audio.push_back({p.pts, p.samples, p.pos, static_cast<int64_t>(k), p.channels});
            }
        }
    }
    // Repeated fields of a progressive sequence repeat whole frames (a rate of the coding, not
    // of the display): such pictures stay one frame each.
    index.pulldown = progressive_sequence == 0 &&
                     std::any_of(coded.begin(), coded.end(),
                                 [](const picture_stamp& c) { return c.fields == 3; });
    if (!index.pulldown)
        for (picture_stamp& c : coded) c.fields = 2;
    order_params params;
    params.frame_ticks = std::max<int64_t>(
        1, av_rescale_q(1, AVRational{index.video_scale, index.video_rate}, index.video_time_base));
    const int wrap = ctx->streams[index.video_stream]->pts_wrap_bits;
    params.wrap_bits = wrap > 0 && wrap < 64 ? wrap : 64;
    params.pulldown = index.pulldown;
    picture_order order = order_pictures(coded, params);
    if (order.frames.empty()) {
        error = "the video stream has no keyframe";
        return false;
    }
    index.segments = static_cast<int32_t>(order.segments.size());
    index.corrected = order.corrected;
    index.shown.assign(static_cast<size_t>(*std::max_element(order.rank.begin(), order.rank.end()) + 1), -1);
    for (size_t i = 0; i < order.rank.size(); ++i) {
        const int32_t k = coded_picture[i];
        index.pictures[static_cast<size_t>(k)].rank = order.rank[i];
        if (order.rank[i] >= 0) index.shown[order.rank[i]] = k;
    }
    index.frames.clear();
    index.frames.reserve(order.frames.size());
    index.keyframes.clear();
    for (const shown_frame& f : order.frames) {
        index.frames.push_back({coded_picture[static_cast<size_t>(f.top)],
                                coded_picture[static_cast<size_t>(f.bottom)]});
        if (index.is_key(static_cast<int32_t>(index.frames.size() - 1)))
            index.keyframes.push_back(static_cast<int32_t>(index.frames.size() - 1));
    }
    if (index.audio_stream >= 0) {
        build_shifts(order, index);
        // Which packets of the pass each stretch of pictures spans.
        std::vector<int64_t> first_sequence, last_sequence;
        for (size_t s = 0; s < order.segments.size(); ++s) {
            const int32_t from = order.segments[s].first_picture;
            const int32_t to = s + 1 < order.segments.size()
                                   ? order.segments[s + 1].first_picture
                                   : static_cast<int32_t>(coded.size());
            first_sequence.push_back(picture_sequence[from]);
            last_sequence.push_back(picture_sequence[to - 1]);
        }
        build_audio(audio, order, first_sequence, last_sequence, params.wrap_bits, index,
                    kept && !kept->empty() ? &kept->of_index : nullptr);
        if (index.audio.empty()) {
            index.audio_stream = -1;
            index.audio_channels = 0;
            index.audio_rate = 0;
        }
    }
    return true;
}
