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

void GrepFile(HWND hwnd, LPCSTR path) {
    // Large enough for the longest path with a full piece behind it.
    char output[PATH_BUFFER + sizeof kNamedLine + PATH_BUFFER];
    DOSFILE* file = _fopen(path, "r");
    if (file == nullptr) {
        wsprintf(output, kCantOpen, path);
        Print(hwnd, output);
        return;
    }
    char piece[PATH_BUFFER];
    while (_fgets(piece, sizeof piece, file) != nullptr) {
        AnsiLower(piece);
        if (LSTRSTR(piece, szSearch) == nullptr) continue;
        if (bPrintName) {
            wsprintf(output, kNamedLine, path, piece);
            Print(hwnd, output);
        } else {
            Print(hwnd, piece);
        }
    }
    _fclose(file);
}

void ParseNames(HWND hwnd, LPCSTR specification) {
    char path[PATH_BUFFER];
    // A specification too long for the path buffer, or for a name behind its
    // directory prefix, names nothing the buffer can hold.
    if (!CopyInto(path, specification)) {
        Print(hwnd, kFileNotFound);
        return;
    }
    if (ISDIRECTORY(path)) return;
    LPSTR name_position = NamePositionFromEnd(path);
    FindRecord record;
    if (!RoomForName(path, name_position) || FindFirst(path, _A_NORMAL, &record) != 0) {
        Print(hwnd, kFileNotFound);
        return;
    }
    do {
        YIELDTOOTHERS();
        PlaceName(path, name_position, record.name);
        GrepFile(hwnd, path);
    } while (FindNext(&record) == 0);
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
