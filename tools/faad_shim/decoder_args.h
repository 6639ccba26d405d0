// The one command line the module gives its decoder:
//   faad.EXE -d -f 2 -F 0x330D -q -w <file.aac>
#pragma once

#include <cstring>

inline const char* decoder_input(int argc, char** argv) {
    static const char* const options[] = {"-d", "-f", "2", "-F", "0x330D", "-q", "-w"};
    constexpr int count = sizeof options / sizeof options[0];
    if (argc != count + 2) return nullptr;
    for (int i = 0; i < count; ++i)
        if (strcmp(argv[i + 1], options[i]) != 0) return nullptr;
    return argv[count + 1];
}
