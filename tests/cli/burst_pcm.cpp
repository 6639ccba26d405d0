// burst_pcm IN.aac OUT.pcm: the ADTS stream IN wrapped in IEC 61937 bursts, written as raw
// 16-bit little-endian stereo PCM (the fixture that sample_media.sh muxes with pictures).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "burst_wrap.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: burst_pcm IN.aac OUT.pcm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm = wrap_adts_in_bursts(adts);
    if (pcm.empty()) {
        fprintf(stderr, "burst_pcm: no ADTS frame in %s\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    for (int16_t v : pcm) {
        const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
    return out ? 0 : 1;
}
