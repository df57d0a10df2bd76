// whereis: walks the directory tree of the current drive, from its root or with -s from
// the current directory, and sends the path of every file whose name matches one of
// the patterns: one whole walk per pattern, depth first.
#include <climits>

#include "commands/whereis/fn_match.h"
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: whereis [-s] file(s)\n   -s : search in subdirectories only\n";
constexpr char kUnknownOption[] = "whereis: Unknown option\n";
constexpr char kWildcard[] = "*.*";

// Names and the directory bit come with every entry; the other attributes are read
// only for an entry the walk may send or enter.
constexpr uint16_t kSearch = _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND;

// The longest directory text a walk can build. The layer reaches a directory through
// a host path of at most PATH_MAX - 1 bytes, two or more bytes a level ("a/"), and a
// level adds at most 13 characters here (a backslash and an 8.3 name); one more for
// the "." of -s. Behind it go "\NAME.EXT\n" or "\*.*", and the NUL.
constexpr size_t kMostLevels = PATH_MAX / 2;
constexpr size_t kLongestDirectoryText = 1 + kMostLevels * (1 + 12);
constexpr size_t kWalkText = kLongestDirectoryText + 1 + 12 + 1 + 1;

// Directories a walk starts from: its start directory, then each one a link led to
// outside what the walk had covered.
constexpr int16_t kMostWalkRoots = 256;

// One walk of the tree for one pattern. The directory text of the level being walked
// is grown by each level and cut back when the level returns, so one buffer serves
// every depth.
struct Walk {
    HWND hwnd;
    LPCSTR wildcard;
    LPCSTR pattern;
    int16_t nRoots;
    int16_t nLinkLevels;  // levels entered through a link above the current one
    DirIdentity roots[kMostWalkRoots];
    char text[kWalkText];
};

using whereis::FnMatch;

// Writes `separator` and `name` behind the directory text of `length` characters.
bool PlaceBehind(Walk* walk, size_t length, LPCSTR separator, LPCSTR name) {
    walk->text[length] = '\0';
    return AppendTo(walk->text, separator) && AppendTo(walk->text, name);
}

void SendMatch(Walk* walk, size_t length, LPCSTR name) {
    if (PlaceBehind(walk, length, "\\", name) && AppendTo(walk->text, "\n"))
        Print(walk->hwnd, walk->text);
    walk->text[length] = '\0';
}

bool IsWalkRoot(const Walk* walk, const DirIdentity& identity) {
    for (int16_t i = 0; i < walk->nRoots; ++i) {
        if (walk->roots[i].device == identity.device && walk->roots[i].inode == identity.inode)
            return true;
    }
    return false;
}

void DoADir(Walk* walk, size_t length);

// The subdirectory whose text the walk holds. A directory is walked once: through a
// link only when what it leads to lies outside everything walked so far, and below
// such a link none of the directories the walk started from is entered again.
void EnterSubdirectory(Walk* walk, size_t length, BOOL via_link) {
    if (via_link) {
        if (walk->nRoots == kMostWalkRoots ||
            DirectoryWithin(walk->text, walk->roots, walk->nRoots) ||
            DirectoryIdentity(walk->text, &walk->roots[walk->nRoots]) != 0)
            return;
        ++walk->nRoots;
        ++walk->nLinkLevels;
        DoADir(walk, length);
        --walk->nLinkLevels;
        return;
    }
    if (walk->nLinkLevels > 0) {
        DirIdentity identity;
        if (DirectoryIdentity(walk->text, &identity) != 0 || IsWalkRoot(walk, identity)) return;
    }
    DoADir(walk, length);
}

// Sends the matches of the directory whose text is the first `length` characters of
// the walk's text, then walks each of its subdirectories.
void DoADir(Walk* walk, size_t length) {
    YIELDTOOTHERS();
    FindRecord record;
    BOOL bSubdirectories = 0;
    if (PlaceBehind(walk, length, "\\", walk->wildcard) &&
        FindFirst(walk->text, kSearch, &record) == 0) {
        do {
            if (record.attributes & _A_SUBDIR) {
                if (!bSubdirectories && record.name[0] != '.' && FindRecordAttributes(&record) == 0)
                    bSubdirectories = 1;
            } else if (FnMatch(walk->pattern, record.name) && FindRecordAttributes(&record) == 0) {
                SendMatch(walk, length, record.name);
            }
        } while (FindNext(&record) == 0);
    }
    if (bSubdirectories && PlaceBehind(walk, length, "\\", walk->wildcard) &&
        FindFirst(walk->text, kSearch, &record) == 0) {
        do {
            if (!(record.attributes & _A_SUBDIR) || record.name[0] == '.' ||
                FindRecordAttributes(&record) != 0 || !PlaceBehind(walk, length, "\\", record.name))
                continue;
            EnterSubdirectory(walk, static_cast<size_t>(lstrlen(walk->text)),
                              FindRecordViaLink(&record));
        } while (FindNext(&record) == 0);
    }
    walk->text[length] = '\0';
}

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    if (argc < 2) {
        Print(hwnd, kUsage);
        return 1;
    }
    BOOL below_current = 0;
    const int16_t first =
        ReadOptions(hwnd, argc, argv, 's', &below_current, kUnknownOption, kUsage);
    if (first < 0) return 1;
    LPCSTR start = below_current ? "." : "";
    Walk walk;
    walk.hwnd = hwnd;
    walk.wildcard = kWildcard;
    for (int16_t word = first; word < argc; ++word) {
        walk.pattern = argv[word];
        walk.nLinkLevels = 0;
        walk.nRoots = DirectoryIdentity(below_current ? "." : "\\", &walk.roots[0]) == 0 ? 1 : 0;
        CopyInto(walk.text, start);
        DoADir(&walk, static_cast<size_t>(lstrlen(walk.text)));
    }
    return 1;
}
