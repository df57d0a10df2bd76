// dir: lists the entries of one directory, in long form or, with -w, wide.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: dir [-w] [filespec]\n   -w : wide format (like UNIX)\n";
constexpr char kUnknownOption[] = "dir: Unknown option\n";

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    BOOL wide = 0;
    const int16_t first = ReadOptions(hwnd, argc, argv, 'w', &wide, kUnknownOption, kUsage);
    if (first < 0) return 1;
    return 1;
}
