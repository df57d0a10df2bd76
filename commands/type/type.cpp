// type: prints text files into the shell's window, line by line, in pieces of at most
// 129 characters, one message per piece.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: type file(s)\n";
constexpr char kFileNotFound[] = "File not found\n";
constexpr char kCantOpen[] = "Can't open file %s\n";

// A path too long for the path buffer cannot be opened through it: it is reported as a
// file that cannot be opened, with its whole path.
void OutputFile(HWND hwnd, LPCSTR path, BOOL too_long) {
    UniqueTextFile file(too_long ? nullptr : _fopen(path, "r"));
    if (!file) {
        char message[REBUILT_PATH_TEXT + sizeof kCantOpen];
        wsprintf(message, kCantOpen, path);
        Print(hwnd, message);
        return;
    }
    char piece[PATH_BUFFER];
    while (_fgets(piece, sizeof piece, file.get()) != nullptr) Print(hwnd, piece);
}

BOOL TypeMatch(HWND hwnd, const FileMatch* match, void* /*context*/) {
    YIELDTOOTHERS();
    OutputFile(hwnd, match->path, match->too_long != 0);
    return 1;
}

// A directory is skipped without a word; a specification that does not fit the path
// buffer names nothing it can hold.
int16_t TypeFile(HWND hwnd, LPCSTR specification) {
    const int16_t status =
        ForEachFile(hwnd, specification, EXPAND_SKIP_DIRECTORY, TypeMatch, nullptr);
    if (status == EXPAND_NOT_FOUND || status == EXPAND_TOO_LONG) Print(hwnd, kFileNotFound);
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
