// The input of the index pass over an MPEG-TS file with MPEG-2 or H.264 video. The file is
// handed to the demuxer as it is, except that the video's transport packets holding nothing but
// slice data past a picture's first slice are left out (the demuxer sees fewer packets and the
// positions after them shifted, which index_position makes the file's again). MPEG-2: packets
// of slice start codes only. H.264: packets without any start code, a kilobyte or more after
// the last one, and no NAL unit but slices before them in their PES. The parser then finds the
// same pictures, with the same headers, timestamps, flags and byte positions, in the same order
// among the audio packets, while it scans a small part of the bytes; the sizes come back whole
// through picture_size.
//
// Only PES packets that start with a picture's headers are thinned, and only where no start
// code could form across a gap: of unbounded length (as video PES are) and shorter than the
// demuxer's own chunk. Anything else goes over untouched.
#pragma once

#include <cstdint>
#include <string>

#include "libav_util.h"

// The first i >= from where d[i], d[i + 1], d[i + 2] are 00 00 01 and i + 3 < length (a start
// code whose code byte is among the bytes), or -1.
int find_start_prefix(const uint8_t* d, int from, int length);

// Whether two zero bytes stand together anywhere among d[0, 184), a transport packet's whole
// payload: where none do, no start code begins there.
bool has_zero_pair(const uint8_t* d);

// path opened as open_media(path, error) opens it; thinned where it is MPEG-TS with MPEG-2
// video.
format_ptr open_index_media(const std::string& path, std::string& error);
// path opened again for another reader of the same pass: thinned when `like` is.
format_ptr reopen_index_media(const AVFormatContext* like, const std::string& path,
                              std::string& error);
// A packet position ctx's demuxer gives (pkt.pos) made the file's: packets left out of the
// input shift the positions after them. False, and the pass lost, where it cannot be told.
bool index_position(AVFormatContext* ctx, int64_t& pos);
// The size of video packet pkt of ctx (its position the file's) as the unthinned file gives
// it; -1 when the packets read no longer match what was left out (the pass must be read again
// without thinning).
int32_t picture_size(AVFormatContext* ctx, const AVPacket& pkt);
// Whether picture_size has lost track on ctx: its pass must be read again without thinning.
bool index_input_lost(const AVFormatContext* ctx);
// Video packets of ctx left out so far.
int64_t packets_left_out(const AVFormatContext* ctx);
// From here on ctx reads the whole file again (for decoding its pictures); its next read must
// come after a seek.
void end_thinning(AVFormatContext* ctx);
