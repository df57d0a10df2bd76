// The command module frame: what all nine modules share. The exported entry points,
// the host window's messages, the option words, output, and the path-buffer helpers
// that rebuild each match's path without ever writing past a buffer.
#pragma once

#include "ombkit/ombkit.h"
#include "platform/dos.h"
#include "platform/kernel.h"
#include "platform/user.h"

// ---- Messages to the host window.
constexpr UINT WM_HOST_PRINT = WM_USER + 0;       // lparam: a NUL-terminated text
constexpr UINT WM_HOST_GETCOLUMNS = WM_USER + 5;  // result: names per line, 16-bit

// ---- Path buffers: 129 characters and a NUL; 79 and a NUL in dir and whereis.
constexpr size_t PATH_BUFFER = 130;
constexpr size_t SHORT_PATH_BUFFER = 80;

// ---- The instance handle, set by LIBMAIN. Each module has its own.
extern HINSTANCE hMod;

// ---- Exported entry points, at the ordinals of every module's .def file.
OMB_EXPORT int16_t LIBMAIN(HINSTANCE instance, WORD data_segment, WORD heap_size,
                           LPSTR command_line);                                       // @1
OMB_EXPORT int16_t WEP(int16_t exit_code);                                            // @2
OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv);                  // @3
OMB_EXPORT int16_t SHOWOPTIONS(HWND owner);                                           // @4
OMB_EXPORT int16_t SHOWABOUT(HWND owner);                                             // @5
OMB_EXPORT BOOL OPTIONSDLG(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);  // @6
OMB_EXPORT BOOL ABOUTDLG(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);    // @7

// The library's start-up routine, its ELF entry point: sets up the local heap of the
// size in the .def file and calls LIBMAIN. 0 makes the load fail.
extern "C" int16_t LibEntry(HINSTANCE instance, WORD data_segment, WORD heap_size,
                            LPSTR command_line);

// A module that takes or frees something for its lifetime defines these; the frame's
// defaults do nothing. ModuleLoad returning 0 makes the load fail.
BOOL ModuleLoad(void);
void ModuleUnload(void);

// ---- Output: one WM_HOST_PRINT per piece.
inline void Print(HWND hwnd, LPCSTR text) {
    SendMessage(hwnd, WM_HOST_PRINT, 0, reinterpret_cast<LPARAM>(text));
}

// ---- Option words: while a word begins with "-", its second character alone is
// looked at. The command's letter sets *option; anything else sends `unknown` and
// `usage` and gives -1. Otherwise gives the index of the first word after the options.
int16_t ReadOptions(HWND hwnd, int16_t argc, LPSTR* argv, char letter, BOOL* option, LPCSTR unknown,
                    LPCSTR usage);

// ---- Path buffers. Each copy tests the length first: false, and nothing written,
// when the text would not fit with its NUL.
bool CopyInto(char* buffer, size_t capacity, LPCSTR text);
bool AppendTo(char* buffer, size_t capacity, LPCSTR text);

template <size_t N>
inline bool CopyInto(char (&buffer)[N], LPCSTR text) {
    return CopyInto(buffer, N, text);
}
template <size_t N>
inline bool AppendTo(char (&buffer)[N], LPCSTR text) {
    return AppendTo(buffer, N, text);
}

// True when a found name of up to 12 characters fits at `position`. Commands refuse a
// specification whose directory prefix leaves less room (DOS paths are far shorter).
template <size_t N>
inline bool RoomForName(const char (&buffer)[N], LPCSTR position) {
    return static_cast<size_t>(position - buffer) + sizeof(FindRecord::name) <= N;
}

// Writes a found name at `position` inside `buffer` (replacing what stood there).
// False, and nothing written, when the rebuilt path would not fit.
template <size_t N>
inline bool PlaceName(char (&buffer)[N], LPSTR position, LPCSTR name) {
    return CopyInto(position, N - static_cast<size_t>(position - buffer), name);
}

// Just after the last "\" or ":" of the text, every character examined, the first
// included; the start of the text when it holds neither.
LPSTR NamePositionFromEnd(LPSTR path);

// The same search, but backwards from the first wildcard ("*", or "?" when there is
// no "*"). nullptr when the text holds no wildcard.
LPSTR NamePositionBeforeWildcard(LPSTR path);

// The last character of a text, 0 for an empty one.
char LastChar(LPCSTR text);
