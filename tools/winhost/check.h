// Results of a scenario: every check prints one line; any failure makes the run fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool check(bool ok, std::string_view what);
bool check_eq(int64_t got, int64_t want, std::string_view what);
// Byte strings (code-page-932 texts); a failure shows both in hex.
bool check_bytes(std::string_view got, std::string_view want, std::string_view what);
void note(std::string_view text);
int failures();

std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;
