// What the long and the wide listings of dir share.
#pragma once

#include "common/module.h"

// Bit 0 of the format flags: the long form. "-w" clears it.
constexpr uint16_t DIR_LONG_FORM = 0x0001;

// Long form: formats and sends the line for `record`. Wide form: places `name` in the
// pending line, or with a null name ends the listing's last line.
void DisplayDirectoryListingLine(HWND hwnd, LPCSTR name, const FindRecord* record, uint16_t flags);

// The wide branch: with a name, places it; with a null name, ends the last line.
void DisplayWideLine(HWND hwnd, LPCSTR name);

// The names of a wide listing, packed one after another in the module's local heap
// and sorted through an array of pointers. Counts are 32-bit: a directory of 100,000
// names does not fit 16-bit ones.
struct NameList {
    HLOCAL hText;     // moveable block of the packed names
    HLOCAL hIndex;    // moveable block of pointers into it, from SortNameList on
    LPSTR lpText;     // the text block, locked from InitNameList to DeinitNameList
    int32_t cbAlloc;  // bytes allocated for the text block
    int32_t cbUsed;   // bytes of it in use
    int32_t nNames;
};

void InitNameList(NameList* list);
void AddToNameList(NameList* list, LPCSTR name);
void SortNameList(NameList* list);
void OutputNameList(HWND hwnd, NameList* list, uint16_t flags);
void DeinitNameList(NameList* list);
