// comp: compares files byte for byte, through two compare buffers the module takes
// when it loads and keeps until it unloads.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: comp <file1> <file2>\n";
constexpr DWORD kCompareBuffer = 32768;

HGLOBAL hCompBuff1 = 0;
HGLOBAL hCompBuff2 = 0;

}  // namespace

// Without both buffers the module does not load; the first is not kept alone.
BOOL ModuleLoad(void) {
    hCompBuff1 = GlobalAlloc(GMEM_MOVEABLE, kCompareBuffer);
    if (hCompBuff1 == 0) return 0;
    hCompBuff2 = GlobalAlloc(GMEM_MOVEABLE, kCompareBuffer);
    if (hCompBuff2 == 0) {
        hCompBuff1 = GlobalFree(hCompBuff1);
        return 0;
    }
    return 1;
}

void ModuleUnload(void) {
    GlobalFree(hCompBuff1);
    GlobalFree(hCompBuff2);
    hCompBuff1 = hCompBuff2 = 0;
}

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* /*argv*/) {
    if (argc != 3) {
        Print(hwnd, kUsage);
        return 1;
    }
    return 1;
}
