// Path-buffer helpers: every copy into a fixed buffer is measured first, and the name
// position of a specification is found the way every command finds it.
#include <cstring>

#include "common/module.h"

bool CopyInto(char* buffer, size_t capacity, LPCSTR text) {
    const size_t length = std::strlen(text);
    if (length >= capacity) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

bool AppendTo(char* buffer, size_t capacity, LPCSTR text) {
    const size_t used = std::strlen(buffer);
    return used < capacity && CopyInto(buffer + used, capacity - used, text);
}

namespace {

// Backwards from `from` (exclusive) to the start of `path`, the first "\" or ":".
LPSTR AfterSeparatorBefore(LPSTR path, LPSTR from) {
    for (LPSTR p = from; p > path;) {
        --p;
        if (*p == '\\' || *p == ':') return p + 1;
    }
    return path;
}

}  // namespace

LPSTR NamePositionFromEnd(LPSTR path) {
    return AfterSeparatorBefore(path, path + std::strlen(path));
}

LPSTR NamePositionBeforeWildcard(LPSTR path) {
    LPSTR wildcard = LSTRCHR(path, '*');
    if (wildcard == nullptr) wildcard = LSTRCHR(path, '?');
    return wildcard == nullptr ? nullptr : AfterSeparatorBefore(path, wildcard);
}

char LastChar(LPCSTR text) {
    const size_t length = std::strlen(text);
    return length == 0 ? '\0' : text[length - 1];
}
