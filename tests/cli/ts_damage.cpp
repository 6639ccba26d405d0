// ts_damage IN OUT OP PID K [ARG]: damage of a transport stream at the byte level, on the K-th
// PES (0-based) that starts on PID. Operations:
//   no-pts      the PES keeps its header but says it carries no timestamps
//   flip-pts B  flips bit B (0 = least significant) of its PTS
//   kill-pes    overwrites its start code: the demuxer loses that PES and its data
//   garble N    overwrites the payload of N transport packets of PID from the PES's start on
//               with noise (headers and continuity kept: damaged data, not lost packets)
//   pulldown    every picture of an MPEG-2 video on PID is shown 2:3 (repeat-field flags); the
//               sequence is made interlaced at 30000/1001 (K unused; PID -1: IN is the
//               elementary stream itself)
//   arrival     192-byte packets: a 4-byte arrival time (27 MHz, at 10 Mbit/s) before each
//               packet, every third one with a byte that reads as a sync byte (PID, K unused)
//   parity      204-byte packets: 16 check bytes (not computed) after each packet (PID, K
//               unused)
//   interleave  every packet of another PID that follows 8 or more of PID goes 4 packets
//               back among them, as a broadcast multiplexer interleaves its streams packet by
//               packet (K unused); each PID's own packets keep their order
//   null-pid    every packet of PID becomes a null packet (K unused): the programme still
//               lists the stream, which carries nothing
//   merge-pes N it and the N PES after it (1 without N) become one PES of several pictures
//               (the later ones without timestamps), their bytes laid out over whole payloads
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "output/ts_packet.h"

namespace {

constexpr size_t TS = ts_packet::SIZE;

using ts_packet::payload_at;
using ts_packet::pid_of;

bool unit_start(const uint8_t* p) { return (p[1] & 0x40) != 0; }

void flip_pts_bit(uint8_t* pts, int bit) {
    // 33 bits over 5 bytes: 3 | 15 | 15, with marker bits between.
    if (bit >= 30) pts[0] ^= static_cast<uint8_t>(1 << ((bit - 30) + 1));
    else if (bit >= 22) pts[1] ^= static_cast<uint8_t>(1 << (bit - 22));
    else if (bit >= 15) pts[2] ^= static_cast<uint8_t>(1 << ((bit - 15) + 1));
    else if (bit >= 7) pts[3] ^= static_cast<uint8_t>(1 << (bit - 7));
    else pts[4] ^= static_cast<uint8_t>(1 << (bit + 1));
}

// 2:3 over the elementary stream of pid: the sequence extension says interlaced, the sequence
// header 30000/1001, and each picture coding extension frame pictures with flags in turn
// (top first + repeat, bottom first, bottom first + repeat, top first). Works on the payload
// bytes in place, so a start code split over two transport packets is missed (rare at the
// sizes used; the count of patched pictures is reported).
int pulldown(std::vector<uint8_t>& ts, int pid) {
    std::vector<uint8_t*> bytes;  // the elementary stream, byte by byte, in place
    if (pid < 0)  // the file is the elementary stream itself
        for (uint8_t& b : ts) bytes.push_back(&b);
    for (size_t at = 0; pid >= 0 && at + TS <= ts.size(); at += TS) {
        uint8_t* p = &ts[at];
        if (p[0] != 0x47 || pid_of(p) != pid) continue;
        size_t from = payload_at(p);
        if (from >= TS) continue;
        if (unit_start(p) && p[from] == 0 && p[from + 1] == 0 && p[from + 2] == 1)
            from += 9 + p[from + 8];  // skip the PES header
        for (size_t k = from; k < TS; ++k) bytes.push_back(p + k);
    }
    // The flags go in display order: a picture's place is its GOP's first place plus its
    // temporal reference.
    int pictures = 0, gop_base = 0, gop_count = 0, shown = 0;
    const size_t n = bytes.size();
    for (size_t i = 0; i + 9 < n; ++i) {
        if (*bytes[i] != 0 || *bytes[i + 1] != 0 || *bytes[i + 2] != 1) continue;
        const uint8_t code = *bytes[i + 3];
        if (code == 0xB8) {
            gop_base += gop_count;
            gop_count = 0;
        } else if (code == 0x00) {
            shown = gop_base + ((*bytes[i + 4] << 2) | (*bytes[i + 5] >> 6));
            ++gop_count;
        } else if (code == 0xB3) {
            // frame_rate_code: low nibble of byte 7 of the header.
            *bytes[i + 7] = static_cast<uint8_t>((*bytes[i + 7] & 0xF0) | 4);
        } else if (code == 0xB5 && (*bytes[i + 4] >> 4) == 1) {
            // Sequence extension: progressive_sequence is bit 3 of its second byte.
            *bytes[i + 5] = static_cast<uint8_t>(*bytes[i + 5] & ~0x08);
        } else if (code == 0xB5 && (*bytes[i + 4] >> 4) == 8) {
            // Picture coding extension, bytes after the start code:
            // [4] id|f00 [5] f01|f10 [6] f11|dc(2)|structure(2) [7] tff|fpfd|cmv|qst|ivf|as|rff|c420
            // [8] progressive_frame|...
            static const int tff[4] = {1, 0, 0, 1}, rff[4] = {1, 0, 1, 0};
            const int phase = shown % 4;
            uint8_t b7 = *bytes[i + 7];
            b7 = static_cast<uint8_t>((b7 & ~0x80) | (tff[phase] << 7));
            b7 = static_cast<uint8_t>((b7 & ~0x02) | (rff[phase] << 1));
            *bytes[i + 7] = b7;
            *bytes[i + 8] = static_cast<uint8_t>(*bytes[i + 8] | 0x80);  // progressive_frame
            ++pictures;
        }
    }
    return pictures;
}

// The PES starting at packet `start` of pid and the `more` PES after it made one: their
// pictures' bytes laid out anew over the same packets of pid, whole payloads but the last (with
// stuffing), the packets left over made null; continuity counted anew over the whole pid.
bool merge_pes(std::vector<uint8_t>& ts, size_t start, int pid, long more) {
    std::vector<size_t> slots;  // packets of pid from start up to the PES after the merged ones
    for (size_t at = start; at + TS <= ts.size(); at += TS) {
        const uint8_t* q = &ts[at];
        if (q[0] != 0x47 || pid_of(q) != pid) continue;
        if (at != start && unit_start(q) && more-- == 0) break;
        slots.push_back(at);
    }
    if (more >= 0) return false;
    std::vector<uint8_t> data;  // after the first packet's own bytes
    for (size_t i = 1; i < slots.size(); ++i) {
        const uint8_t* q = &ts[slots[i]];
        size_t from = payload_at(q);
        if (unit_start(q) && from + 9 <= TS && q[from] == 0 && q[from + 1] == 0 && q[from + 2] == 1)
            from += 9 + q[from + 8];
        if (from < TS) data.insert(data.end(), q + from, q + TS);
    }
    size_t used = 0;
    for (size_t i = 1; i < slots.size(); ++i) {
        uint8_t* q = &ts[slots[i]];
        const size_t take = std::min(TS - 4, data.size() - used);
        q[1] = static_cast<uint8_t>(q[1] & ~0x40);
        if (take == 0) {  // nothing left for it
            q[1] = 0x1F, q[2] = 0xFF, q[3] = 0x10;
            std::memset(q + 4, 0xFF, TS - 4);
            continue;
        }
        size_t at = 4;
        if (take < TS - 4) {  // stuffing before the last bytes
            q[3] = static_cast<uint8_t>((q[3] & 0xCF) | 0x30);
            q[4] = static_cast<uint8_t>(TS - 5 - take);
            if (take < TS - 5) q[5] = 0x00, std::memset(q + 6, 0xFF, TS - 6 - take);
            at = TS - take;
        } else {
            q[3] = static_cast<uint8_t>((q[3] & 0xCF) | 0x10);
        }
        std::memcpy(q + at, data.data() + used, take);
        used += take;
    }
    int cc = -1;
    for (size_t at = 0; at + TS <= ts.size(); at += TS) {
        uint8_t* q = &ts[at];
        if (q[0] != 0x47 || pid_of(q) != pid || !(q[3] & 0x10)) continue;
        cc = cc < 0 ? q[3] & 0x0F : (cc + 1) & 0x0F;
        q[3] = static_cast<uint8_t>((q[3] & 0xF0) | cc);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: ts_damage IN OUT OP PID K [ARG]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string op = argv[3];
    const int pid = static_cast<int>(std::strtol(argv[4], nullptr, 0));
    const long k = std::strtol(argv[5], nullptr, 10);
    const long arg = argc > 6 ? std::strtol(argv[6], nullptr, 10) : 0;

    if (op == "pulldown") {
        const int pictures = pulldown(ts, pid);
        fprintf(stderr, "ts_damage: %d pictures in 2:3\n", pictures);
        if (pictures == 0) return 1;
    } else if (op == "arrival") {
        std::vector<uint8_t> out;
        out.reserve(ts.size() / TS * (TS + 4));
        for (size_t at = 0, n = 0; at + TS <= ts.size(); at += TS, ++n) {
            // 188 bytes at 10 Mbit/s take 4060.8 ticks of 27 MHz; the top two bits stay clear.
            uint32_t time = static_cast<uint32_t>(n * 40608 / 10) & 0x3FFFFFFF;
            if (n % 3 == 0) time = (time & ~0xFF00u) | 0x4700u;
            for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(time >> shift));
            out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at),
                       ts.begin() + static_cast<std::ptrdiff_t>(at + TS));
        }
        ts.swap(out);
    } else if (op == "interleave") {
        std::vector<size_t> order;  // packets by their place in ts
        size_t run = 0;             // packets of pid at the end of order
        for (size_t at = 0; at + TS <= ts.size(); at += TS) {
            const bool own = pid_of(&ts[at]) == pid;
            if (!own && run >= 8) {
                order.insert(order.end() - 4, at);
                run = 3;  // the 3 after it
                continue;
            }
            order.push_back(at);
            run = own ? run + 1 : 0;
        }
        std::vector<uint8_t> out;
        out.reserve(ts.size());
        for (size_t at : order)
            out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at),
                       ts.begin() + static_cast<std::ptrdiff_t>(at + TS));
        ts.swap(out);
    } else if (op == "parity") {
        std::vector<uint8_t> out;
        out.reserve(ts.size() / TS * (TS + 16));
        for (size_t at = 0; at + TS <= ts.size(); at += TS) {
            out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(at),
                       ts.begin() + static_cast<std::ptrdiff_t>(at + TS));
            out.insert(out.end(), 16, static_cast<uint8_t>(at / TS));
        }
        ts.swap(out);
    } else if (op == "null-pid") {
        for (size_t at = 0; at + TS <= ts.size(); at += TS) {
            uint8_t* p = &ts[at];
            if (p[0] != 0x47 || pid_of(p) != pid) continue;
            p[1] = 0x1F, p[2] = 0xFF, p[3] = 0x10;
            std::memset(p + 4, 0xFF, TS - 4);
        }
    } else {
        long seen = -1;
        size_t start = ts.size();
        for (size_t at = 0; at + TS <= ts.size(); at += TS) {
            const uint8_t* p = &ts[at];
            if (p[0] == 0x47 && pid_of(p) == pid && unit_start(p) && ++seen == k) {
                start = at;
                break;
            }
        }
        if (start >= ts.size()) {
            fprintf(stderr, "ts_damage: no PES %ld on PID %d\n", k, pid);
            return 1;
        }
        uint8_t* p = &ts[start];
        uint8_t* pes = p + payload_at(p);
        if (op == "no-pts") {
            pes[7] &= 0x3F;
        } else if (op == "flip-pts") {
            if (!(pes[7] & 0x80)) return 1;
            flip_pts_bit(pes + 9, static_cast<int>(arg));
        } else if (op == "kill-pes") {
            pes[0] = pes[1] = pes[2] = 0xFF;
        } else if (op == "garble") {
            std::mt19937 rng(static_cast<unsigned>(k));
            long left = arg;
            for (size_t at = start; at + TS <= ts.size() && left > 0; at += TS) {
                uint8_t* q = &ts[at];
                if (q[0] != 0x47 || pid_of(q) != pid) continue;
                // The first keeps its PES header, so the damage lies in the picture's data.
                size_t from = payload_at(q) + (at == start ? 32 : 0);
                for (size_t b = from; b < TS; ++b) q[b] = static_cast<uint8_t>(rng());
                --left;
            }
        } else if (op == "merge-pes") {
            if (!merge_pes(ts, start, pid, std::max(arg, 1L))) return 1;
        } else {
            fprintf(stderr, "ts_damage: unknown operation %s\n", op.c_str());
            return 2;
        }
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
    return out ? 0 : 1;
}
