// The source's program map in a transport stream we write. The mpegts muxer
// writes a PMT of its own, which lists the streams with none of the source's
// descriptors (component tags, caption and data coding, languages as the
// broadcaster set them) and with its own stream types for private streams.
// Between the muxer and the file, each of its PMT sections is replaced by the
// source's: the muxer's clock PID and stream list, with the source's version,
// programme descriptors and, for each stream copied as it is, the source's
// stream type and descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

class section_reader;

// What a transport stream we write keeps of the source's tables.
struct source_tables {
    int transport_stream_id = -1;       // its PAT's, -1 when none was read
    std::vector<uint8_t> program_map;  // the PMT section, empty when none was read
};

// The first complete PAT, and PMT section of program_number on pmt_pid, of the
// transport stream at path (188, 192 or 204 bytes a packet), read from its
// first run of packets on (as the media source finds it, past a damaged head).
// A programme whose map changes later in the file keeps this first one: the
// streams the demuxer gives are the ones it lists.
source_tables read_source_tables(const std::string& path, int program_number, int pmt_pid);

// The PMT section to write in place of the muxer's own: `ours` is the muxer's,
// `source` the source's; `as_is` the PIDs whose stream is the source's, copied
// as it is (a stream converted on the way keeps the muxer's entry). Empty when
// either section cannot be read or the result would not fit a section.
std::vector<uint8_t> merge_program_maps(const std::vector<uint8_t>& ours,
                                        const std::vector<uint8_t>& source,
                                        const std::set<int>& as_is);

// The muxer's output, written on to the file at path with its PMT sections on
// pmt_pid replaced (see merge_program_maps), split over as many packets as
// they take and with that PID's continuity counter kept. For 188-byte packets
// only (not the muxer's M2TS form, whose PMT is its own).
class ts_pmt_filter {
public:
    ts_pmt_filter(int pmt_pid, std::vector<uint8_t> source, std::set<int> as_is);
    ~ts_pmt_filter();
    ts_pmt_filter(const ts_pmt_filter&) = delete;
    ts_pmt_filter& operator=(const ts_pmt_filter&) = delete;

    // Opens the file and makes *pb the context the muxer writes to.
    int open(const std::string& path, AVIOContext** pb);
    // Flushes *pb, writes on what is left and closes the file; *pb is cleared.
    int close(AVIOContext** pb);

private:
    int take(const uint8_t* data, size_t size);
    int packet(const uint8_t* p);
    void write_section(const std::vector<uint8_t>& section);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int write_callback(void* opaque, const uint8_t* buf, int size);
#else
    static int write_callback(void* opaque, uint8_t* buf, int size);
#endif

    int pid_;
    std::vector<uint8_t> source_;
    std::set<int> as_is_;
    AVIOContext* file_ = nullptr;
    std::vector<uint8_t> carry_;    // the start of a packet cut off by the last write
    std::unique_ptr<section_reader> reader_;  // of the muxer's sections
    std::vector<uint8_t> last_ours_, last_written_;
    uint8_t counter_ = 0;
};
