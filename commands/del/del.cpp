// del: deletes the files a specification names, or with -r a whole directory subtree.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: del [-r] file(s)\n   -r : recursively delete subdirectories\n";
constexpr char kUnknownOption[] = "del: Unknown option\n";

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    BOOL recursive = 0;
    const int16_t first = ReadOptions(hwnd, argc, argv, 'r', &recursive, kUnknownOption, kUsage);
    if (first < 0) return 1;
    if (first >= argc) {
        Print(hwnd, kUsage);
        return 1;
    }
    return 1;
}
