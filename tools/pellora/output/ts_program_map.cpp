#include "ts_program_map.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "ts_file.h"
#include "ts_packet.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr size_t TS = ts_packet::SIZE;
constexpr size_t max_section = 1024;  // a PMT section, header and CRC included

using ts_packet::payload_at;
using ts_packet::pid_of;
using ts_packet::section_crc;

struct es_entry {
    int type, pid;
    std::vector<uint8_t> descriptors;
};

struct program_map {
    int program_number = 0, version = 0, pcr_pid = 0;
    std::vector<uint8_t> program_info;
    std::vector<es_entry> streams;
};

// A whole PMT section (CRC checked) read into its parts.
bool parse_map(const std::vector<uint8_t>& s, program_map& m) {
    if (s.size() < 16 || s[0] != 0x02) return false;
    const size_t end = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    if (end != s.size() || section_crc(s.data(), end) != 0) return false;
    m.program_number = (s[3] << 8) | s[4];
    m.version = (s[5] >> 1) & 0x1F;
    m.pcr_pid = ((s[8] & 0x1F) << 8) | s[9];
    const size_t info = ((s[10] & 0x0F) << 8) | s[11];
    size_t at = 12 + info;
    if (at > end - 4) return false;
    m.program_info.assign(s.begin() + 12, s.begin() + static_cast<long>(at));
    while (at + 5 <= end - 4) {
        const size_t length = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
        if (at + 5 + length > end - 4) return false;
        m.streams.push_back({s[at], ((s[at + 1] & 0x1F) << 8) | s[at + 2],
                             std::vector<uint8_t>(s.begin() + static_cast<long>(at + 5),
                                                  s.begin() + static_cast<long>(at + 5 + length))});
        at += 5 + length;
    }
    return at == end - 4;
}

std::vector<uint8_t> write_map(const program_map& m) {
    std::vector<uint8_t> s = {0x02, 0, 0, static_cast<uint8_t>(m.program_number >> 8),
                              static_cast<uint8_t>(m.program_number),
                              static_cast<uint8_t>(0xC1 | (m.version << 1)), 0, 0,
                              static_cast<uint8_t>(0xE0 | (m.pcr_pid >> 8)),
                              static_cast<uint8_t>(m.pcr_pid),
                              static_cast<uint8_t>(0xF0 | (m.program_info.size() >> 8)),
                              static_cast<uint8_t>(m.program_info.size())};
    s.insert(s.end(), m.program_info.begin(), m.program_info.end());
    for (const es_entry& e : m.streams) {
        s.push_back(static_cast<uint8_t>(e.type));
        s.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
        s.push_back(static_cast<uint8_t>(e.pid));
        s.push_back(static_cast<uint8_t>(0xF0 | (e.descriptors.size() >> 8)));
        s.push_back(static_cast<uint8_t>(e.descriptors.size()));
        s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
    }
    if (s.size() + 4 > max_section) return {};
    const size_t length = s.size() + 4 - 3;
    s[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
    s[2] = static_cast<uint8_t>(length);
    const uint32_t crc = section_crc(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

// The first packet of a transport stream whose bytes start at data and their size (188, 192
// or 204 bytes): where sync bytes stand one packet apart five times in a row.
bool find_packets(const std::vector<uint8_t>& data, size_t& first, size_t& size) {
    int64_t stride = 0;
    const int64_t at =
        first_packet_run(data.data(), static_cast<int64_t>(data.size()), 5, stride);
    if (at < 0) return false;
    first = static_cast<size_t>(at);
    size = static_cast<size_t>(stride);
    return true;
}

}  // namespace

// Gathers the sections one PID carries, packet by packet: take(section) for
// each whole one a packet completes.
class section_reader {
public:
    template <class Take>
    void feed(const uint8_t* p, Take take) {
        const size_t from = payload_at(p);
        if (from >= TS) return;
        if (p[1] & 0x40) {  // a section starts pointer_field bytes on
            const size_t start = std::min(TS, from + 1 + p[from]);
            if (on_) {
                bytes_.insert(bytes_.end(), p + from + 1, p + start);
                take_whole(take);
            }
            on_ = true;
            bytes_.assign(p + start, p + TS);
        } else if (on_) {
            bytes_.insert(bytes_.end(), p + from, p + TS);
        }
        take_whole(take);
    }

private:
    template <class Take>
    void take_whole(Take take) {
        while (on_ && bytes_.size() >= 3) {
            if (bytes_[0] == 0xFF) {  // stuffing: no further section in this packet
                on_ = false;
                break;
            }
            const size_t whole = 3 + (((bytes_[1] & 0x0F) << 8) | bytes_[2]);
            if (bytes_.size() < whole) break;
            std::vector<uint8_t> one(bytes_.begin(), bytes_.begin() + static_cast<long>(whole));
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(whole));
            take(one);
        }
    }

    std::vector<uint8_t> bytes_;
    bool on_ = false;
};

source_tables read_source_tables(const std::string& path, int program_number, int pmt_pid) {
    source_tables found;
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, path.c_str(), AVIO_FLAG_READ) < 0) return found;
    // Broadcasts repeat their tables a few times a second: the first megabytes hold them.
    constexpr size_t limit = 16 << 20, chunk = 1 << 20;
    std::vector<uint8_t> data;
    size_t first = 0, size = 0, at = 0;
    section_reader pat, pmt;
    auto done = [&] { return found.transport_stream_id >= 0 && !found.program_map.empty(); };
    while (!done() && data.size() < limit) {
        const size_t had = data.size();
        data.resize(had + chunk);
        const int got = avio_read(pb, data.data() + had, static_cast<int>(chunk));
        data.resize(had + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) break;
        if (size == 0 && !find_packets(data, first, size)) continue;
        for (at = std::max(at, first); !done() && at + TS <= data.size(); at += size) {
            const uint8_t* p = &data[at];
            if (p[0] != 0x47) continue;
            if (pid_of(p) == 0 && found.transport_stream_id < 0)
                pat.feed(p, [&](std::vector<uint8_t>& one) {
                    if (one[0] == 0x00 && one.size() >= 12 && section_crc(one.data(), one.size()) == 0)
                        found.transport_stream_id = (one[3] << 8) | one[4];
                });
            if (pid_of(p) == pmt_pid && found.program_map.empty())
                pmt.feed(p, [&](std::vector<uint8_t>& one) {
                    program_map m;
                    if (found.program_map.empty() && parse_map(one, m) &&
                        m.program_number == program_number)
                        found.program_map = std::move(one);
                });
        }
    }
    avio_closep(&pb);
    return found;
}

std::vector<uint8_t> merge_program_maps(const std::vector<uint8_t>& ours,
                                        const std::vector<uint8_t>& source,
                                        const std::set<int>& as_is) {
    program_map muxed, given;
    if (!parse_map(ours, muxed) || !parse_map(source, given)) return {};
    std::map<int, const es_entry*> source_streams;
    for (const es_entry& e : given.streams) source_streams[e.pid] = &e;
    program_map m = muxed;  // its clock PID and the streams it writes
    m.version = given.version;
    m.program_info = given.program_info;
    for (es_entry& e : m.streams) {
        const auto found = source_streams.find(e.pid);
        if (found == source_streams.end() || !as_is.count(e.pid)) continue;
        e.type = found->second->type;
        e.descriptors = found->second->descriptors;
    }
    return write_map(m);
}

ts_pmt_filter::ts_pmt_filter(int pmt_pid, std::vector<uint8_t> source, std::set<int> as_is)
    : pid_(pmt_pid),
      source_(std::move(source)),
      as_is_(std::move(as_is)),
      reader_(std::make_unique<section_reader>()) {}

ts_pmt_filter::~ts_pmt_filter() {
    if (file_) avio_closep(&file_);
}

int ts_pmt_filter::open(const std::string& path, AVIOContext** pb) {
    // Unbuffered: what the muxer's context gathered goes on as it is.
    const int err = avio_open(&file_, path.c_str(), AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT);
    if (err < 0) return err;
    constexpr int buffer_size = 1 << 16;  // writes end mid-packet: carry_ takes the rest
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    *pb = buffer ? avio_alloc_context(buffer, buffer_size, 1, this, nullptr, write_callback,
                                      nullptr)
                 : nullptr;
    if (!*pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

int ts_pmt_filter::close(AVIOContext** pb) {
    int err = 0;
    if (*pb) {
        avio_flush(*pb);
        err = (*pb)->error;
        av_freep(&(*pb)->buffer);
        avio_context_free(pb);
    }
    if (err >= 0 && !carry_.empty()) err = AVERROR_INVALIDDATA;  // a packet cut short
    if (file_) {
        const int close_err = avio_closep(&file_);
        if (err >= 0) err = close_err;
    }
    return err;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int ts_pmt_filter::write_callback(void* opaque, const uint8_t* buf, int size) {
#else
int ts_pmt_filter::write_callback(void* opaque, uint8_t* buf, int size) {
#endif
    auto* self = static_cast<ts_pmt_filter*>(opaque);
    const int err = self->take(buf, static_cast<size_t>(size));
    return err < 0 ? err : size;
}

int ts_pmt_filter::take(const uint8_t* data, size_t size) {
    if (!carry_.empty()) {
        const size_t more = std::min(size, TS - carry_.size());
        carry_.insert(carry_.end(), data, data + more);
        data += more;
        size -= more;
        if (carry_.size() < TS) return 0;
        const int err = packet(carry_.data());
        carry_.clear();
        if (err < 0) return err;
    }
    // Runs of other PIDs' packets go on in one write.
    const uint8_t* run = data;
    for (; size >= TS; data += TS, size -= TS) {
        if (data[0] == 0x47 && pid_of(data) == pid_) {
            avio_write(file_, run, static_cast<int>(data - run));
            const int err = packet(data);
            if (err < 0) return err;
            run = data + TS;
        }
    }
    avio_write(file_, run, static_cast<int>(data - run));
    carry_.assign(data, data + size);
    return file_->error;
}

// One whole packet that the muxer wrote.
int ts_pmt_filter::packet(const uint8_t* p) {
    if (p[0] != 0x47 || pid_of(p) != pid_) {
        avio_write(file_, p, static_cast<int>(TS));
        return file_->error;
    }
    reader_->feed(p, [&](std::vector<uint8_t>& section) { write_section(section); });
    return file_->error;
}

// The muxer writes the same map over and over: it is merged once.
void ts_pmt_filter::write_section(const std::vector<uint8_t>& section) {
    if (section != last_ours_) {
        last_ours_ = section;
        last_written_ = merge_program_maps(section, source_, as_is_);
        if (last_written_.empty()) last_written_ = section;
    }
    const std::vector<uint8_t>& s = last_written_;
    for (size_t at = 0, k = 0; at < s.size(); ++k) {
        uint8_t p[TS];
        memset(p, 0xFF, TS);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((k == 0 ? 0x40 : 0) | (pid_ >> 8));
        p[2] = static_cast<uint8_t>(pid_);
        p[3] = static_cast<uint8_t>(0x10 | counter_);
        counter_ = (counter_ + 1) & 0x0F;
        size_t to = 4;
        if (k == 0) p[to++] = 0;  // pointer_field
        const size_t n = std::min(TS - to, s.size() - at);
        memcpy(p + to, s.data() + at, n);
        at += n;
        avio_write(file_, p, TS);
    }
}
