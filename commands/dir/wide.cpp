// The wide listing of dir: the names gathered in a NameList, sorted by lstrcmp and
// set in as many columns as the shell's window reports.
#include <cstring>

#include "dir.h"

namespace {

constexpr int32_t kGrowth = 650;     // a name with its NUL takes at most 13 bytes
constexpr int16_t kMostColumns = 7;  // 17 * 7 + 1 bytes fill the line

// The pending line and the names on it, kept from one call to the next.
char szLine[120];
int16_t nColumn = 0;

// What the shell answers, held to what the line can take: more than seven names do
// not fit, and fewer than one would end a line before every name.
int16_t AskColumns(HWND hwnd) {
    const auto answer = static_cast<int16_t>(SendMessage(hwnd, WM_HOST_GETCOLUMNS, 0, 0));
    if (answer > kMostColumns) return kMostColumns;
    return answer < 1 ? 1 : answer;
}

void SendPendingLine(HWND hwnd) {
    AppendTo(szLine, "\n");
    Print(hwnd, szLine);
    nColumn = 0;
}

void PlaceWideName(HWND hwnd, LPCSTR name) {
    if (nColumn >= AskColumns(hwnd)) SendPendingLine(hwnd);
    const size_t used = nColumn == 0 ? 0 : std::strlen(szLine);
    wnsprintf(szLine + used, sizeof szLine - used, nColumn == 0 ? "%-16s" : "\t%-16s", name);
    ++nColumn;
}

LPSTR* LockIndex(const NameList* list) {
    return static_cast<LPSTR*>(LocalLock(list->hIndex));
}

// One pass of a bottom-up merge sort: runs of `width` in `from` merged into `to`.
void MergePass(LPSTR* from, LPSTR* to, int32_t count, int32_t width) {
    for (int32_t start = 0; start < count; start += 2 * width) {
        const int32_t middle = start + width < count ? start + width : count;
        const int32_t end = start + 2 * width < count ? start + 2 * width : count;
        int32_t left = start, right = middle, out = start;
        while (left < middle && right < end)
            to[out++] = lstrcmp(from[right], from[left]) < 0 ? from[right++] : from[left++];
        while (left < middle) to[out++] = from[left++];
        while (right < end) to[out++] = from[right++];
    }
}

}  // namespace

void DisplayWideLine(HWND hwnd, LPCSTR name) {
    if (name != nullptr) {
        PlaceWideName(hwnd, name);
    } else if (nColumn != 0) {
        SendPendingLine(hwnd);
    }
}

void InitNameList(NameList* list) {
    list->hText = LocalAlloc(LMEM_MOVEABLE, kGrowth);
    list->hIndex = 0;
    list->lpText = static_cast<LPSTR>(LocalLock(list->hText));
    list->cbAlloc = list->lpText != nullptr ? kGrowth : 0;
    list->cbUsed = 0;
    list->nNames = 0;
}

void AddToNameList(NameList* list, LPCSTR name) {
    const auto length = static_cast<int32_t>(std::strlen(name)) + 1;
    const int32_t need = list->cbUsed + length;
    if (need > list->cbAlloc) {
        LocalUnlock(list->hText);
        const HLOCAL grown =
            LocalReAlloc(list->hText, static_cast<DWORD>(list->cbAlloc + kGrowth), LMEM_MOVEABLE);
        if (grown != 0) {
            list->hText = grown;
            list->cbAlloc += kGrowth;
        }
        list->lpText = static_cast<LPSTR>(LocalLock(list->hText));
        // A heap that cannot grow keeps the names it has; this one is left out.
        if (grown == 0 || list->lpText == nullptr) return;
    }
    std::memcpy(list->lpText + list->cbUsed, name, static_cast<size_t>(length));
    list->cbUsed = need;
    ++list->nNames;
}

// A merge sort in place of an exchange sort: lstrcmp's order in n log n comparisons,
// still with a yield after every pass.
void SortNameList(NameList* list) {
    const int32_t count = list->nNames;
    list->hIndex = LocalAlloc(LMEM_MOVEABLE, static_cast<DWORD>(count) * sizeof(LPSTR));
    const HLOCAL hScratch = LocalAlloc(LMEM_MOVEABLE, static_cast<DWORD>(count) * sizeof(LPSTR));
    LPSTR* index = LockIndex(list);
    auto* scratch = static_cast<LPSTR*>(LocalLock(hScratch));
    if (count > 0 && (index == nullptr || scratch == nullptr)) {
        list->nNames = 0;  // nothing can be sorted, so nothing is sent
    } else {
        LPSTR name = list->lpText;
        for (int32_t k = 0; k < count; ++k) {
            index[k] = name;
            name += std::strlen(name) + 1;
        }
        LPSTR* from = index;
        LPSTR* to = scratch;
        for (int32_t width = 1; width < count; width *= 2) {
            MergePass(from, to, count, width);
            LPSTR* swap = from;
            from = to;
            to = swap;
            YIELDTOOTHERS();
        }
        if (from != index) std::memcpy(index, from, static_cast<size_t>(count) * sizeof(LPSTR));
    }
    LocalUnlock(hScratch);
    LocalFree(hScratch);
    LocalUnlock(list->hIndex);
}

void OutputNameList(HWND hwnd, NameList* list, uint16_t flags) {
    LPSTR* index = LockIndex(list);
    for (int32_t k = 0; index != nullptr && k < list->nNames; ++k)
        DisplayDirectoryListingLine(hwnd, index[k], nullptr, flags);
    LocalUnlock(list->hIndex);
    DisplayDirectoryListingLine(hwnd, nullptr, nullptr, flags);
}

void DeinitNameList(NameList* list) {
    LocalUnlock(list->hText);
    LocalFree(list->hText);
    LocalFree(list->hIndex);
}
