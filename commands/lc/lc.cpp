// lc: counts the lines of text files and the pages they fill at 60 and at 80 lines
// per page, with a total when more than one file was found.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: lc filename(s)\n";
constexpr char kCantOpen[] = "couldn't open %s\n";
// Counted in 64 bits: a 16-bit count would wrap at 32767 lines, and a 32-bit total
// at a few files of a billion short lines.
constexpr char kReport[] = "%s has %lld lines, for %lld pages at 60 lpp, or %lld at 80 lpp\n";
constexpr char kTotal[] = "\nTotal lines is: %lld\n";
constexpr int16_t kLineArea = 100;

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    char line[kLineArea];
    int64_t total = 0;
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
            int64_t reads = 0;
            while (LFGETS(line, kLineArea, file) != nullptr) ++reads;
            wsprintf(line, kReport, record.name, static_cast<long long>(reads + 1),
                     static_cast<long long>(reads / 60 + 1),
                     static_cast<long long>(reads / 80 + 1));
            Print(hwnd, line);
            total += reads + 1;
            LFCLOSE(file);
        } while (FindNext(&record) == 0);
    }
    if (files_found > 1) {
        wsprintf(line, kTotal, static_cast<long long>(total));
        Print(hwnd, line);
    }
    return 1;
}
