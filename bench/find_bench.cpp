// Times one directory search (FindFirst, then FindNext to the end) over a directory,
// as a command would run it: bench/run.sh compares it with ls.
//   find_bench HOST_DIR [ATTRIBUTE] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/api/dos.h"
#include "platform/dos/paths/drives.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: find_bench HOST_DIR [ATTRIBUTE] [RUNS]\n");
        return 2;
    }
    const auto attribute =
        static_cast<uint16_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0x10);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (const auto mounted = ombrel::dos::Mount('C', argv[1]); !mounted) {
        std::fprintf(stderr, "find_bench: %s\n", mounted.error().c_str());
        return 1;
    }
    double best = 1e9;
    long entries = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        FindRecord record;
        entries = 0;
        for (int16_t found = FindFirst("C:\\*.*", attribute, &record); found == 0;
             found = FindNext(&record))
            ++entries;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    std::printf("%ld entries, best of %d: %.4f s\n", entries, runs, best);
    return 0;
}
