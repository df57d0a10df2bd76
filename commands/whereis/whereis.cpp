// whereis: walks the directory tree of the current drive and sends the path of every
// file whose name matches one of the patterns.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: whereis [-s] file(s)\n   -s : search in subdirectories only\n";
constexpr char kUnknownOption[] = "whereis: Unknown option\n";

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    BOOL below_current = 0;
    const int16_t first =
        ReadOptions(hwnd, argc, argv, 's', &below_current, kUnknownOption, kUsage);
    if (first < 0) return 1;
    return 1;
}
