// The shell's support library the command modules import by name.
#pragma once

#include "platform/api/windef.h"

extern "C" {

struct DOSFILE;
using HLFILE = DOSFILE*;  // a handle of LFOPEN; null when the file could not be opened

void YIELDTOOTHERS(void);
int16_t ISDIRECTORY(LPCSTR path);  // nonzero for an existing directory; 0 for wildcards
LPSTR LSTRCHR(LPCSTR text, int16_t character);
LPSTR LSTRSTR(LPCSTR text, LPCSTR wanted);  // an empty `wanted` matches at the start
HLFILE LFOPEN(LPCSTR path, LPCSTR mode);
LPSTR LFGETS(LPSTR buffer, int16_t size, HLFILE file);  // one whole line per call
void LFCLOSE(HLFILE file);

}  // extern "C"
