// The decoder beside the module on Linux, installed as faad.EXE: accepts the module's decoder
// command line and decodes the named AAC file with ffmpeg into headerless 48 kHz 16-bit
// little-endian stereo PCM on standard output, from the first sample. ffmpeg is run directly
// (no shell), and the path is read only as a file name ("file:" keeps ffmpeg from taking it
// for a protocol or a device).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "decoder_args.h"

int main(int argc, char** argv) {
    const char* aac = decoder_input(argc, argv);
    if (!aac) {
        fprintf(stderr, "usage: faad.EXE -d -f 2 -F 0x330D -q -w <file.aac>\n");
        return 2;
    }
    std::string input = std::string("file:") + aac;
    const char* args[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                          "-i", input.c_str(), "-vn", "-sn", "-dn",
                          "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2",
                          "pipe:1", nullptr};
    execvp(args[0], const_cast<char* const*>(args));
    perror("faad.EXE: ffmpeg");
    return 127;
}
