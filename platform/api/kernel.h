// The KERNEL calls the command modules make: the local and global heaps, procedure
// instances, strings, files by DOS path.
// Windows names at this C boundary; the C++ side lives in the parts of platform/: the
// heap and strings in kernel/, the file calls with the other DOS files in dos/files/.
#pragma once

#include "platform/api/api.h"
#include "platform/api/windef.h"

OMBPLAT_API_BEGIN

extern "C" {

// ---- Local heap: one per module data segment (the segment is the module's instance).
// Sizes are 32-bit here: a stand-in local heap is not limited to 64 KB.
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;

BOOL LocalInit(UINT segment, UINT start, UINT end);
HLOCAL LocalAlloc(UINT flags, DWORD bytes);
HLOCAL LocalReAlloc(HLOCAL mem, DWORD bytes, UINT flags);
void* LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);  // 0 on success, the handle on failure
DWORD LocalSize(HLOCAL mem);

// ---- Global heap.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void* GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
DWORD GlobalSize(HGLOBAL mem);    // what was given, 0 for a bad handle
HGLOBAL GlobalFree(HGLOBAL mem);  // 0 on success, the handle on failure
void UnlockSegment(UINT segment);

// ---- Procedure instances (thunks under Windows; the procedure itself here).
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);

// ---- Strings. lstrcpy and lstrcat are unbounded as in Windows; module code uses
// lstrcpyn (which always terminates) or the bounded helpers of common/module.h.
LPSTR lstrcpy(LPSTR dest, LPCSTR src);
LPSTR lstrcpyn(LPSTR dest, LPCSTR src, int16_t max_chars);  // max_chars counts the NUL
LPSTR lstrcat(LPSTR dest, LPCSTR src);
int16_t lstrlen(LPCSTR text);

// ---- Files by DOS path. Share modes are kept per file identity (device and inode).
constexpr int16_t OF_READ = 0x0000;
constexpr int16_t OF_WRITE = 0x0001;
constexpr int16_t OF_READWRITE = 0x0002;
constexpr int16_t OF_SHARE_COMPAT = 0x0000;
constexpr int16_t OF_SHARE_EXCLUSIVE = 0x0010;
constexpr int16_t OF_SHARE_DENY_WRITE = 0x0020;
constexpr int16_t OF_SHARE_DENY_READ = 0x0030;
constexpr int16_t OF_SHARE_DENY_NONE = 0x0040;
constexpr HFILE HFILE_ERROR = -1;

HFILE _lopen(LPCSTR path, int16_t mode);
HFILE _lcreat(LPCSTR path, int16_t attribute);  // creates, or empties an existing file
// 0xFFFF (HFILE_ERROR) on failure. A count of 0xFFFF is also 65,535 bytes moved: both
// calls clear the DOS error when they start, so _doserrno() is 0 after a success.
UINT _lread(HFILE file, void* buffer, UINT bytes);
UINT _lwrite(HFILE file, const void* buffer, UINT bytes);
LONG _llseek(HFILE file, LONG offset, int16_t origin);  // origin 0 start, 1 current, 2 end
HFILE _lclose(HFILE file);                              // 0 on success

}  // extern "C"

OMBPLAT_API_END
