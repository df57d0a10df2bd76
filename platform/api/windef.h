// Fixed-width stand-ins for the Windows 3.x types the command modules are written in.
// A far pointer becomes a native pointer; every number keeps its 16- or 32-bit width.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint16_t;
using LONG = int32_t;

using HANDLE = uint16_t;
using HWND = uint16_t;
using HINSTANCE = uint16_t;
using HGLOBAL = uint16_t;
using HLOCAL = uint16_t;
using HFILE = int16_t;

using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

using WPARAM = uint16_t;
using LPARAM = intptr_t;  // carries a far pointer, so it is pointer-wide here
using LRESULT = int32_t;

// Generic procedure pointer; void(*)(void) is the type casts to and from are meant for.
using FARPROC = void (*)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Entry points that cross a module boundary are plain C symbols.
#define OMB_EXPORT extern "C" __attribute__((visibility("default")))
