// The USER calls the command modules make: messages to the host window, formatting,
// message boxes, dialogs and the Windows character set (Windows-1252).
#pragma once

#include <cstdarg>

#include "platform/api/api.h"
#include "platform/api/windef.h"

OMBPLAT_API_BEGIN

extern "C" {

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
using DLGPROC = BOOL (*)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONQUESTION = 0x0020;

constexpr int16_t IDOK = 1;
constexpr int16_t IDCANCEL = 2;
constexpr int16_t IDYES = 6;
constexpr int16_t IDNO = 7;

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Formatting with the conversions of Windows wsprintf: %s %c %d %u %x %X %ld %lu %lx %lX,
// a width, "-" and "0" flags, "%%"; %d, %u and %x read a 16-bit value, the l forms 32 bits.
// Our extension: %lld and %llu read 64 bits. Never writes more than `capacity` bytes
// (NUL included); returns the length written, without the NUL.
int16_t wvnsprintf(LPSTR out, size_t capacity, LPCSTR format, va_list args);
int16_t wnsprintf(LPSTR out, size_t capacity, LPCSTR format, ...);

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

int16_t DialogBox(HINSTANCE instance, LPCSTR template_name, HWND owner, FARPROC dialog_proc);
void EndDialog(HWND dialog, int16_t result);

LPSTR AnsiLower(LPSTR text);  // in place, over Windows-1252; returns text
LPSTR AnsiUpper(LPSTR text);
int16_t lstrcmp(LPCSTR a, LPCSTR b);  // the Windows 3.x collation, see platform/user/charset.cpp
int16_t lstrcmpi(LPCSTR a, LPCSTR b);

}  // extern "C"

// wsprintf into a caller's array: the capacity comes from the array's type, so a
// message can never be written past its buffer. A bare pointer does not compile.
/* wsprintf (USER.420) */
template <size_t N>
inline int16_t wsprintf(char (&out)[N], LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int16_t written = wvnsprintf(out, N, format, args);
    va_end(args);
    return written;
}

OMBPLAT_API_END
