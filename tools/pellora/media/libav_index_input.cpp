#include "libav_index_input.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "ts_file.h"

namespace {

// The demuxer hands a PES of unbounded length over in chunks of this much; a thinned PES must
// stay below it whole, or the chunks would end elsewhere.
constexpr int64_t DEMUXER_CHUNK = 200 * 1024;
// Packets in line after damage before a PES may be thinned: the demuxer has found its step
// again by then.
constexpr int32_t SYNCED_BEFORE = 64;
// Positions handed over are kept this far behind the last one for the demuxer's packets to be
// placed in the file: far more than a PES it still holds (a picture's few hundred kilobytes).
constexpr int64_t PLACES_KEPT = int64_t{16} << 20;

// H.264: bytes handed over after a packet with a start code before a packet may be left out.
// libav's parser reads a picture's first slice header (its reference marking too) and the
// bytes after each NAL header; a kilobyte holds any slice header.
constexpr int32_t NAL_GUARD = 1024;

bool is_slice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }
bool is_h264_slice(uint8_t header) { return (header & 0x1F) == 1 || (header & 0x1F) == 5; }
bool is_frame_start(uint8_t code) { return code == 0x00 || code == 0xB3 || code == 0xB8; }

// No part of a start code at the end of these bytes: nothing read after them can form a start
// code with them. A prefix 00 00 01 reaching past them begins with a 00 at their very end, and
// one that ends with them has its code byte after them.
bool safe_tail(const uint8_t* end, int length) {
    if (length < 3) return false;
    return end[-1] != 0 && !(end[-3] == 0 && end[-2] == 0 && end[-1] == 1);
}

// The first i >= from with d[i], d[i + 1], d[i + 2] = 00 00 01 and i + 3 < length (a start
// code whose code byte is among the bytes), or -1.
// Bit k set where a prefix starts at d[k], for k < 32 (reads d[0] to d[33]).
__attribute__((target("avx2"))) inline uint32_t prefix_bits_avx2(const uint8_t* d) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2));
    const __m256i m = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
        _mm256_cmpeq_epi8(c, one));
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) int find_prefix_avx2(const uint8_t* d, int from, int length) {
    int i = from;
    for (; i + 3 + 32 <= length; i += 32)
        if (const uint32_t bits = prefix_bits_avx2(d + i)) return i + __builtin_ctz(bits);
    if (i + 3 >= length) return -1;
    if (length < 3 + 32) {
        for (; i + 3 < length; ++i)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
        return -1;
    }
    // The rest in one window ending with the last place a prefix may start, its places before
    // i (looked at already) masked off.
    const int last = length - 3 - 32;
    const uint32_t bits = prefix_bits_avx2(d + last) & (~uint32_t{0} << (i - last));
    return bits ? last + __builtin_ctz(bits) : -1;
}

// Bit k set where d[k] is zero, for k < 32.
__attribute__((target("avx2"))) inline uint64_t zero_bits_avx2(const uint8_t* d) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i zero = _mm256_cmpeq_epi8(a, _mm256_setzero_si256());
    return static_cast<uint32_t>(_mm256_movemask_epi8(zero));
}

// Whether two zero bytes stand together anywhere among d[0, 184) (reads no byte past them):
// where none do, no start code begins there. Slice data seldom holds them.
__attribute__((target("avx2"))) bool has_zero_pair_avx2(const uint8_t* d) {
    // The zero bytes as bits, in three words; the last window ends at 184 and overlaps the one
    // before by 8 bytes.
    const uint64_t w0 = zero_bits_avx2(d) | zero_bits_avx2(d + 32) << 32;
    const uint64_t w1 = zero_bits_avx2(d + 64) | zero_bits_avx2(d + 96) << 32;
    const uint64_t w2 = zero_bits_avx2(d + 128) | (zero_bits_avx2(d + 152) >> 8) << 32;
    return ((w0 & (w0 >> 1)) | (w1 & (w1 >> 1)) | (w2 & (w2 >> 1)) | ((w0 >> 63) & w1) |
            ((w1 >> 63) & w2)) != 0;
}

int find_prefix_plain(const uint8_t* d, int from, int length) {
    for (int i = from; i + 3 < length; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
    return -1;
}

int find_prefix(const uint8_t* d, int from, int length) {
    return find_start_prefix(d, from, length);
}

struct packet_view {
    int pid = 0;
    bool start = false;    // payload unit start
    bool clean = false;    // no error indicator, not scrambled
    int afc = 0;           // adaptation field control
    int payload = 0;       // offset of the payload, 188 when none
};

packet_view view(const uint8_t* p) {
    packet_view v;
    v.pid = ((p[1] & 0x1f) << 8) | p[2];
    v.start = (p[1] & 0x40) != 0;
    v.clean = !(p[1] & 0x80) && !(p[3] & 0xC0);
    v.afc = (p[3] >> 4) & 3;
    v.payload = static_cast<int>(TS_PACKET);
    if (v.afc == 1) v.payload = 4;
    else if (v.afc == 3 && 5 + p[4] <= TS_PACKET) v.payload = 5 + p[4];
    return v;
}

class ts_thinner final : public custom_input {
public:
    explicit ts_thinner(std::unique_ptr<ts_file> file)
        : file_(std::move(file)), stride_(file_->stride()) {
        io_ = ts_io_context(this, &ts_thinner::read_callback, &ts_thinner::seek_callback);
    }
    ~ts_thinner() override { free_ts_io_context(io_); }
    AVIOContext* io() const { return io_; }
    bool thinning() const { return video_pid_ >= 0; }
    bool lost() const { return lost_; }
    int64_t left_out() const { return left_out_; }
    int64_t stride() const { return stride_; }

    void start(int video_pid, bool h264) {
        video_pid_ = video_pid;
        h264_ = h264;
    }
    // From here on the file's bytes go over as they are, at their own positions.
    void stop() {
        video_pid_ = -1;
        handed_ = cursor_;
        parts_.assign(1, {handed_, cursor_});
        parted_ = false;
    }
    int64_t cursor() const { return cursor_; }

    // Where in the file a packet's position the demuxer gives lies: the packets left out shift
    // every later position handed over. False where it lies before the places kept.
    bool file_position(int64_t handed, int64_t& file) {
        // The demuxer gives a packet's place one stride before the end of its 188 bytes: its
        // sync byte's place is the one to look up.
        const int64_t lead = stride_ - TS_PACKET;
        if (!file_of(handed + lead, file)) return false;
        file -= lead;
        return true;
    }

    int32_t size_of(int64_t pos, int32_t size) {
        while (next_ < entries_.size() && entries_[next_].pos < pos) {
            if (!entries_[next_].claimed) lost_ = true;  // left out of a packet none read
            ++next_;
        }
        if (lost_) return -1;
        if (next_ < entries_.size() && entries_[next_].pos == pos) {
            entries_[next_].claimed = true;
            return size + entries_[next_++].dropped;
        }
        return size;
    }

private:
    struct part {  // from this position handed over on, the file's bytes from `file` on
        int64_t handed, file;
    };
    // The file's place of a byte handed over. Before the first place kept the positions are
    // the file's where they were at it (what was read before thinning or after a seek of ours).
    bool file_of(int64_t handed, int64_t& file) {
        auto after = std::upper_bound(parts_.begin(), parts_.end(), handed,
                                      [](int64_t at, const part& p) { return at < p.handed; });
        if (after == parts_.begin()) {
            if (parts_.front().handed != parts_.front().file) {
                lost_ = true;
                return false;
            }
            file = handed;
            return true;
        }
        file = (after - 1)->file + (handed - (after - 1)->handed);
        return true;
    }
    void note_part() {
        parted_ = false;
        if (parts_.back().handed == handed_) parts_.pop_back();
        parts_.push_back({handed_, cursor_});
        while (parts_.size() > 1 && parts_[1].handed < handed_ - PLACES_KEPT) parts_.pop_front();
    }

    struct entry {
        int64_t pos;      // of the PES's first packet, as the demuxer gives it
        int32_t dropped;  // payload bytes left out
        bool claimed = false;
    };
    enum class phase { untouched, headers, slices, done };

    static int read_callback(void* self, uint8_t* buf, int size) {
        return static_cast<ts_thinner*>(self)->read(buf, size);
    }
    static int64_t seek_callback(void* self, int64_t offset, int whence) {
        return static_cast<ts_thinner*>(self)->seek(offset, whence);
    }

    int read(uint8_t* buf, int size) {
        const int64_t total = file_->size();
        int out = 0;
        while (out < size) {
            if (cursor_ < segment_end_) {
                if (left_out_segment_) {  // handed over as nothing at all
                    cursor_ = segment_end_;
                    parted_ = true;
                    continue;
                }
                if (parted_) note_part();
                const int n = static_cast<int>(
                    std::min({segment_end_ - cursor_, int64_t{size - out}, ts_file::LOOK_AHEAD}));
                std::memcpy(buf + out, file_->at(cursor_, n), static_cast<size_t>(n));
                // A continuity counter moved back by the packets left out before it.
                const int64_t cc_at = segment_start_ + 3;
                if (cc_ != -1 && cc_at >= cursor_ && cc_at < cursor_ + n)
                    buf[out + (cc_at - cursor_)] = static_cast<uint8_t>(cc_);
                cursor_ += n;
                handed_ += n;
                out += n;
                continue;
            }
            if (cursor_ >= total) {
                finish_pes();
                break;
            }
            classify(total);
        }
        return out > 0 ? out : AVERROR_EOF;
    }

    // The segment from cursor_ on: a packet (kept, rewritten or left out) or bytes out of step.
    void classify(int64_t total) {
        segment_start_ = cursor_;
        left_out_segment_ = false;
        cc_ = -1;
        if (cursor_ + TS_PACKET > total || !file_->synced_at(cursor_)) {
            int64_t at = cursor_ + 1;
            while (at + TS_PACKET <= total && !file_->synced_at(at)) ++at;
            segment_end_ = std::min(at, total);
            out_of_step();
            return;
        }
        // The packet and the bytes up to the next one's sync byte (a 192-byte packet's arrival
        // time before it, a 204-byte one's check bytes after).
        segment_end_ = std::min(cursor_ + stride_, total);
        if (in_step_ < SYNCED_BEFORE) ++in_step_;
        // The PES's packets ahead are looked at in place (below_chunk).
        const uint8_t* p = file_->at(cursor_, ts_file::LOOK_AHEAD);
        const packet_view v = view(p);
        if (video_pid_ < 0 || v.pid != video_pid_) return;
        if (v.start) start_pes(p, v);
        const int data_from = v.start ? data_start_ : v.payload;
        const uint8_t* data = p + data_from;
        const int length = static_cast<int>(TS_PACKET) - data_from;
        if (droppable(v, data, length)) {
            // The packets after it that are left out as well go with it, in one segment.
            const int64_t run = 1 + droppable_after(p, total);
            segment_end_ = std::min(cursor_ + run * stride_, total);
            in_step_ = static_cast<int32_t>(std::min<int64_t>(in_step_ + run - 1, SYNCED_BEFORE));
            left_out_segment_ = true;
            left_out_ += run;
            dropped_ += static_cast<int32_t>(run * length);
            tail_ = 0xFFFFFFFF;  // its end holds no part of a prefix
            cc_shift_ = static_cast<int>((cc_shift_ + run) & 15);
            return;
        }
        if (length > 0) {
            scan(data, length);
            emitted_safe_ = safe_tail(data + length, length);
        }
        if (cc_shift_ != 0) cc_ = (p[3] & 0xF0) | ((p[3] - cc_shift_) & 0x0F);
    }

    bool droppable(const packet_view& v, const uint8_t* data, int length) {
        if (phase_ != phase::slices || v.start || v.afc != 1 || !v.clean || !emitted_safe_ ||
            length != TS_PACKET - 4 || !safe_tail(data + length, length))
            return false;
        // H.264: no start code at all, and none in the kilobyte before.
        if (h264_ && since_code_ < NAL_GUARD) return false;
        if (avx2_ && !has_zero_pair_avx2(data)) return true;
        if (h264_) return find_prefix(data, 0, length) < 0;
        // MPEG-2: slice start codes only; the parser looks at none of them past the first.
        for (int i = find_prefix(data, 0, length); i >= 0; i = find_prefix(data, i + 1, length))
            if (!is_slice(data[i + 3])) return false;
        return true;
    }

    // How many packets right after the one at p (at cursor_), in step, would be left out as it
    // is: those of the look-ahead at hand, looked at in place.
    int64_t droppable_after(const uint8_t* p, int64_t total) {
        const int64_t end = std::min(cursor_ + ts_file::LOOK_AHEAD, total);
        int64_t n = 0;
        for (int64_t at = cursor_ + stride_; at + stride_ + 1 <= end; at += stride_, ++n) {
            const uint8_t* q = p + (at - cursor_);
            if (q[0] != TS_SYNC || (at + stride_ < total && q[stride_] != TS_SYNC)) break;
            const packet_view v = view(q);
            if (v.pid != video_pid_ || v.start ||
                !droppable(v, q + v.payload, static_cast<int>(TS_PACKET) - v.payload))
                break;
        }
        return n;
    }

    // Follows the start codes of kept data: a PES's headers end at its first slice, and its
    // thinning at the next start code of another kind (H.264: NAL unit).
    void scan(const uint8_t* data, int length) {
        since_code_ += length;
        auto code = [&](uint8_t c) {
            since_code_ = 0;
            if (h264_ ? is_h264_slice(c) : is_slice(c)) {
                if (phase_ == phase::headers) phase_ = phase::slices;
            } else if (phase_ == phase::slices) {
                phase_ = phase::done;
            }
        };
        // Codes whose prefix began before these bytes, then those wholly inside them.
        uint32_t t = tail_;
        for (int i = 0; i < std::min(3, length); ++i) {
            t = (t << 8) | data[i];
            if ((t & 0xFFFFFF00) == 0x100) code(static_cast<uint8_t>(t));
        }
        for (int i = find_prefix(data, 0, length); i >= 0; i = find_prefix(data, i + 1, length))
            code(data[i + 3]);
        for (int i = std::max(0, length - 4); i < length; ++i) t = (t << 8) | data[i];
        tail_ = t;
    }

    void start_pes(const uint8_t* p, const packet_view& v) {
        finish_pes();
        // The demuxer counts a packet's place from where its read of it began: one stride
        // before the end of its 188 bytes.
        pes_pos_ = cursor_ + TS_PACKET - stride_;
        dropped_ = 0;
        phase_ = phase::untouched;
        data_start_ = v.payload;
        if (v.payload >= TS_PACKET) return;
        const uint8_t* pes = p + v.payload;
        const int length = static_cast<int>(TS_PACKET) - v.payload;
        if (length < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
        const int header = 9 + pes[8];
        if (header > length) return;
        data_start_ = v.payload + header;
        const bool unbounded = pes[4] == 0 && pes[5] == 0;
        const uint8_t* data = pes + header;
        const int data_length = length - header;
        // Its data starts with a picture's headers (H.264: a NAL unit).
        const bool starts = data_length >= 5 && data[0] == 0 && data[1] == 0 &&
                            (h264_ ? data[2] == 1 || (data[2] == 0 && data[3] == 1)
                                   : data[2] == 1 && is_frame_start(data[3]));
        if (!v.clean || in_step_ < SYNCED_BEFORE || !unbounded || (pes[3] & 0xF0) != 0xE0 ||
            !starts || !below_chunk(data_length))
            return;
        phase_ = phase::headers;
    }

    // Whether the PES that starts at cursor_ holds less than the demuxer's chunk: its packets
    // are looked up ahead, to the next one that starts a PES.
    bool below_chunk(int first) {
        const int64_t total = file_->size();
        const uint8_t* base = file_->at(cursor_, ts_file::LOOK_AHEAD);  // at hand already
        int64_t sum = first;
        for (int64_t at = cursor_ + stride_; at + TS_PACKET <= total; at += stride_) {
            if (at + 2 * stride_ > cursor_ + ts_file::LOOK_AHEAD) return false;
            const uint8_t* p = base + (at - cursor_);
            if (p[0] != TS_SYNC || (at + stride_ < total && p[stride_] != TS_SYNC)) return false;
            const packet_view v = view(p);
            if (v.pid != video_pid_) continue;
            if (v.start) return true;
            if (v.payload < TS_PACKET) sum += TS_PACKET - v.payload;
            if (sum >= DEMUXER_CHUNK - TS_PACKET) return false;
        }
        return true;
    }

    void finish_pes() {
        if (dropped_ > 0) entries_.push_back({pes_pos_, dropped_});
        dropped_ = 0;
        phase_ = phase::untouched;
    }

    void out_of_step() {
        in_step_ = 0;
        emitted_safe_ = false;
        tail_ = 0xFFFFFFFF;
        if (phase_ != phase::untouched) phase_ = phase::done;
    }

    int64_t seek(int64_t offset, int whence) {
        if (whence == AVSEEK_SIZE) return file_->size();
        if ((whence & ~AVSEEK_FORCE) != SEEK_SET || offset < 0) return -1;
        finish_pes();
        // The demuxer seeks among the positions it was handed (ours are made before anything
        // is left out, or after thinning, where they are the file's).
        int64_t file = offset + (cursor_ - handed_);
        if (offset < handed_ && !file_of(offset, file)) return -1;
        cursor_ = segment_end_ = std::min(file, file_->size());
        handed_ = offset;
        parts_.assign(1, {handed_, cursor_});
        parted_ = false;
        out_of_step();
        return offset;
    }

    std::unique_ptr<ts_file> file_;
    const int64_t stride_;
    const bool avx2_ = __builtin_cpu_supports("avx2");
    AVIOContext* io_ = nullptr;
    int video_pid_ = -1;  // thinned while set
    int64_t cursor_ = 0;  // the file's next byte to hand over
    int64_t handed_ = 0;  // the demuxer's position of it: the file's, less what was left out
    std::deque<part> parts_{part{0, 0}};  // ascending, the last positions handed over
    bool parted_ = false;  // something was left out since the last byte handed over
    int64_t segment_start_ = 0, segment_end_ = 0;
    bool left_out_segment_ = false;  // the segment is not handed over
    int cc_ = -1;         // the segment's rewritten fourth byte, -1 to keep it
    int32_t in_step_ = 0;
    // The video's PES under way.
    int64_t pes_pos_ = 0;
    int32_t dropped_ = 0;
    int data_start_ = 0;  // in its first packet
    phase phase_ = phase::untouched;
    bool h264_ = false;
    int32_t since_code_ = 0;  // video bytes handed over since the last packet with a start code
    uint32_t tail_ = 0xFFFFFFFF;  // the last bytes of the video data, kept or not
    bool emitted_safe_ = false;   // the video data handed over ends clear of a prefix
    int cc_shift_ = 0;
    std::vector<entry> entries_;
    size_t next_ = 0;
    bool lost_ = false;
    int64_t left_out_ = 0;
};

ts_thinner* thinner_of(const AVFormatContext* ctx) {
    if (!ctx || !(ctx->flags & AVFMT_FLAG_CUSTOM_IO)) return nullptr;
    return dynamic_cast<ts_thinner*>(static_cast<custom_input*>(ctx->opaque));
}

// Opens path over a thinner; null when it is no transport stream or the open fails.
format_ptr open_thinned(const std::string& path, std::string& error) {
    std::unique_ptr<ts_file> file = ts_file::open(path);
    if (!file) return nullptr;
    auto thinner = std::make_unique<ts_thinner>(std::move(file));
    if (!thinner->io()) return nullptr;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->pb = thinner->io();
    raw->opaque = thinner.get();
    int err = avformat_open_input(&raw, path.c_str(), av_find_input_format("mpegts"), nullptr);
    if (err < 0) return nullptr;  // raw is freed, the thinner still ours
    format_ptr ctx(raw);
    ts_thinner* t = thinner.release();  // the context's now
    err = avformat_find_stream_info(ctx.get(), nullptr);
    if (err < 0) {
        error = path + ": cannot read stream parameters: " + av_error_text(err);
        return nullptr;
    }
    const int video = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecID codec = video < 0 ? AV_CODEC_ID_NONE : ctx->streams[video]->codecpar->codec_id;
    if ((codec != AV_CODEC_ID_MPEG2VIDEO && codec != AV_CODEC_ID_H264) ||
        ts_packet_size(ctx.get()) != t->stride())
        return nullptr;
    t->start(ctx->streams[video]->id, codec == AV_CODEC_ID_H264);
    return ctx;
}

}  // namespace

bool has_zero_pair(const uint8_t* d) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return has_zero_pair_avx2(d);
    for (int i = 0; i + 1 < static_cast<int>(TS_PACKET) - 4; ++i)
        if (d[i] == 0 && d[i + 1] == 0) return true;
    return false;
}

int find_start_prefix(const uint8_t* d, int from, int length) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? find_prefix_avx2(d, from, length) : find_prefix_plain(d, from, length);
}

format_ptr open_index_media(const std::string& path, std::string& error) {
    if (format_ptr ctx = open_thinned(path, error)) return ctx;
    error.clear();
    return open_media(path, error);
}

format_ptr reopen_index_media(const AVFormatContext* like, const std::string& path,
                              std::string& error) {
    const ts_thinner* t = thinner_of(like);
    if (t && t->thinning())
        if (format_ptr ctx = open_thinned(path, error)) return ctx;
    return open_media(path, error);
}

bool index_input_lost(const AVFormatContext* ctx) {
    const ts_thinner* t = thinner_of(ctx);
    return t && t->lost();
}

int64_t packets_left_out(const AVFormatContext* ctx) {
    const ts_thinner* t = thinner_of(ctx);
    return t ? t->left_out() : 0;
}

bool index_position(AVFormatContext* ctx, int64_t& pos) {
    ts_thinner* t = thinner_of(ctx);
    if (!t || pos < 0) return true;
    return t->file_position(pos, pos);
}

int32_t picture_size(AVFormatContext* ctx, const AVPacket& pkt) {
    ts_thinner* t = thinner_of(ctx);
    if (!t || pkt.pos < 0) return pkt.size;
    return t->size_of(pkt.pos, pkt.size);
}

void end_thinning(AVFormatContext* ctx) {
    ts_thinner* t = thinner_of(ctx);
    if (!t) return;
    t->stop();
    // What the buffer holds may be thinned: the next read must come from the file, at the
    // file's own positions.
    AVIOContext* pb = ctx->pb;
    pb->buf_ptr = pb->buf_end = pb->buffer;
    pb->pos = t->cursor();
    pb->eof_reached = 0;
}
