// lc: counts the lines of text files and the pages they fill at 60 and at 80 lines
// per page, with a total when more than one file was found.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: lc filename(s)\n";
constexpr char kCantOpen[] = "couldn't open %s\n";
// Counted in 32 bits: a 16-bit count would wrap at 32767 lines.
constexpr char kReport[] = "%s has %ld lines, for %ld pages at 60 lpp, or %ld at 80 lpp\n";
constexpr char kTotal[] = "\nTotal lines is: %ld\n";
constexpr int16_t kLineArea = 100;

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    char line[kLineArea];
    int32_t total = 0;
    int32_t files_found = 0;
    for (int16_t word = 1; word < argc; ++word) {
        FindRecord record;
        if (FindFirst(argv[word], _A_NORMAL, &record) != 0) continue;
        do {
            ++files_found;
            YIELDTOOTHERS();
            // The bare name, opened in the current directory.
            HLFILE file = LFOPEN(record.name, "r");
            if (file == nullptr) {
                wsprintf(line, kCantOpen, record.name);
                Print(hwnd, line);
                continue;
            }
            int32_t reads = 0;
            while (LFGETS(line, kLineArea, file) != nullptr) ++reads;
            wsprintf(line, kReport, record.name, reads + 1, reads / 60 + 1, reads / 80 + 1);
            Print(hwnd, line);
            total += reads + 1;
            LFCLOSE(file);
        } while (FindNext(&record) == 0);
    }
    if (files_found > 1) {
        wsprintf(line, kTotal, total);
        Print(hwnd, line);
    }
    return 1;
}
