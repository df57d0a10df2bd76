// type: prints text files into the shell's window, line by line, in pieces of at most
// 129 characters, one message per piece.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: type file(s)\n";
constexpr char kFileNotFound[] = "File not found\n";
constexpr char kCantOpen[] = "Can't open file %s\n";

void OutputFile(HWND hwnd, LPCSTR path) {
    DOSFILE* file = _fopen(path, "r");
    if (file == nullptr) {
        char message[PATH_BUFFER + sizeof kCantOpen];
        wsprintf(message, kCantOpen, path);
        Print(hwnd, message);
        return;
    }
    char piece[PATH_BUFFER];
    while (_fgets(piece, sizeof piece, file) != nullptr) Print(hwnd, piece);
    _fclose(file);
}

int16_t TypeFile(HWND hwnd, LPCSTR specification) {
    char path[PATH_BUFFER];
    // A specification too long for the path buffer, or for a name behind its
    // directory prefix, names nothing the buffer can hold.
    if (!CopyInto(path, specification)) {
        Print(hwnd, kFileNotFound);
        return 1;
    }
    if (ISDIRECTORY(path)) return 1;
    LPSTR name_position = NamePositionFromEnd(path);
    FindRecord record;
    if (!RoomForName(path, name_position) || FindFirst(path, _A_NORMAL, &record) != 0) {
        Print(hwnd, kFileNotFound);
        return 1;
    }
    do {
        YIELDTOOTHERS();
        PlaceName(path, name_position, record.name);
        OutputFile(hwnd, path);
    } while (FindNext(&record) == 0);
    return 1;
}

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc - 1 < 1) {
        Print(hwnd, kUsage);
        return 1;
    }
    for (int16_t word = 1; word < argc; ++word) TypeFile(hwnd, argv[word]);
    return 1;
}
