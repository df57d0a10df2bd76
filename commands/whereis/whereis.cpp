// whereis: walks the directory tree of the current drive, from its root or with -s from
// the current directory, and sends the path of every file whose name matches one of
// the patterns: one whole walk per pattern, depth first.
#include <climits>
#include <cstring>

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
// outside what the walk had covered. They are recorded in a global block of
// kFirstRoots that doubles when full, up to the most a block's DWORD size can hold.
constexpr int32_t kFirstRoots = 16;
constexpr int32_t kMostRoots = static_cast<int32_t>(UINT32_MAX / sizeof(DirIdentity));

// The roots recorded so far. A growth moves them into a new block, so a growth that
// fails leaves every one of them where it was.
struct RootSet {
    UniqueGlobal block;
    DirIdentity* roots = nullptr;  // the block, locked while it is the set's
    int32_t nRoots = 0;
    int32_t nCapacity = 0;
};

// A root the set could not take, held on the stack for as long as the walk is below
// it, so that no link leads back into it without end.
struct HeldRoot {
    DirIdentity identity;
    const HeldRoot* below;
};

// One walk of the tree for one pattern. The directory text of the level being walked
// is grown by each level and cut back when the level returns, so one buffer serves
// every depth.
struct Walk {
    HWND hwnd;
    LPCSTR wildcard;
    LPCSTR pattern;
    int16_t nLinkLevels;  // levels entered through a link above the current one
    RootSet roots;
    const HeldRoot* held;  // the innermost root not recorded, nullptr when none is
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

void ReleaseRoots(RootSet* set) {
    if (set->roots != nullptr) GlobalUnlock(set->block.get());
    set->block.reset();
    set->roots = nullptr;
    set->nRoots = 0;
    set->nCapacity = 0;
}

// Doubles the set's room into a new block; 0, with the set as it was, when the heap
// has no block that large or the set is as large as a block can be.
BOOL GrowRoots(RootSet* set) {
    int32_t capacity = kFirstRoots;
    if (set->nCapacity > 0)
        capacity = set->nCapacity <= kMostRoots / 2 ? set->nCapacity * 2 : kMostRoots;
    if (capacity <= set->nCapacity) return 0;
    UniqueGlobal grown(
        GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(capacity) * sizeof(DirIdentity)));
    auto* roots = static_cast<DirIdentity*>(grown ? GlobalLock(grown.get()) : nullptr);
    if (roots == nullptr) return 0;
    if (set->nRoots > 0)
        std::memcpy(roots, set->roots, static_cast<size_t>(set->nRoots) * sizeof(DirIdentity));
    const int32_t count = set->nRoots;
    ReleaseRoots(set);
    set->block = std::move(grown);
    set->roots = roots;
    set->nRoots = count;
    set->nCapacity = capacity;
    return 1;
}

BOOL RecordRoot(RootSet* set, const DirIdentity& identity) {
    if (set->nRoots == set->nCapacity && !GrowRoots(set)) return 0;
    set->roots[set->nRoots++] = identity;
    return 1;
}

bool SameDirectory(const DirIdentity& a, const DirIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool IsWalkRoot(const Walk* walk, const DirIdentity& identity) {
    for (int32_t i = 0; i < walk->roots.nRoots; ++i) {
        if (SameDirectory(walk->roots.roots[i], identity)) return true;
    }
    for (const HeldRoot* held = walk->held; held != nullptr; held = held->below) {
        if (SameDirectory(held->identity, identity)) return true;
    }
    return false;
}

// 1 when the directory whose text the walk holds lies within a root, recorded or held.
BOOL WithinWalkRoots(const Walk* walk) {
    if (DirectoryWithin(walk->text, walk->roots.roots, walk->roots.nRoots)) return 1;
    for (const HeldRoot* held = walk->held; held != nullptr; held = held->below) {
        if (DirectoryWithin(walk->text, &held->identity, 1)) return 1;
    }
    return 0;
}

void DoADir(Walk* walk, size_t length);

// The subdirectory whose text the walk holds. A directory is walked once: through a
// link only when what it leads to lies outside everything walked so far, and below
// such a link none of the directories the walk started from is entered again.
// When the set of roots cannot grow (the heap is out of memory), the link is walked all
// the same, its directory held on the stack while the walk is below it: no match is
// left out and no loop is walked round, but once the walk has left that directory
// another link to it walks it again and its matches come again. The command has no
// message to say that a walk was cut short, so stopping would leave matches out
// without a word.
void EnterSubdirectory(Walk* walk, size_t length, BOOL via_link) {
    if (via_link) {
        HeldRoot held{{}, walk->held};
        if (WithinWalkRoots(walk) || DirectoryIdentity(walk->text, &held.identity) != 0) return;
        if (!RecordRoot(&walk->roots, held.identity)) walk->held = &held;
        ++walk->nLinkLevels;
        DoADir(walk, length);
        --walk->nLinkLevels;
        walk->held = held.below;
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
        walk.roots.nRoots = 0;
        walk.held = nullptr;
        HeldRoot start_root{{}, nullptr};
        if (DirectoryIdentity(below_current ? "." : "\\", &start_root.identity) == 0 &&
            !RecordRoot(&walk.roots, start_root.identity))
            walk.held = &start_root;
        CopyInto(walk.text, start);
        DoADir(&walk, static_cast<size_t>(lstrlen(walk.text)));
    }
    ReleaseRoots(&walk.roots);
    return 1;
}
