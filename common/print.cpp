// Messages that show words of any length, such as a path the user typed: one message
// when it fits the buffer, in pieces otherwise, never cut.
#include <cstring>

#include "common/module.h"

namespace {

// Sends text[0, length) as messages of at most `buffer` - 1 characters.
void PrintRun(HWND hwnd, LPCSTR text, size_t length) {
    char piece[MESSAGE_BUFFER];
    while (length > 0) {
        const size_t part = length < sizeof piece - 1 ? length : sizeof piece - 1;
        std::memcpy(piece, text, part);
        piece[part] = '\0';
        Print(hwnd, piece);
        text += part;
        length -= part;
    }
}

bool IsTextConversion(LPCSTR p) {
    return p[0] == '%' && p[1] == 's';
}

}  // namespace

void PrintWithTexts(HWND hwnd, LPCSTR format, LPCSTR first, LPCSTR second) {
    size_t needed = 1;
    int16_t texts = 0;
    for (LPCSTR p = format; *p != '\0'; ++p) {
        if (IsTextConversion(p)) {
            needed += std::strlen(texts++ == 0 ? first : second);
            ++p;
        } else {
            ++needed;
        }
    }
    if (needed <= MESSAGE_BUFFER) {
        char message[MESSAGE_BUFFER];
        wsprintf(message, format, first, second);
        Print(hwnd, message);
        return;
    }
    // Each run of the format's own text, then each word, as messages of their own.
    texts = 0;
    LPCSTR run = format;
    for (LPCSTR p = format;; ++p) {
        const bool conversion = IsTextConversion(p);
        if (!conversion && *p != '\0') continue;
        PrintRun(hwnd, run, static_cast<size_t>(p - run));
        if (*p == '\0') return;
        Print(hwnd, texts++ == 0 ? first : second);
        ++p;
        run = p + 1;
    }
}
