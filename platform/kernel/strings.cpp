// The KERNEL string calls and procedure instances. Under Windows a procedure instance is
// a thunk that loads the module's data segment; here the host's DataSegmentScope does
// that, so the procedure itself serves.
#include <cstdint>
#include <cstring>

#include "platform/api/kernel.h"

extern "C" {

/* MakeProcInstance (KERNEL.51) */
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    return proc;
}

/* FreeProcInstance (KERNEL.52) */
void FreeProcInstance(FARPROC) {}

/* lstrcpy (KERNEL.88) */
LPSTR lstrcpy(LPSTR dest, LPCSTR src) {
    return std::strcpy(dest, src);
}

/* lstrcat (KERNEL.89) */
LPSTR lstrcat(LPSTR dest, LPCSTR src) {
    return std::strcat(dest, src);
}

// Copies at most max_chars - 1 characters and always terminates; max_chars below 1
// leaves dest alone, as there is no room even for the NUL.
/* lstrcpyn (KERNEL.353) */
LPSTR lstrcpyn(LPSTR dest, LPCSTR src, int16_t max_chars) {
    if (dest == nullptr || max_chars < 1) return dest;
    const size_t room = static_cast<size_t>(max_chars) - 1;
    const size_t length = src == nullptr ? 0 : strnlen(src, room);
    std::memcpy(dest, src == nullptr ? "" : src, length);
    dest[length] = '\0';
    return dest;
}

// A 16-bit length: a longer string reports the largest length that fits, never a
// negative one that a caller would take for a size.
/* lstrlen (KERNEL.90) */
int16_t lstrlen(LPCSTR text) {
    if (text == nullptr) return 0;
    return static_cast<int16_t>(strnlen(text, INT16_MAX));
}

}  // extern "C"
