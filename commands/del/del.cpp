// del: deletes the files a specification names, or with -r a whole directory subtree.
#include "common/module.h"

namespace {

constexpr char kUsage[] = "usage: del [-r] file(s)\n   -r : recursively delete subdirectories\n";
constexpr char kUnknownOption[] = "del: Unknown option\n";
constexpr char kNoMatch[] = "No matching files found\n";
constexpr char kCaption[] = "Delete File";
constexpr char kAskFiles[] = "Are you SURE that you really wanna do that?";
constexpr char kAskTree[] = "This will delete all subdirectories, ARE YOU SURE?";
constexpr char kAllFiles[] = "*.*";
constexpr char kParent[] = "..";
constexpr UINT kAskStyle = MB_ICONQUESTION | MB_YESNO;

// The delete flags.
constexpr uint16_t kAsk = 0x0001;        // confirm a directory name or "*.*" in Delete
constexpr uint16_t kRecursive = 0x0002;  // -r

// What RecurseDelete returns: the directory could not be entered, it was done, or the
// walk could not get back to its parent. In the last case every bare name would now
// name something in the wrong directory, so the whole walk stops there.
constexpr int16_t kNotEntered = 0;
constexpr int16_t kDone = 1;
constexpr int16_t kLost = -1;

// "X:" and a name of up to 12 characters: every name the walk hands to the DOS calls.
constexpr size_t kDriveName = 2 + sizeof(FindRecord::name);

// A match whose path does not fit the working path cannot be named through it: passed
// over like a file that cannot be deleted.
BOOL DeleteMatch(HWND /*hwnd*/, const FileMatch* match, void* /*context*/) {
    if (match->too_long == 0) _unlink(match->path);
    YIELDTOOTHERS();
    return 1;
}

int16_t Delete(HWND hwnd, LPCSTR spec, uint16_t flags) {
    Expansion expansion;
    // A specification that does not fit the working path is refused whole, never cut:
    // a cut one would name other files.
    if (ExpandSpecification(&expansion, spec, 0) != EXPAND_READY) {
        Print(hwnd, kNoMatch);
        return 1;
    }
    int16_t answer = IDYES;
    if ((flags & kAsk) &&
        (expansion.directory || LSTRSTR(expansion.first.text, kAllFiles) != nullptr)) {
        answer = MessageBox(hwnd, kAskFiles, kCaption, kAskStyle);
    }
    if (answer != IDYES) return 1;
    if (ForEachMatch(hwnd, &expansion, _A_NORMAL, DeleteMatch, nullptr) == EXPAND_NOT_FOUND) {
        Print(hwnd, kNoMatch);
    }
    return 1;
}

// `name` behind the drive of the walk: "D:" and "*.*" give "D:*.*". Bare names act on
// the current directory of the drive they carry, so the walk stays on the drive it was
// started on whichever drive is current.
void OnDrive(char (&out)[kDriveName], char drive, LPCSTR name) {
    out[0] = drive;
    out[1] = ':';
    out[2] = '\0';
    CopyInto(out + 2, sizeof out - 2, name);
}

// The drive a path names: its own letter, else the current drive.
char DriveOf(LPCSTR path) {
    if (path[0] != '\0' && path[1] == ':') return path[0];
    return static_cast<char>('A' + _getdrive() - 1);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The directory a path names, by its name in its parent: the path's last component
// behind the drive of the walk ("A\B\" gives "X:B"), or, where that component is "." or
// ".." or there is none, the last component of the drive's current directory, which
// the path has just made current. Empty for a root, which no parent holds, and when the
// name does not fit.
void NameInParent(LPCSTR path, char drive, char (&out)[PATH_BUFFER]) {
    out[0] = '\0';
    LPCSTR rest = path[0] != '\0' && path[1] == ':' ? path + 2 : path;
    LPCSTR end = rest + lstrlen(rest);
    while (end > rest && IsSeparator(end[-1])) --end;
    LPCSTR begin = end;
    while (begin > rest && !IsSeparator(begin[-1])) --begin;
    bool dots_only = true;
    for (LPCSTR at = begin; at < end; ++at) dots_only = dots_only && *at == '.';
    char current[PATH_BUFFER];
    if (dots_only) {
        const int16_t number = static_cast<int16_t>((drive | 0x20) - 'a' + 1);
        if (_getdcwd(number, current, sizeof current) == nullptr) return;
        begin = NamePositionFromEnd(current);
        end = begin + lstrlen(begin);
    }
    const size_t length = static_cast<size_t>(end - begin);
    if (length == 0 || length + 3 > sizeof out) return;
    out[0] = drive;
    out[1] = ':';
    for (size_t i = 0; i < length; ++i) out[2 + i] = begin[i];
    out[2 + length] = '\0';
}

// Empties and removes one subtree, depth first: its subdirectories one by one as the
// search finds them, then its files, then, from its parent, the directory itself.
int16_t RecurseDelete(HWND hwnd, LPCSTR path, uint16_t flags) {
    const char drive = DriveOf(path);
    if (_chdir(path) != 0) {
        // A link to a directory shows as one but never becomes current: it is removed
        // itself, never followed. A real directory that cannot be entered stays, and so
        // does anything that is no longer a directory at all.
        if (ISDIRECTORY(path)) _unlink(path);
        return kNotEntered;
    }
    YIELDTOOTHERS();
    // The directory to remove once its parent is current, named as the parent holds it:
    // a relative path of several components would name another place from there.
    char removed[PATH_BUFFER];
    NameInParent(path, drive, removed);

    char all_files[kDriveName];
    OnDrive(all_files, drive, kAllFiles);
    // Each subdirectory as the search finds it, before the search goes on. Only the
    // directories' own attributes are read, to leave the hidden and system ones out;
    // files are passed over by name and kind alone, the files' search below finds them.
    FindRecord record;
    for (int16_t found = FindFirst(all_files, _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND, &record);
         found == 0; found = FindNext(&record)) {
        if ((record.attributes & _A_SUBDIR) == 0 || record.name[0] == '.') continue;
        if (FindRecordAttributes(&record) != 0) continue;
        char subdirectory[kDriveName];
        OnDrive(subdirectory, drive, record.name);
        if (RecurseDelete(hwnd, subdirectory, flags) == kLost) return kLost;
    }
    Delete(hwnd, all_files, flags);

    char parent[kDriveName];
    OnDrive(parent, drive, kParent);
    if (_chdir(parent) != 0) return kLost;
    if (removed[0] != '\0') _rmdir(removed);
    return kDone;
}

}  // namespace

OMB_EXPORT int16_t MODULEPROC(HWND hwnd, int16_t argc, LPSTR* argv) {
    uint16_t flags = kAsk;
    BOOL recursive = 0;
    const int16_t first = ReadOptions(hwnd, argc, argv, 'r', &recursive, kUnknownOption, kUsage);
    if (first < 0) return 1;
    if (first >= argc) {
        Print(hwnd, kUsage);
        return 1;
    }
    if (recursive) flags |= kRecursive;
    if ((flags & kRecursive) == 0) {
        for (int16_t word = first; word < argc; ++word) Delete(hwnd, argv[word], flags);
        return 1;
    }
    LPCSTR tree = argv[first];
    if (!ISDIRECTORY(tree)) return 1;
    if (MessageBox(hwnd, kAskTree, kCaption, kAskStyle) != IDYES) return 1;
    flags &= static_cast<uint16_t>(~kAsk);
    RecurseDelete(hwnd, tree, flags);
    return 1;
}
