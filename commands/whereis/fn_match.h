// whereis's match of a file name against one of its patterns. In a header of its own so
// that the fuzz target checks the very code the module runs; the module exports nothing
// more for it.
#pragma once

#include <cstdint>

namespace whereis {

inline char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `*` passes over the rest of the base name or of the extension, never both; `?`
// takes any one character, the dot included, and where the name has ended it takes
// nothing. Only ASCII letters are folded.
inline int16_t FnMatch(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* q = name;
    for (;;) {
        if (*p == '\0') return *q == '\0' ? 1 : 0;
        if (*p == '*') {
            while (*p != '\0' && *p != '.') ++p;
            while (*q != '\0' && *q != '.') ++q;
            continue;
        }
        if (*p == '?') {
            ++p;
            if (*q != '\0') ++q;
            continue;
        }
        if (FoldAscii(*p) != FoldAscii(*q)) return 0;
        ++p;
        ++q;
    }
}

}  // namespace whereis
