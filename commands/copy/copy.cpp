// copy: copies files onto a file, into a directory or into the current directory.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: copy <sourcefile> <destfile>\n";

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* /*argv*/) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    return 1;
}
