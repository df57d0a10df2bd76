// mv: moves or renames files within one drive.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: mv <sourcefile> <destfile>\n";

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* /*argv*/) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    return 1;
}
