// comp: compares files byte for byte, through two compare buffers the module takes
// when it loads and keeps until it unloads.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: comp <file1> <file2>\n";
constexpr char kNothingToCompare[] = "couldn't compare %s to %s\n";
constexpr char kHeading[] = "%s AND %s...\t";
constexpr char kCantOpen[] = "Can't open/find file %s\n";
constexpr char kCantRead[] = "Can't read file %s\n";
constexpr char kDifferentSizes[] = "Files are different sizes\n";
constexpr char kCompareOk[] = "Files compare OK\n";
constexpr char kDiffer[] = "Files DIFFER!\n";

constexpr DWORD kCompareBuffer = 32768;
constexpr UINT kBlock = 32768;  // one read fills at most one buffer
// Both files for reading with writes denied: two such opens do not exclude each other,
// so a file compares with itself.
constexpr int16_t kOpenMode = OF_READ | OF_SHARE_DENY_WRITE;

HGLOBAL hCompBuff1 = 0;
HGLOBAL hCompBuff2 = 0;
LPVOID CompBuff1 = nullptr;
LPVOID CompBuff2 = nullptr;

// The buffers' addresses for one command. A comp run during a yield of another locks
// the same blocks; when it ends, the addresses of the outer command are put back.
class CompBuffers {
public:
    CompBuffers(LPVOID first, LPVOID second) : outer1_(CompBuff1), outer2_(CompBuff2) {
        CompBuff1 = first;
        CompBuff2 = second;
    }
    ~CompBuffers() {
        CompBuff1 = outer1_;
        CompBuff2 = outer2_;
    }
    CompBuffers(const CompBuffers&) = delete;
    CompBuffers& operator=(const CompBuffers&) = delete;

private:
    LPVOID outer1_;
    LPVOID outer2_;
};

// A path that did not fit its path buffer names no file that can be opened.
HFILE OpenForCompare(LPCSTR path, BOOL too_long) {
    return too_long ? HFILE_ERROR : _lopen(path, kOpenMode);
}

// One read of a block, which must deliver exactly `expected` bytes: what remains of the
// length comp measured, at most a block, and 0 at that length. A failed read delivers no
// count. A read that delivers fewer bytes than remain has failed as surely: the file was
// cut under comp (another process may: the opens deny writing only through the layer),
// and the bytes it measured cannot be read. One that delivers more, or any at the
// measured length, finds the file grown past what was measured and compared. Either way
// false, and nothing is compared.
bool ReadBlock(HFILE file, LPVOID buffer, UINT expected) {
    return _lread(file, buffer, kBlock) == expected;
}

// Returns 0 when the pair was compared, equal or not; 1 when a file cannot be opened or
// read, or the lengths differ. Every path closes the second file before the first.
int16_t CompFile(HWND hwnd, LPCSTR second, LPCSTR first, uint16_t too_long) {
    PrintWithTexts(hwnd, kHeading, first, second);
    UniqueFile first_file(OpenForCompare(first, (too_long & MATCH_PATH_TOO_LONG) != 0));
    if (!first_file) {
        PrintWithTexts(hwnd, kCantOpen, first);
        return 1;
    }
    UniqueFile second_file(OpenForCompare(second, (too_long & MATCH_SECOND_TOO_LONG) != 0));
    if (!second_file) {
        first_file.reset();
        PrintWithTexts(hwnd, kCantOpen, second);
        return 1;
    }

    // The file whose length or read failed: both files are closed, then it is named.
    const auto unreadable = [&](LPCSTR path) -> int16_t {
        second_file.reset();
        first_file.reset();
        PrintWithTexts(hwnd, kCantRead, path);
        return 1;
    };

    // The true lengths: files past 4 GiB must not pass for equal by their low 32 bits.
    const int64_t second_length = _filelengthi64(second_file.get());
    const int64_t first_length = _filelengthi64(first_file.get());
    if (second_length < 0) return unreadable(second);
    if (first_length < 0) return unreadable(first);
    if (second_length != first_length) {
        second_file.reset();
        first_file.reset();
        Print(hwnd, kDifferentSizes);
        return 1;
    }

    // Blocks in step, each pair as long as what remains of the measured length, then one
    // read of the first at that length, which must find its end. No yield between the two
    // reads of a pair and their comparison, since a comp run during a yield fills the same
    // buffers. A file whose length changes meanwhile is reported as one that cannot be
    // read: "compare OK" is said only of two files read whole at the length measured.
    BOOL equal = 1;
    int64_t remaining = first_length;
    for (;;) {
        const UINT expected = remaining < kBlock ? static_cast<UINT>(remaining) : kBlock;
        if (!ReadBlock(first_file.get(), CompBuff1, expected)) return unreadable(first);
        if (expected == 0) break;
        if (!ReadBlock(second_file.get(), CompBuff2, expected)) return unreadable(second);
        if (_fmemcmp(CompBuff1, CompBuff2, expected) != 0) {
            equal = 0;
            break;
        }
        remaining -= expected;
        YIELDTOOTHERS();
    }
    // The second's last read fills its block when the measured length is whole blocks,
    // grown or not, and the second is never read further: its length tells if it grew.
    if (equal && _filelengthi64(second_file.get()) != second_length) return unreadable(second);
    Print(hwnd, equal ? kCompareOk : kDiffer);
    second_file.reset();
    first_file.reset();
    return 0;
}

BOOL CompMatch(HWND hwnd, const FileMatch* match, void* /*context*/) {
    CompFile(hwnd, match->second, match->path, match->too_long);
    YIELDTOOTHERS();
    return 1;
}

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

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc != 3) {
        Print(hwnd, kUsage);
        return 1;
    }
    // Locked for this command only; every return below unlocks them.
    GlobalLockScope lock1(hCompBuff1);
    GlobalLockScope lock2(hCompBuff2);
    if (!lock1 || !lock2) {
        // Nothing can be compared without the buffers.
        PrintWithTexts(hwnd, kNothingToCompare, argv[1], argv[2]);
        return 1;
    }
    CompBuffers buffers(lock1.get(), lock2.get());

    Expansion expansion;
    int16_t status = ExpandPair(&expansion, argv[1], argv[2], 0);
    if (status == EXPAND_READY)
        status = ForEachMatch(hwnd, &expansion, _A_NORMAL, CompMatch, nullptr);
    if (status == EXPAND_NOT_FOUND) {
        PrintWithTexts(hwnd, kNothingToCompare, expansion.first.text, expansion.second.text);
    } else if (status == EXPAND_TOO_LONG || status == EXPAND_SECOND_TOO_LONG) {
        // A specification that does not fit names nothing: the words as typed.
        PrintWithTexts(hwnd, kNothingToCompare, argv[1], argv[2]);
    }
    return 1;
}
