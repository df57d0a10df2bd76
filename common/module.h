// The command module frame: what all nine modules share. The exported entry points,
// the host window's messages, the option words, output, the path-buffer helpers, the
// expansion of file specifications (common/expand.h) and the owners of files, blocks and
// locks (common/owners.h).
//
// Naming. The names of the modules' design keep their spelling, whatever style they
// follow: the entry points (MODULEPROC, LIBMAIN, OPTIONSDLG); the module variables with
// their type prefix (hMod, szSearch, bPrintName, bVerbose, hCompBuff1, CompBuff1, szLine,
// nColumn); the internal procedures and types named in that design (TypeFile,
// OutputFile, ParseNames, GrepFile, CopyFile, CompFile, Delete, RecurseDelete, DoADir,
// DisplayDirectoryListingLine, fDatetoStr, NameList, AddToNameList). Everything else
// follows the platform's style: types and procedures in PascalCase, variables and fields
// in snake_case, constants shared by modules in upper case (PATH_BUFFER, EXPAND_READY),
// constants of one module as kPascalCase (kUsage); the Windows and DOS names of the
// platform's C boundary (GlobalAlloc, _lopen, FindRecord) stay as they are.
#pragma once

#include "common/expand.h"
#include "common/owners.h"
#include "ombkit/ombkit.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/api/user.h"

// ---- Messages to the host window.
constexpr UINT WM_HOST_PRINT = WM_USER + 0;       // lparam: a NUL-terminated text
constexpr UINT WM_HOST_GETCOLUMNS = WM_USER + 5;  // result: names per line, 16-bit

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

// A message buffer large enough for two rebuilt paths and the words around them: the
// echo line of copy and mv, the heading of comp.
constexpr size_t MESSAGE_BUFFER = 2 * REBUILT_PATH_TEXT + 128;

// Formats `format`, whose only conversions are one or two "%s", with `first` and
// `second`, and sends it: as one message when it fits MESSAGE_BUFFER, otherwise as the
// format's own runs of text and the two words, each sent whole (long runs in pieces).
// For words of any length, such as a specification too long for a path buffer.
void PrintWithTexts(HWND hwnd, LPCSTR format, LPCSTR first, LPCSTR second = nullptr);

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

// Just after the last "\" or ":" of the text, every character examined, the first
// included; the start of the text when it holds neither.
LPSTR NamePositionFromEnd(LPSTR path);

// The same search, but backwards from the first wildcard ("*", or "?" when there is
// no "*"). nullptr when the text holds no wildcard.
LPSTR NamePositionBeforeWildcard(LPSTR path);

// The last character of a text, 0 for an empty one.
char LastChar(LPCSTR text);
