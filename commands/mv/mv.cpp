// mv: moves or renames files within one drive. Nothing is read or written: each match
// is renamed, and a rename never replaces a file and never leaves its drive.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: mv <sourcefile> <destfile>\n";
constexpr char kFileNotFound[] = "File not found: \"%s\"\n";
constexpr char kEcho[] = "%s \t=> %s\n";
constexpr char kCantMove[] = "Couldn't move \"%s\" to \"%s\"\n";

// Nonzero: every move is echoed before it is made. Nothing changes it.
int16_t bVerbose = 1;

// A path too long for its buffer names no file the rename could reach: it is reported
// as a rename that did not take place, with both paths whole.
BOOL MoveMatch(HWND hwnd, const FileMatch* match, void* /*context*/) {
    if (bVerbose) PrintWithTexts(hwnd, kEcho, match->path, match->second);
    if (match->too_long != 0 || _rename(match->path, match->second) != 0) {
        PrintWithTexts(hwnd, kCantMove, match->path, match->second);
    }
    YIELDTOOTHERS();
    return 1;
}

}  // namespace

// A source that does not fit the path buffer is a file that is not there; a destination
// that does not fit is a name no file can be given. Both reports show the words whole.
OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    LPCSTR destination = argc >= 3 ? argv[2] : nullptr;
    Expansion expansion;
    int16_t status = ExpandPair(&expansion, argv[1], destination, 0);
    if (status == EXPAND_READY)
        status = ForEachMatch(hwnd, &expansion, _A_NORMAL, MoveMatch, nullptr);
    if (status == EXPAND_NOT_FOUND) {
        PrintWithTexts(hwnd, kFileNotFound, expansion.first.text);
    } else if (status == EXPAND_TOO_LONG) {
        PrintWithTexts(hwnd, kFileNotFound, argv[1]);
    } else if (status == EXPAND_SECOND_TOO_LONG) {
        PrintWithTexts(hwnd, kCantMove, argv[1], destination);
    }
    return 1;
}
