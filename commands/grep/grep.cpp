// grep: searches text files for a word without regard to case and sends every
// matching line piece, lowered, with the file's path in front when several files
// may match.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: grep spec file(s)\n";
constexpr char kFileNotFound[] = "File not found\n";
constexpr char kCantOpen[] = "Can't open file %s\n";
constexpr char kNamedLine[] = "%s - %s";

LPSTR szSearch = nullptr;  // the caller's argument 1, lowered in place
BOOL bPrintName = 0;

// Large enough for the longest path with a full piece behind it.
constexpr size_t kOutput = REBUILT_PATH_TEXT + sizeof kNamedLine + PATH_BUFFER;

// A path too long for the path buffer cannot be opened through it: it is reported as a
// file that cannot be opened, with its whole path.
void GrepFile(HWND hwnd, LPCSTR path, BOOL too_long) {
    char output[kOutput];
    UniqueTextFile file(too_long ? nullptr : _fopen(path, "r"));
    if (!file) {
        wsprintf(output, kCantOpen, path);
        Print(hwnd, output);
        return;
    }
    char piece[PATH_BUFFER];
    while (_fgets(piece, sizeof piece, file.get()) != nullptr) {
        AnsiLower(piece);
        if (LSTRSTR(piece, szSearch) == nullptr) continue;
        if (bPrintName) {
            wsprintf(output, kNamedLine, path, piece);
            Print(hwnd, output);
        } else {
            Print(hwnd, piece);
        }
    }
}

BOOL GrepMatch(HWND hwnd, const FileMatch* match, void* /*context*/) {
    YIELDTOOTHERS();
    GrepFile(hwnd, match->path, match->too_long != 0);
    return 1;
}

// A directory is skipped without a word; a specification that does not fit the path
// buffer names nothing it can hold.
void ParseNames(HWND hwnd, LPCSTR specification) {
    const int16_t status =
        ForEachFile(hwnd, specification, EXPAND_SKIP_DIRECTORY, GrepMatch, nullptr);
    if (status == EXPAND_NOT_FOUND || status == EXPAND_TOO_LONG) Print(hwnd, kFileNotFound);
}

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 3) {
        Print(hwnd, kUsage);
        return 1;
    }
    szSearch = argv[1];
    AnsiLower(szSearch);
    const int16_t specifications = argc - 2;
    bPrintName =
        specifications > 1 || LSTRCHR(argv[2], '*') != nullptr || LSTRCHR(argv[2], '?') != nullptr;
    for (int16_t word = 2; word < argc; ++word) ParseNames(hwnd, argv[word]);
    return 1;
}
