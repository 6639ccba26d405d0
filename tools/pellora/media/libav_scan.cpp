#include "libav_scan.h"

#include "audio_spill.h"
#include "libav_index_input.h"
#include "usable_cores.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>

namespace {

// A range's reader opens the file again and probes its start (some 10 ms); below this size a
// range saves less than that.
constexpr int64_t MIN_RANGE_BYTES = 16 << 20;
// 236 MB of TS read by 1 reader in 0.26 s, 4 0.11 s, 8 0.07 s, 12 0.055 s; past 8 readers the
// memory their threads leave in the allocator's arenas grows (at 12 some 60 MB on 1080p).
constexpr int32_t MAX_RANGES = 8;
// Opening a reader probes the file's start and decodes a few pictures (some 10 MB at 1080p,
// freed again); only this many readers probe at a time.
constexpr std::ptrdiff_t PROBES_AT_ONCE = 3;
// A range's reader goes on past its end through this many video keyframes, so that the next
// reader's first keyframe and the packets after it can be matched against its own.
constexpr int32_t OVERLAP_KEYFRAMES = 2;
constexpr int64_t REPORT_EVERY = 8 << 20;

enum class read_end { end_of_file, broken, reached, stopped };

// Field pictures in decode order, paired: a field of the other parity after an unpaired one is
// its second.
class field_pairing {
public:
    // A read that starts inside the file may start on a second field: its pairs are counted
    // from its first keyframe, a first field.
    explicit field_pairing(bool from_keyframe) : waiting_(from_keyframe) {}
    void keyframe() {
        if (!waiting_) return;
        waiting_ = unpaired_ = false;
        last_ = AV_PICTURE_STRUCTURE_UNKNOWN;
    }
    bool second(const AVCodecParserContext* parser) {
        if (!parser) {
            // The demuxer closes its parser before it hands out the last packet: an unpaired
            // field has its second there.
            const bool is_second = unpaired_;
            unpaired_ = false;
            return is_second;
        }
        const int structure = parser->picture_structure;
        const bool field = structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
                           structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
        const bool is_second = field && unpaired_ && structure != last_;
        unpaired_ = field && !is_second;
        last_ = structure;
        return is_second;
    }

private:
    bool waiting_;
    bool unpaired_ = false;
    int last_ = AV_PICTURE_STRUCTURE_UNKNOWN;
};

// The side data a TS demuxer gives every PES, which no audio decoder reads.
bool plain_side_data(const AVPacket& pkt) {
    for (int i = 0; i < pkt.side_data_elems; ++i)
        if (pkt.side_data[i].type != AV_PKT_DATA_MPEGTS_STREAM_ID) return false;
    return true;
}

// in_part: the packet's PES starts before the keeping's `below`.
void keep_audio(audio_keeping& keep, const AVPacket& pkt, bool in_part, spill_writer& spill,
                kept_bytes& into) {
    if (!keep.on.load(std::memory_order_relaxed)) return;
    if (!plain_side_data(pkt)) {
        keep.on = false;
        return;
    }
    if (in_part) {
        const int64_t cost = pkt.size + KEPT_PACKET_BYTES;
        if (keep.spent.fetch_add(cost, std::memory_order_relaxed) + cost <= keep.budget) {
            into.data.assign(pkt.data, pkt.data + pkt.size);
            into.flags = pkt.flags;
            into.held = true;
            return;
        }
        if (!keep.spill) {
            keep.on = false;
            return;
        }
        keep.spilled_in_part = true;
    }
    if (!keep.spill) return;
    into.spilled_at = spill.put(pkt.data, pkt.size);
    into.flags = pkt.flags;
    into.held = into.spilled_at >= 0;
}

// Reads packets of ctx from where it stands into out. With `until` >= 0 the reading ends before
// the video keyframe that is the (OVERLAP_KEYFRAMES + 1)-th at or after byte `until`. seen(pos)
// hears the position of each packet read; false stops the reading. inside: ctx was sought into
// the file.
template <typename Seen>
read_end read_packets(AVFormatContext* ctx, const scan_streams& s, int64_t until, bool inside,
                      std::vector<scanned_packet>& out, Seen&& seen) {
    const AVCodecParameters* apar = s.audio >= 0 ? ctx->streams[s.audio]->codecpar : nullptr;
    packet_ptr pkt(av_packet_alloc());
    if (!pkt) return read_end::broken;
    int32_t keys_past = 0;
    const AVCodecID video_codec =
        s.video >= 0 ? ctx->streams[s.video]->codecpar->codec_id : AV_CODEC_ID_NONE;
    const bool mpeg2 = video_codec == AV_CODEC_ID_MPEG2VIDEO;
    field_pairing fields(inside);
    // Where the last audio PES read starts: only the first packet of a PES carries it.
    int64_t audio_pes = -1;
    spill_writer spill(s.keep ? s.keep->spill : nullptr);
    for (;;) {
        int err = av_read_frame(ctx, pkt.get());
        if (err == AVERROR_EOF) return read_end::end_of_file;
        if (err < 0) {
            // A damaged tail ends the file where it breaks.
            if (err == AVERROR(EAGAIN)) continue;
            return read_end::broken;
        }
        if (!index_position(ctx, pkt->pos)) return read_end::broken;
        const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        if (pkt->stream_index == s.audio && pkt->pos >= 0) audio_pes = pkt->pos;
        const bool in_part = s.keep && audio_pes < s.keep->below;
        audio_keeping* const keep = in_part || (s.keep && s.keep->spill) ? s.keep : nullptr;
        if (pkt->stream_index == s.video) {
            if (until >= 0 && key && pkt->pos >= until && ++keys_past > OVERLAP_KEYFRAMES)
                return read_end::reached;
            const int32_t size = picture_size(ctx, *pkt);
            if (size < 0) return read_end::broken;
            out.push_back({pkt->pts, pkt->dts, pkt->pos, size, 0, true, key,
                           mpeg2 ? mpeg2_picture_fields(pkt->data, pkt->size) : picture_fields{}});
            // H.264's parser gives each field picture a packet of its own.
            if (key) fields.keyframe();
            if (video_codec == AV_CODEC_ID_H264)
                out.back().second_field = fields.second(av_stream_get_parser(ctx->streams[s.video]));
        } else if (pkt->stream_index == s.audio && pkt->pts != AV_NOPTS_VALUE) {
            // Samples from the packet itself where the codec tells them (PCM by its size, fixed
            // frame sizes): container durations may be rounded to the container's clock.
            int64_t samples =
                av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(apar), pkt->size);
            if (samples <= 0 && pkt->duration > 0)
                samples =
                    av_rescale_q(pkt->duration, s.audio_time_base, AVRational{1, s.audio_rate});
            out.push_back({pkt->pts, pkt->dts, pkt->pos, pkt->size,
                           static_cast<int32_t>(std::clamp<int64_t>(samples, 0, INT32_MAX)), false,
                           key, picture_fields{}, adts_channels(pkt->data, pkt->size)});
            if (keep) keep_audio(*keep, *pkt, in_part, spill, out.back().kept);
        } else if (pkt->stream_index == s.audio && keep) {
            keep->on = false;  // a packet the index does not hold would be missing
        }
        const int64_t pos = pkt->pos;
        av_packet_unref(pkt.get());
        if (!seen(pos)) return read_end::stopped;
    }
}

// Room for the packets of `bytes` of the file, reserved once after the first `read` of them
// from how many those held (with some over): two readers' packets of two hours of 1080i took
// 140 MB at their most when grown by doubling and copied into one, 51 MB reserved so.
constexpr int64_t RESERVE_AFTER = 32 << 20;
void reserve_like(std::vector<scanned_packet>& packets, int64_t read, int64_t bytes) {
    if (read <= 0 || bytes <= read) return;
    const double likely = static_cast<double>(packets.size()) * bytes / read * 1.05;
    try {
        packets.reserve(static_cast<size_t>(std::min(likely, 1e8)));
    } catch (const std::bad_alloc&) {
        // A start much denser than the rest: left to grow as it goes.
    }
}

bool one_pass(AVFormatContext* ctx, const scan_streams& s, std::vector<scanned_packet>& packets,
              std::string& error, const scan_progress& progress) {
    const int64_t total = ctx->pb ? avio_size(ctx->pb) : -1;
    int64_t next_report = 0;
    bool stopped = false, reserved = false;
    read_packets(ctx, s, -1, false, packets, [&](int64_t pos) {
        if (!reserved && pos >= RESERVE_AFTER) {
            reserved = true;
            reserve_like(packets, pos, total);
        }
        if (!progress || pos < next_report) return true;
        next_report = pos + REPORT_EVERY;
        stopped = !progress(pos, total);
        return !stopped;
    });
    if (stopped) error = "interrupted";
    return !stopped;
}

struct range_reader {
    int64_t start = 0, end = 0;  // end: INT64_MAX for the last range
    std::vector<scanned_packet> packets;
    read_end how = read_end::broken;
    std::atomic<int64_t> done{0};  // bytes of the range read
};

// What a second open of the file must find again for its packets to be comparable.
struct stream_layout {
    unsigned count = 0;
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
};

stream_layout layout_of(const AVFormatContext* ctx, const scan_streams& s) {
    stream_layout l;
    l.count = ctx->nb_streams;
    if (s.video >= 0 && static_cast<unsigned>(s.video) < l.count)
        l.video = ctx->streams[s.video]->codecpar->codec_id;
    if (s.audio >= 0 && static_cast<unsigned>(s.audio) < l.count)
        l.audio = ctx->streams[s.audio]->codecpar->codec_id;
    return l;
}

bool same_layout(const stream_layout& a, const stream_layout& b) {
    return a.count == b.count && a.video == b.video && a.audio == b.audio;
}

void read_range(AVFormatContext* first, const stream_layout& layout, const std::string& path,
                const scan_streams& s, range_reader& r, std::counting_semaphore<>& probes,
                const std::atomic<bool>& stop) {
    format_ptr own;
    AVFormatContext* ctx = first;
    if (r.start > 0) {
        std::string error;
        probes.acquire();
        if (!stop.load(std::memory_order_relaxed)) own = reopen_index_media(first, path, error);
        probes.release();
        if (!own || !same_layout(layout, layout_of(own.get(), s))) return;
        discard_other_streams(own.get(), s.video, s.audio);
        // The demuxer finds the next packet start itself; each stream starts at its next PES.
        if (av_seek_frame(own.get(), -1, byte_seek_target(own.get(), r.start), AVSEEK_FLAG_BYTE) <
            0)
            return;
        ctx = own.get();
    }
    const int64_t length = r.end - r.start;
    // The first reader's packets take the others' after them.
    const int64_t total = avio_size(ctx->pb);
    const int64_t room = r.start == 0 ? total : std::min(r.end, total) - r.start;
    bool reserved = false;
    r.how = read_packets(ctx, s, r.end == INT64_MAX ? -1 : r.end, r.start > 0, r.packets,
                         [&](int64_t pos) {
        if (pos >= 0) {
            r.done.store(std::clamp(pos - r.start, int64_t{0}, length), std::memory_order_relaxed);
            if (!reserved && pos - r.start >= RESERVE_AFTER) {
                reserved = true;
                reserve_like(r.packets, pos - r.start, room);
            }
        }
        return !stop.load(std::memory_order_relaxed);
    });
}

// Appends next to merged where they agree: from a video keyframe of next on, next must repeat
// every packet merged holds from that keyframe to its end (the previous reader's overlap). Two
// demuxers that give the same packets from a keyframe on are in the same state from there.
// Returns where next's packets begin in merged, or -1. tail: where the previous reader's begin.
int64_t append_agreeing(std::vector<scanned_packet>& merged, size_t tail,
                        std::vector<scanned_packet>& next) {
    using diff = std::ptrdiff_t;
    int64_t tail_end = -1;
    for (size_t k = tail; k < merged.size(); ++k) tail_end = std::max(tail_end, merged[k].pos);
    for (size_t j = 0; j < next.size(); ++j) {
        const scanned_packet& p = next[j];
        if (!p.video || !p.key) continue;
        if (p.pos > tail_end) break;
        auto at = std::find(merged.begin() + static_cast<diff>(tail), merged.end(), p);
        if (at == merged.end()) continue;
        const size_t k = static_cast<size_t>(at - merged.begin());
        if (merged.size() - k > next.size() - j ||
            !std::equal(at, merged.end(), next.begin() + static_cast<diff>(j)))
            continue;
        merged.resize(k);
        merged.insert(merged.end(), std::make_move_iterator(next.begin() + static_cast<diff>(j)),
                      std::make_move_iterator(next.end()));
        return static_cast<int64_t>(k);
    }
    return -1;
}

// The ranges' packets as one pass gives them; false where a boundary does not agree or a reader
// failed.
bool merge_ranges(std::vector<range_reader>& readers, std::vector<scanned_packet>& packets) {
    packets = std::move(readers[0].packets);
    size_t tail = 0;
    read_end how = readers[0].how;
    for (size_t i = 1; i < readers.size() && how != read_end::end_of_file; ++i) {
        if (how != read_end::reached) return false;
        const int64_t from = append_agreeing(packets, tail, readers[i].packets);
        if (from < 0) return false;
        tail = static_cast<size_t>(from);
        std::vector<scanned_packet>().swap(readers[i].packets);
        how = readers[i].how;
    }
    return how == read_end::end_of_file;
}

// One pass over a fresh context of path, unthinned, with the layout the first open showed.
bool read_fresh(const stream_layout& layout, const std::string& path, const scan_streams& s,
                std::vector<scanned_packet>& packets, std::string& error,
                const scan_progress& progress) {
    packets.clear();
    if (s.keep) {
        s.keep->spent = 0;
        s.keep->on = true;
        s.keep->spilled_in_part = false;
    }
    format_ptr fresh = open_media(path, error);
    if (!fresh || !same_layout(layout, layout_of(fresh.get(), s))) {
        if (error.empty()) error = "the file changed while it was read";
        return false;
    }
    discard_other_streams(fresh.get(), s.video, s.audio);
    return one_pass(fresh.get(), s, packets, error, progress);
}

int32_t ranges_for(const AVFormatContext* ctx, int64_t size, int32_t asked) {
    if (std::strcmp(ctx->iformat->name, "mpegts") != 0 || !ctx->pb || size <= 0 ||
        !(ctx->pb->seekable & AVIO_SEEKABLE_NORMAL))
        return 1;
    if (asked > 0)
        return static_cast<int32_t>(std::min<int64_t>(asked, size / ts_packet_size(ctx) / 2));
    const int64_t cores = usable_cores();
    return static_cast<int32_t>(std::clamp<int64_t>(
        std::min<int64_t>({cores, MAX_RANGES, size / MIN_RANGE_BYTES}), 1, MAX_RANGES));
}

}  // namespace

picture_fields mpeg2_picture_fields(const uint8_t* data, int size) {
    picture_fields f;
    if (!data) return f;
    for (int i = 0; i + 9 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (code >= 0x01 && code <= 0xAF) break;  // the first slice: the headers are over
        if (code == 0xB8) f.gop_start = true;
        if (code == 0x00)
            f.temporal_reference = static_cast<int16_t>((data[i + 4] << 2) | (data[i + 5] >> 6));
        if (code != 0xB5) continue;
        const int id = data[i + 4] >> 4;
        if (id == 1) {
            f.progressive_sequence = (data[i + 5] >> 3) & 1;
        } else if (id == 8) {
            const bool frame_picture = (data[i + 6] & 3) == 3;
            f.top_first = (data[i + 7] >> 7) & 1;
            f.fields = frame_picture && ((data[i + 7] >> 1) & 1) ? 3 : 2;
            if (!frame_picture) f.top_first = (data[i + 6] & 3) == 1;
        }
    }
    return f;
}

int8_t adts_channels(const uint8_t* data, int size) {
    if (!data || size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
    const int configuration = ((data[2] & 1) << 2) | (data[3] >> 6);
    return static_cast<int8_t>(configuration == 7 ? 8 : configuration);
}

void discard_other_streams(AVFormatContext* ctx, int video, int audio) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        ctx->streams[i]->discard = (static_cast<int>(i) == video || static_cast<int>(i) == audio)
                                       ? AVDISCARD_DEFAULT
                                       : AVDISCARD_ALL;
}

namespace {

bool scan_all(AVFormatContext* ctx, const std::string& path, const scan_streams& streams,
              std::vector<scanned_packet>& packets, std::string& error,
              const scan_progress& progress, int32_t ranges, int32_t& ranges_used);

}  // namespace

bool scan_packets(AVFormatContext* ctx, const std::string& path, const scan_streams& streams,
                  std::vector<scanned_packet>& packets, std::string& error,
                  const scan_progress& progress, int32_t ranges, int32_t& ranges_used) {
    const bool ok = scan_all(ctx, path, streams, packets, error, progress, ranges, ranges_used);
    if (streams.keep && !streams.keep->on) {
        for (scanned_packet& p : packets) std::vector<uint8_t>().swap(p.kept.data);
        // Their many small blocks would stay with the allocator, under the rest of the run.
        malloc_trim(0);
    }
    return ok;
}

namespace {

bool scan_all(AVFormatContext* ctx, const std::string& path, const scan_streams& streams,
              std::vector<scanned_packet>& packets, std::string& error,
              const scan_progress& progress, int32_t ranges, int32_t& ranges_used) {
    packets.clear();
    ranges_used = 1;
    const int64_t total = ctx->pb ? avio_size(ctx->pb) : -1;
    const int32_t n = ranges_for(ctx, total, ranges);
    if (n <= 1) {
        if (!one_pass(ctx, streams, packets, error, progress)) return false;
        if (!index_input_lost(ctx)) return true;
        return read_fresh(layout_of(ctx, streams), path, streams, packets, error, progress);
    }

    const stream_layout layout = layout_of(ctx, streams);
    std::vector<range_reader> readers(static_cast<size_t>(n));
    const int64_t packet = ts_packet_size(ctx);
    for (int32_t i = 0; i < n; ++i) {
        readers[i].start = total * i / n / packet * packet;
        if (i > 0) readers[i - 1].end = readers[i].start;
    }
    readers.back().end = INT64_MAX;
    std::atomic<bool> stop{false};
    std::counting_semaphore<> probes(PROBES_AT_ONCE);
    std::mutex mutex;
    std::condition_variable finished;
    int32_t running = n;
    std::vector<std::thread> threads;
    for (range_reader& r : readers)
        threads.emplace_back([&, reader = &r] {
            read_range(ctx, layout, path, streams, *reader, probes, stop);
            std::lock_guard lock(mutex);
            --running;
            finished.notify_all();
        });
    bool interrupted = false;
    {
        std::unique_lock lock(mutex);
        do {
            if (!progress) continue;
            int64_t done = 0;
            for (const range_reader& r : readers) done += r.done.load(std::memory_order_relaxed);
            lock.unlock();
            interrupted = !progress(done, total);
            lock.lock();
            if (interrupted) stop = true;
        } while (!interrupted && !finished.wait_for(lock, std::chrono::milliseconds(50),
                                                    [&] { return running == 0; }));
    }
    for (std::thread& t : threads) t.join();
    if (interrupted) {
        error = "interrupted";
        return false;
    }
    if (merge_ranges(readers, packets)) {
        ranges_used = n;
        return true;
    }
    // A boundary the readers do not agree on (or a damaged file): one pass over a fresh context
    // reads it as it always would.
    return read_fresh(layout, path, streams, packets, error, progress);
}

}  // namespace
