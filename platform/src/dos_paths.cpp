// Path resolution. Host names found in the directory views are the only names ever
// handed to the kernel, always relative to the mount's root descriptor.
#include "platform/src/dos_paths.h"

#include "platform/drives.h"
#include "platform/src/dos_charset.h"
#include "platform/src/dos_names.h"

namespace ombrel::dos {
namespace {

// Resolves DOS paths to host entries and answers the directory calls built on that. Walk does the
// central work: it takes the drive from DriveOfPath, starts at the root or the drive's current
// directory, and looks up one component after another in the directory views. ResolveDirectory and
// ResolveEntry shape its result, while ResolveCreate resolves only the directory part and keeps
// the last component as text. Locations hold host names, which DosPathOf turns back into short
// names for display.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Drops empty parts and ".", so "\SRC\.\\SUB\" gives SRC and SUB; ".." is kept for Walk to act on.
// The parts point into `rest` and live no longer than its text.
std::vector<std::string_view> SplitParts(std::string_view rest) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

struct Walked {
    Location location;                // the final components
    ViewPtr last_view;                // view of the directory holding the last named component
    std::optional<Entry> last_entry;  // set when the walk ended on a named component
};

Result<Walked> Walk(std::string_view dos_path, bool last_may_be_file) {
    std::string_view rest;
    const Result<int> drive = DriveOfPath(dos_path, &rest);
    if (!drive.ok()) return DosError{drive.error()};
    Walked walked;
    walked.location.mount = MountOf(drive.value());
    // "C:\SUB" starts at the root, "C:SUB" at the current directory of drive C, which need not be
    // the current drive.
    if (rest.empty() || !IsSeparator(rest.front())) {
        walked.location.components = CurrentComponents(drive.value());
    }
    const std::vector<std::string_view> parts = SplitParts(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Cleared for each part, so a path ending in ".." leaves it empty. `last_view` is not
        // cleared and may then belong to an earlier component; it counts only when `last_entry` is
        // set.
        walked.last_entry.reset();
        if (parts[i] == "..") {
            // At the root ".." does nothing, so a path cannot climb out of the mount.
            if (!walked.location.components.empty()) walked.location.components.pop_back();
            continue;
        }
        const std::string relative = walked.location.Relative();
        Result<ViewPtr> view = ViewOf(walked.location.mount, relative);
        if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
        const auto index = Lookup(view.value(), relative, parts[i], /*rescan_on_miss=*/true);
        const bool is_last = i + 1 == parts.size();
        // The error tells which part is missing: for "\SRC\X.C" a missing X.C is file not found, a
        // missing SRC is path not found.
        if (!index) return DosError{is_last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND};
        const Entry& entry = view.value()->entries[*index];
        // A file is accepted only as the last part, and only when the caller allows it.
        if (entry.kind != EntryKind::kDirectory && !(is_last && last_may_be_file)) {
            return DosError{DOSERR_PATH_NOT_FOUND};
        }
        // The host's own spelling is stored, not the text of the DOS path, because these names are
        // later opened on the host.
        walked.location.components.push_back(entry.host_name);
        walked.last_view = view.value();
        walked.last_entry = entry;
    }
    return walked;
}

}  // namespace

// There is no leading slash, since the result is used relative to the mount's root descriptor: SRC
// and SUB give "SRC/SUB".
std::string Location::Relative() const {
    std::string relative;
    for (const std::string& component : components) {
        if (!relative.empty()) relative += '/';
        relative += component;
    }
    return relative;
}

// The parent of the root is the root itself.
Location Location::Parent() const {
    Location parent = *this;
    if (!parent.components.empty()) parent.components.pop_back();
    return parent;
}

std::string Node::Relative() const {
    return is_root ? std::string{} : JoinRelative(parent.Relative(), entry.host_name);
}

Location Node::AsLocation() const {
    Location location = parent;
    if (!is_root) location.components.push_back(entry.host_name);
    return location;
}

// `rest` is set even when the call fails. For "C:" it is empty, which Walk reads as the drive's
// current directory.
Result<int> DriveOfPath(std::string_view dos_path, std::string_view* rest) {
    int index = CurrentDriveIndex();
    *rest = dos_path;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        index = DriveIndexOfLetter(dos_path[0]);
        *rest = dos_path.substr(2);
    }
    // MountOf answers null for -1 too, so this covers a bad letter such as "1:" and the case of no
    // current drive.
    if (!MountOf(index)) return DosError{DOSERR_INVALID_DRIVE};
    return index;
}

Result<Location> ResolveDirectory(std::string_view dos_path) {
    Result<Walked> walked = Walk(dos_path, /*last_may_be_file=*/false);
    if (!walked.ok()) {
        // A missing last component is file not found in Walk, but for a directory it is reported
        // as path not found.
        return DosError{walked.error() == DOSERR_INVALID_DRIVE ? DOSERR_INVALID_DRIVE
                                                               : DOSERR_PATH_NOT_FOUND};
    }
    return walked->location;
}

Result<Node> ResolveEntry(std::string_view dos_path) {
    Result<Walked> walked = Walk(dos_path, /*last_may_be_file=*/true);
    if (!walked.ok()) return DosError{walked.error()};
    Node node;
    node.parent = walked->location.Parent();
    // The root has no entry in any directory, so "C:\" and "C:\SRC\.." are answered without one.
    if (walked->location.components.empty()) {
        node.is_root = true;
        node.parent = walked->location;
        return node;
    }
    if (walked->last_entry) {
        node.entry = *walked->last_entry;
        node.parent_view = walked->last_view;
        return node;
    }
    // The path ended in "..": find that directory's entry in its parent.
    const std::string relative = node.parent.Relative();
    // A path that names no component, such as "C:" or ".", also gets here when the current
    // directory is not the root.
    Result<ViewPtr> view = ViewOf(node.parent.mount, relative);
    if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
    // The components are host names, so the search goes by host name and not by DOS name.
    const auto index = view.value()->FindHost(walked->location.components.back());
    if (!index) return DosError{DOSERR_PATH_NOT_FOUND};
    node.entry = view.value()->entries[*index];
    node.parent_view = view.value();
    return node;
}

void SplitLastComponent(std::string_view dos_path, std::string_view* directory,
                        std::string_view* last) {
    // The colon counts as a cut so that "C:FILE.TXT" splits into "C:" and "FILE.TXT". With no
    // separator the directory part is empty, which resolves to the current directory of the
    // current drive.
    const size_t cut = dos_path.find_last_of("\\/:");
    if (cut == std::string_view::npos) {
        *directory = {};
        *last = dos_path;
        return;
    }
    *directory = dos_path.substr(0, cut + 1);
    *last = dos_path.substr(cut + 1);
}

// The last component is neither looked up nor checked here, so the name may exist already or be
// unfit for creating; that is left to the caller.
Result<CreateTarget> ResolveCreate(std::string_view dos_path) {
    std::string_view directory;
    std::string_view last;
    SplitLastComponent(dos_path, &directory, &last);
    // A path ending in a separator or in a bare "X:" names nothing to create.
    if (last.empty()) return DosError{DOSERR_PATH_NOT_FOUND};
    Result<Location> location = ResolveDirectory(directory);
    if (!location.ok()) return DosError{location.error()};
    Result<ViewPtr> view = ViewOf(location->mount, location->Relative());
    if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
    return CreateTarget{location.value(), view.value(), std::string(last)};
}

bool IsDirectoryPath(std::string_view dos_path) {
    if (HasWildcards(dos_path)) return false;
    const Result<Node> node = ResolveEntry(dos_path);
    return node.ok() && node->IsDirectory();
}

Status ChangeCurrentDirectory(std::string_view dos_path) {
    std::string_view rest;
    // The index is needed to store the result, as ResolveDirectory returns only the location.
    const Result<int> drive = DriveOfPath(dos_path, &rest);
    if (!drive.ok()) return Status{DOSERR_INVALID_DRIVE};
    const Result<Location> location = ResolveDirectory(dos_path);
    if (!location.ok()) return Status{DOSERR_PATH_NOT_FOUND};
    // The kernel checks every component, also those taken over from the current directory.
    const UniqueFd real(OpenBeneathWithoutLinks(location->mount->root.get(), location->Relative(),
                                                O_PATH | O_DIRECTORY));
    if (!real.valid()) return Status{DOSERR_PATH_NOT_FOUND};
    // Stored only after the open has succeeded, so a failed change keeps the old directory. The
    // current drive stays as it is, even when the path names another one.
    SetCurrentComponents(drive.value(), location->components);
    return Status{};
}

std::string DosPathOf(const Location& location) {
    std::string path(1, static_cast<char>('A' + location.mount->index));
    path += ":\\";
    // Trails one component behind the loop, because each short name is read from the view of the
    // directory that holds it.
    Location walked{location.mount, {}};
    for (const std::string& component : location.components) {
        Result<ViewPtr> view = ViewOf(location.mount, walked.Relative());
        const auto index = view.ok() ? view.value()->FindHost(component) : std::nullopt;
        // The root "C:\" already ends in a separator, so the first component adds none.
        if (path.back() != '\\') path += '\\';
        if (index) {
            path += view.value()->entries[*index].short_name;
        } else {
            // With no view or no entry for the name, the path shows the upper-cased host name,
            // which may be longer than 8.3.
            const auto cp = Utf8ToCp1252(component);
            path += UpperCp1252(cp ? *cp : component);
        }
        walked.components.push_back(component);
    }
    return path;
}

// ---- drives.h: the calls that need path resolution.

std::string CurrentDirectory(char letter) {
    const int index = DriveIndexOfLetter(letter);
    const std::shared_ptr<MountPoint> mount = MountOf(index);
    if (!mount) return {};
    return DosPathOf(Location{mount, CurrentComponents(index)});
}

std::string ChangeDirectory(std::string_view dos_path) {
    const Status changed = ChangeCurrentDirectory(dos_path);
    if (changed.ok()) return {};
    return changed.error == DOSERR_INVALID_DRIVE ? "Invalid drive" : "Invalid directory";
}

// Gives an empty string when the path does not resolve, so only existing entries have a host path.
// A drive's root gives the mounted directory as it was passed to Mount.
std::string HostPath(std::string_view dos_path) {
    const Result<Node> node = ResolveEntry(dos_path);
    if (!node.ok()) return {};
    const std::string relative = node->Relative();
    const std::string& base = node->parent.mount->host_dir;
    return relative.empty() ? base : base + "/" + relative;
}

}  // namespace ombrel::dos
