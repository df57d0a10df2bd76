// What the fuzz targets share: the input split into NUL-separated fields, and a check
// that stops the run with a message when a result is wrong, not only on a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// The next field of `rest` up to a NUL (or its end); `rest` moves past it.
inline std::string_view NextField(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    const std::string_view field = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    return field;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

}  // namespace fuzz
