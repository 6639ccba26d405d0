// The copy cut into a transport stream keeps the source's PAT and PMT: its
// transport stream id, programme number and PIDs, and the descriptors a
// broadcast puts in its map (component tags, the data coding that marks
// captions, languages, the AC-3 descriptor of a private stream), which the
// muxer does not write. The source is copy_pmt.ts with its PMT rewritten at the
// byte level to carry them; the output's tables are read back here with a
// reader of their own, and the output decoded with ffmpeg. The source's tables
// are also read from hand-made streams: sections packed several to a packet,
// other programmes' maps on the same PID, damaged sections, other packet sizes.
// Of a transport stream of several services, the video's programme is cut: its
// map, its streams and no other's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "numbered_media.h"
#include "output/ts_packet.h"
#include "output/ts_program_map.h"
#include "pellora_run.h"

namespace {

constexpr size_t TS = ts_packet::SIZE;
using bytes = std::vector<uint8_t>;

using ts_packet::payload_at;
using ts_packet::pid_of;

// The first whole section on pid (gathered over as many packets as it takes).
bytes first_section(const bytes& ts, int pid) {
    bytes s;
    bool started = false;
    for (size_t at = 0; at + TS <= ts.size(); at += TS) {
        const uint8_t* p = &ts[at];
        const size_t from = payload_at(p);
        if (pid_of(p) != pid || from >= TS) continue;
        if (p[1] & 0x40) {
            if (started) break;
            started = true;
            s.assign(p + from + 1 + p[from], p + TS);
        } else if (started) {
            s.insert(s.end(), p + from, p + TS);
        }
        if (s.size() >= 3 && s.size() >= 3u + (((s[1] & 0x0F) << 8) | s[2])) {
            s.resize(3u + (((s[1] & 0x0F) << 8) | s[2]));
            return s;
        }
    }
    return {};
}

struct es_entry {
    int type, pid;
    bytes descriptors;
    bool operator==(const es_entry& o) const {
        return type == o.type && pid == o.pid && descriptors == o.descriptors;
    }
};

struct pmt {
    int program = -1, version = -1, pcr_pid = -1;
    bytes program_info;
    std::vector<es_entry> streams;
    bool crc_ok = false;
};

pmt read_pmt(const bytes& s) {
    pmt m;
    if (s.size() < 16 || s[0] != 0x02) return m;
    m.crc_ok = ts_packet::section_crc(s.data(), s.size()) == 0;
    m.program = (s[3] << 8) | s[4];
    m.version = (s[5] >> 1) & 0x1F;
    m.pcr_pid = ((s[8] & 0x1F) << 8) | s[9];
    size_t at = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    m.program_info.assign(s.begin() + 12, s.begin() + static_cast<long>(at));
    while (at + 5 <= s.size() - 4) {
        const size_t n = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
        m.streams.push_back({s[at], ((s[at + 1] & 0x1F) << 8) | s[at + 2],
                             bytes(s.begin() + static_cast<long>(at + 5),
                                   s.begin() + static_cast<long>(at + 5 + n))});
        at += 5 + n;
    }
    return m;
}

// A section's body with its length filled in and its CRC after it.
bytes finished(bytes s) {
    const size_t length = s.size() + 4 - 3;
    s[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
    s[2] = static_cast<uint8_t>(length);
    const uint32_t crc = ts_packet::section_crc(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

bytes write_pmt(const pmt& m) {
    bytes s = {0x02, 0, 0, static_cast<uint8_t>(m.program >> 8), static_cast<uint8_t>(m.program),
               static_cast<uint8_t>(0xC1 | (m.version << 1)), 0, 0,
               static_cast<uint8_t>(0xE0 | (m.pcr_pid >> 8)), static_cast<uint8_t>(m.pcr_pid),
               static_cast<uint8_t>(0xF0 | (m.program_info.size() >> 8)),
               static_cast<uint8_t>(m.program_info.size())};
    s.insert(s.end(), m.program_info.begin(), m.program_info.end());
    for (const es_entry& e : m.streams) {
        s.insert(s.end(), {static_cast<uint8_t>(e.type), static_cast<uint8_t>(0xE0 | (e.pid >> 8)),
                           static_cast<uint8_t>(e.pid),
                           static_cast<uint8_t>(0xF0 | (e.descriptors.size() >> 8)),
                           static_cast<uint8_t>(e.descriptors.size())});
        s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
    }
    return finished(std::move(s));
}

// ts with every section on pid replaced by `section`, over as many packets as it
// takes, that PID's continuity counter renumbered.
bytes replace_sections(const bytes& ts, int pid, const bytes& section) {
    bytes out;
    int counter = 0;
    for (size_t at = 0; at + TS <= ts.size(); at += TS) {
        const uint8_t* p = &ts[at];
        if (pid_of(p) != pid) {
            out.insert(out.end(), p, p + TS);
            continue;
        }
        if (!(p[1] & 0x40)) continue;
        for (size_t done = 0, k = 0; done < section.size(); ++k) {
            uint8_t q[TS];
            std::fill(q, q + TS, 0xFF);
            q[0] = 0x47;
            q[1] = static_cast<uint8_t>((k == 0 ? 0x40 : 0) | (pid >> 8));
            q[2] = static_cast<uint8_t>(pid);
            q[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
            size_t to = 4;
            if (k == 0) q[to++] = 0;
            const size_t n = std::min(TS - to, section.size() - done);
            std::copy(section.begin() + static_cast<long>(done),
                      section.begin() + static_cast<long>(done + n), q + to);
            done += n;
            out.insert(out.end(), q, q + TS);
        }
    }
    return out;
}

bytes load(const std::string& path) {
    const std::string s = read_file(path);
    return bytes(s.begin(), s.end());
}

// Packets whose continuity counter does not follow the PID's last one, over
// every PID (a packet repeated as it was allowed once, as the standard does).
int continuity_errors(const bytes& ts) {
    std::map<int, const uint8_t*> last;
    int errors = 0;
    for (size_t at = 0; at + TS <= ts.size(); at += TS) {
        const uint8_t* p = &ts[at];
        const int pid = pid_of(p), cc = p[3] & 0x0F;
        if (pid == 0x1FFF || !((p[3] >> 4) & 1)) continue;
        const bool discontinuity = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x80);
        const auto it = last.find(pid);
        if (it != last.end() && !discontinuity) {
            const int before = it->second[3] & 0x0F;
            const bool repeated = cc == before && std::equal(p, p + TS, it->second);
            errors += cc != ((before + 1) & 0x0F) && !repeated;
        }
        last[pid] = p;
    }
    return errors;
}

int pcr_packets(const bytes& ts, int pid) {
    int n = 0;
    for (size_t at = 0; at + TS <= ts.size(); at += TS) {
        const uint8_t* p = &ts[at];
        n += pid_of(p) == pid && (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10);
    }
    return n;
}

std::string programs_and_streams(const std::string& path) {
    return command_output("ffprobe -v error -show_entries program=program_num,pmt_pid:"
                          "stream=index,codec_name,id -of csv=p=0 '" + path + "'");
}

TEST(CopyCutProgramMap, ATransportStreamCutKeepsTheSourcesPatAndPmt) {
    const std::string dir = make_work_dir({"copy_pmt.ts"});
    const bytes made = load(dir + "/copy_pmt.ts");
    const pmt muxed = read_pmt(first_section(made, 0x1F0));
    ASSERT_TRUE(muxed.crc_ok);
    ASSERT_EQ(muxed.streams.size(), 4u);

    // The map as a broadcast writes it: programme descriptors (a copy control
    // descriptor and a long private one, so the section takes two packets), a
    // component tag on every stream, ISO 639 languages, the data coding that
    // marks the private stream as captions, the AC-3 track as private data with
    // its AC-3 descriptor, and a PID the demuxer finds no packet on.
    pmt broadcast = muxed;
    broadcast.version = 7;
    broadcast.program_info = {0xC1, 0x02, 0x88, 0xFF};
    broadcast.program_info.push_back(0x80);
    broadcast.program_info.push_back(150);
    for (int i = 0; i < 150; ++i) broadcast.program_info.push_back(static_cast<uint8_t>(i));
    const std::map<int, es_entry> given = {
        {0x111, {0x02, 0x111, {0x52, 0x01, 0x00}}},
        {0x112, {0x0F, 0x112, {0x52, 0x01, 0x10, 0x0A, 0x04, 'j', 'p', 'n', 0x00}}},
        {0x130, {0x06, 0x130, {0x52, 0x01, 0x30, 0xFD, 0x03, 0x00, 0x08, 0x3D}}},
        {0x114, {0x06, 0x114, {0x52, 0x01, 0x11, 0x6A, 0x01, 0x00, 0x0A, 0x04, 'e', 'n', 'g', 0x00}}},
    };
    broadcast.streams.clear();
    for (const es_entry& e : muxed.streams) {
        ASSERT_EQ(given.count(e.pid), 1u) << e.pid;
        broadcast.streams.push_back(given.at(e.pid));
    }
    broadcast.streams.push_back({0x02, 0x1E0, {0x52, 0x01, 0x01}});  // a second, silent video
    const bytes section = write_pmt(broadcast);
    ASSERT_GT(section.size(), TS);
    const bytes source = replace_sections(made, 0x1F0, section);
    {
        std::ofstream(dir + "/source.ts", std::ios::binary)
            .write(reinterpret_cast<const char*>(source.data()), static_cast<long>(source.size()));
    }
    ASSERT_EQ(first_section(source, 0x1F0), section);
    // ffprobe reads the rewritten source: the AC-3 track from its descriptor.
    const std::string source_streams = programs_and_streams(dir + "/source.ts");
    ASSERT_NE(source_streams.find("ac3,0x114"), std::string::npos) << source_streams;
    ASSERT_NE(source_streams.find("1057,496"), std::string::npos) << source_streams;

    std::ofstream(dir + "/keep.avs") << "Trim(10,20)\nTrim(40,100)\n";
    const run_result r =
        run_pellora({"cut", "source.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/cut.ts";
    const bytes cut = load(out);

    // The PAT: the source's transport stream id, programme and PMT PID.
    const bytes pat = first_section(cut, 0);
    ASSERT_EQ(pat.size(), 16u) << "one programme";
    EXPECT_EQ(ts_packet::section_crc(pat.data(), pat.size()), 0u);
    EXPECT_EQ((pat[3] << 8) | pat[4], 0x7FE1);
    EXPECT_EQ((pat[8] << 8) | pat[9], 0x0421);
    EXPECT_EQ(((pat[10] & 0x1F) << 8) | pat[11], 0x1F0);

    // The PMT: the source's, less the stream the cut leaves out, on the clock the
    // output carries.
    const bytes written = first_section(cut, 0x1F0);
    const pmt kept = read_pmt(written);
    EXPECT_TRUE(kept.crc_ok);
    EXPECT_EQ(kept.program, 0x0421);
    EXPECT_EQ(kept.version, 7);
    EXPECT_EQ(kept.program_info, broadcast.program_info);
    std::vector<es_entry> want(broadcast.streams.begin(), broadcast.streams.end() - 1);
    EXPECT_EQ(kept.streams, want);
    EXPECT_GT(pcr_packets(cut, kept.pcr_pid), 10) << "PCR_PID " << kept.pcr_pid;
    // Every PMT the muxer wrote was replaced with the same section.
    int pmt_starts = 0;
    for (size_t at = 0; at + TS <= cut.size(); at += TS)
        pmt_starts += pid_of(&cut[at]) == 0x1F0 && (cut[at + 1] & 0x40);
    EXPECT_GT(pmt_starts, 1);
    EXPECT_TRUE(replace_sections(cut, 0x1F0, written) == cut);

    EXPECT_EQ(continuity_errors(cut), 0);
    // Without its duration estimate, which reads the file's end and goes back to its start:
    // its continuity check takes that jump for a gap (on some recordings as muxed).
    EXPECT_EQ(command_output("ffmpeg -nostdin -v debug -skip_estimate_duration_from_pts 1 -i '" +
                             out + "' -map 0 -f null - 2>&1 | grep -c 'Continuity check failed'"),
              "0\n");
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -map 0:v -map 0:a "
                             "-f null - 2>&1"),
              "");
    // ffprobe reads the same programme, PIDs and streams (less the silent one).
    std::string want_streams;
    for (size_t at = 0, end; at < source_streams.size(); at = end + 1) {
        end = source_streams.find('\n', at);
        const std::string line = source_streams.substr(at, end - at + 1);
        if (line.find("0x1e0") == std::string::npos) want_streams += line;
    }
    EXPECT_EQ(programs_and_streams(out), want_streams);
}

// The main frequency of path's first audio track: zero crossings a second.
double tone_frequency(const std::string& path) {
    const std::vector<int16_t> sound = decoded_sound(path, 0);
    int crossings = 0;
    for (size_t i = 1; i < sound.size(); ++i) crossings += (sound[i - 1] < 0) != (sound[i] < 0);
    return sound.empty() ? 0 : crossings / 2.0 / (static_cast<double>(sound.size()) / 48000);
}

TEST(CopyCutProgramMap, OfATransportStreamOfSeveralServicesTheVideosOneIsCut) {
    // copy_services.ts: a radio service 257 first (PMT PID 4096), the video's service 258
    // (4097: the pictures on PID 0x101, a 300 Hz tone on 0x102) and a 1seg-like one 259.
    const std::string dir = make_work_dir({"copy_services.ts"});
    std::ofstream(dir + "/keep.avs") << "Trim(10,60)\n";
    const run_result r = run_pellora(
        {"cut", "copy_services.ts", "--trim", "keep.avs", "--copy", "-o", "cut.ts"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dir + "/cut.ts";
    const bytes cut = load(out);
    const bytes pat = first_section(cut, 0);
    ASSERT_EQ(pat.size(), 16u) << "one programme";
    EXPECT_EQ((pat[8] << 8) | pat[9], 258);
    EXPECT_EQ(((pat[10] & 0x1F) << 8) | pat[11], 4097);
    const pmt kept = read_pmt(first_section(cut, 4097));
    EXPECT_TRUE(kept.crc_ok);
    EXPECT_EQ(kept.program, 258);
    std::vector<int> pids;
    for (const es_entry& e : kept.streams) pids.push_back(e.pid);
    EXPECT_EQ(pids, (std::vector<int>{0x101, 0x102}));
    EXPECT_EQ(stream_list(out), "0,mpeg2video,video,progressive,\n1,aac,audio\n");
    EXPECT_EQ(command_output("ffmpeg -nostdin -v error -i '" + out + "' -map 0 -f null - 2>&1"), "");
    EXPECT_EQ(command_output("ffprobe -v error -count_frames -select_streams v -show_entries "
                             "stream=nb_read_frames -of csv=p=0 '" + out + "' | grep -m1 -o '^[0-9]*'"),
              "51\n");
    EXPECT_NEAR(tone_frequency(out), 300, 15);
}

// Sections packed back to back on pid (a packet's pointer_field giving where
// the first section starting in it begins), each packet followed by a null
// packet, in packets of `size` bytes (a 4-byte prefix for 192, 16 bytes after
// the packet for 204).
bytes packed(const std::vector<bytes>& sections, int pid, size_t size) {
    bytes stream;
    std::vector<size_t> starts;
    for (const bytes& s : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    bytes out;
    auto put = [&](const uint8_t* p) {
        if (size == 192) out.insert(out.end(), {0x12, 0x34, 0x56, 0x78});
        out.insert(out.end(), p, p + TS);
        if (size == 204) out.insert(out.end(), 16, 0xAA);
    };
    int counter = 0;
    for (size_t at = 0; at < stream.size();) {
        uint8_t p[TS];
        std::fill(p, p + TS, 0xFF);
        const size_t* start = nullptr;
        for (const size_t& s : starts)
            if (s >= at && s < at + TS - 5) {
                start = &s;
                break;
            }
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
        size_t to = 4;
        if (start) p[to++] = static_cast<uint8_t>(*start - at);
        const size_t n = std::min(TS - to, stream.size() - at);
        std::copy(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n),
                  p + to);
        at += n;
        put(p);
        uint8_t null[TS];
        std::fill(null, null + TS, 0);
        null[0] = 0x47;
        null[1] = 0x1F;
        null[2] = 0xFF;
        null[3] = 0x10;
        put(null);
    }
    return out;
}

bytes pat_section(int ts_id, const std::vector<std::pair<int, int>>& programs) {
    bytes s = {0x00, 0, 0, static_cast<uint8_t>(ts_id >> 8), static_cast<uint8_t>(ts_id), 0xC1, 0,
               0};
    for (const auto& [number, pid] : programs)
        s.insert(s.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                           static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
    return finished(std::move(s));
}

pmt small_map(int program, int version, size_t info_bytes) {
    pmt m;
    m.program = program;
    m.version = version;
    m.pcr_pid = 0x1FF;
    m.program_info = {0x80, static_cast<uint8_t>(info_bytes)};
    for (size_t i = 0; i < info_bytes; ++i) m.program_info.push_back(static_cast<uint8_t>(i));
    m.streams = {{0x02, 0x111, {0x52, 0x01, 0x00}}, {0x0F, 0x112, {0x52, 0x01, 0x10}}};
    return m;
}

TEST(CopyCutProgramMap, TheSourcesTablesAreReadFromItsFirstWholeSections) {
    const bytes pat = pat_section(0x7FE5, {{0, 0x10}, {0x0408, 0x1F0}, {0x0409, 0x1F0}});
    const bytes wanted = write_pmt(small_map(0x0408, 3, 200));  // takes two packets
    bytes damaged = write_pmt(small_map(0x0408, 2, 20));
    damaged[20] ^= 0x01;
    const bytes other = write_pmt(small_map(0x0409, 1, 30));
    const bytes later = write_pmt(small_map(0x0408, 4, 10));
    const std::string dir = make_work_dir();
    struct {
        const char* name;
        size_t size;
        std::vector<bytes> sections;  // on the PMT PID
        bool finds;
        size_t head = 0;  // bytes of no packet before the first one
    } cases[] = {
        // A damaged section and another programme's map before the first whole one,
        // sections starting within packets; the later version is not taken.
        {"packed", 188, {damaged, other, wanted, later}, true},
        {"m2ts", 192, {other, wanted}, true},
        {"rs", 204, {wanted, other}, true},
        // A recording whose first packets are damaged beyond the first packet's length.
        {"damaged head", 192, {other, wanted}, true, 1000},
        {"no map of the programme", 188, {damaged, other}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes ts(c.head, 0x00);
        const bytes tables = packed({pat}, 0, c.size);
        ts.insert(ts.end(), tables.begin(), tables.end());
        const bytes maps = packed(c.sections, 0x1F0, c.size);
        ts.insert(ts.end(), maps.begin(), maps.end());
        const bytes padding = packed({bytes(TS * 4, 0xFF)}, 0x1FFF, c.size);  // a few packets on
        ts.insert(ts.end(), padding.begin(), padding.end());
        const std::string path = dir + "/" + std::string(c.name) + ".ts";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(ts.data()), static_cast<long>(ts.size()));
        const source_tables t = read_source_tables(path, 0x0408, 0x1F0);
        EXPECT_EQ(t.transport_stream_id, 0x7FE5);
        EXPECT_TRUE(t.program_map == (c.finds ? wanted : bytes{}));
    }
}

TEST(CopyCutProgramMap, TheWrittenMapTakesTheSourcesEntriesOfStreamsCopiedAsTheyAre) {
    // The muxer's: its own PCR PID, version 0, a stream the source has not, the
    // AC-3 track as it types it.
    pmt ours;
    ours.program = 0x0408;
    ours.version = 0;
    ours.pcr_pid = 0x111;
    ours.streams = {{0x02, 0x111, {}}, {0x81, 0x114, {0x05, 0x04, 'A', 'C', '-', '3'}},
                    {0x0F, 0x112, {}}, {0x0F, 0x115, {}}};
    pmt source = small_map(0x0408, 9, 4);
    source.streams.push_back({0x06, 0x114, {0x52, 0x01, 0x11, 0x6A, 0x01, 0x00}});
    source.streams.push_back({0x06, 0x130, {0x52, 0x01, 0x30, 0xFD, 0x03, 0x00, 0x08, 0x3D}});
    const pmt merged =
        read_pmt(merge_program_maps(write_pmt(ours), write_pmt(source), {0x111, 0x114, 0x115}));
    ASSERT_TRUE(merged.crc_ok);
    EXPECT_EQ(merged.program, 0x0408);
    EXPECT_EQ(merged.version, 9);
    EXPECT_EQ(merged.pcr_pid, 0x111);
    EXPECT_EQ(merged.program_info, source.program_info);
    const std::vector<es_entry> want = {
        source.streams[0],  // as it is
        source.streams[2],  // the source's stream type and descriptors
        ours.streams[2],    // converted on the way (not copied as it is)
        ours.streams[3],    // not in the source's map
    };
    EXPECT_EQ(merged.streams, want);

    // A map that would not fit a section, or a damaged one, leaves the muxer's.
    pmt big = source;
    big.program_info.assign(1000, 0x42);
    big.program_info[1] = 0xFF;
    EXPECT_TRUE(merge_program_maps(write_pmt(ours), write_pmt(big), {0x111}).empty());
    bytes damaged = write_pmt(source);
    damaged.back() ^= 1;
    EXPECT_TRUE(merge_program_maps(write_pmt(ours), damaged, {0x111}).empty());
}

}  // namespace
