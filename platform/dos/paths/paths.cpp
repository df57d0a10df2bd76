// Path resolution. Host names found in the directory views are the only names ever
// handed to the kernel, always relative to the mount's root descriptor.
#include "platform/dos/paths/paths.h"

#include "platform/dos/names/names.h"
#include "platform/dos/search/searches.h"
#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string_view> SplitParts(std::string_view rest) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(start, end - start);
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::function<void(const std::string&)> g_before_enter;

struct Walked {
    Location location;                // the directory reached, or the one holding `last_entry`
    ViewPtr last_view;                // view of the directory holding `last_entry`
    std::optional<Entry> last_entry;  // set when the walk ended on a named component
    // The status of `location` read as the walk entered it, for the view that follows.
    std::optional<struct statx> status;
};

// Enters entry `entry` of `dir`, by descriptor from the held directory.
Result<Location> Enter(const Location& dir, const Entry& entry, struct statx* status) {
    if (g_before_enter) g_before_enter(entry.host_name);
    return dos::Enter(dir, entry.host_name, entry.via_link, status);
}

// Walks into `walked.last_entry`.
bool EnterLast(Walked& walked) {
    struct statx status {};
    Result<Location> entered = Enter(walked.location, *walked.last_entry, &status);
    if (!entered.ok()) return false;
    walked.location = std::move(entered.value());
    walked.status = status;
    walked.last_entry.reset();
    walked.last_view.reset();
    return true;
}

// Walks `dos_path` from the root or the drive's held current directory. With
// `enter_last`, a last component that names a directory is entered too; otherwise the
// walk stops in the directory holding it.
Result<Walked> Walk(std::string_view dos_path, bool enter_last, const Location* from = nullptr) {
    std::string_view rest = dos_path;
    Walked walked;
    if (from != nullptr) {
        walked.location = *from;
    } else {
        const int drive = OMB_TRY(DriveOfPath(dos_path, &rest));
        if (rest.empty() || !IsSeparator(rest.front())) {
            walked.location = CurrentLocation(drive);
        } else {
            walked.location = Location{MountOf(drive), {}};
        }
    }
    const std::vector<std::string_view> parts = SplitParts(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool is_last = i + 1 == parts.size();
        // The component before this one names a directory to go into.
        if (walked.last_entry && !EnterLast(walked)) return DosError{DOSERR_PATH_NOT_FOUND};
        const std::string_view part = DosComponent(parts[i]);
        if (part.empty()) return DosError{is_last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND};
        if (part == ".") continue;
        if (part == "..") {
            walked.location = walked.location.Parent();
            walked.status.reset();
            continue;
        }
        Result<ViewPtr> view = ViewOf(walked.location, walked.status ? &*walked.status : nullptr);
        walked.status.reset();
        if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
        const auto index = LookupName(view.value(), part);
        if (!index) return DosError{is_last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND};
        const Entry& entry = view.value()->entries[*index];
        if (entry.kind != EntryKind::kDirectory && !(is_last && !enter_last)) {
            return DosError{DOSERR_PATH_NOT_FOUND};
        }
        walked.last_view = view.value();
        walked.last_entry = entry;
    }
    if (enter_last && walked.last_entry && !EnterLast(walked)) {
        return DosError{DOSERR_PATH_NOT_FOUND};
    }
    return walked;
}

}  // namespace

std::string Node::Relative() const {
    return is_root ? std::string{} : JoinRelative(parent.Relative(), entry.host_name);
}

FileId Node::Id() const {
    struct statx st {};
    if (is_root) return parent.Id();
    if (!StatAt(parent.Fd(), entry.host_name, &st)) return FileId{};
    return IdOf(st);
}

int OpenEntry(const Location& dir, const Entry& entry, int flags) {
    if (entry.via_link) return OpenLinked(dir, entry.host_name, flags);
    const int fd = ::openat(dir.Fd(), entry.host_name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

std::optional<uint32_t> LookupName(ViewPtr& view, std::string_view dos_name) {
    const std::optional<uint32_t> found = Lookup(view, dos_name, /*rescan_on_miss=*/true);
    return ReconcileWithSearches(*view, UpperCp1252(dos_name), found);
}

Result<std::optional<uint32_t>> LookupTaken(const ViewPtr& view, std::string_view dos_name) {
    const std::optional<uint32_t> found = view->Find(dos_name);
    const std::optional<uint32_t> allowed =
        ReconcileWithSearches(*view, UpperCp1252(dos_name), found);
    if (found && !allowed) return DosError{DOSERR_ACCESS_DENIED};
    return allowed;
}

void SetBeforeEnterHook(std::function<void(const std::string& host_name)> hook) {
    g_before_enter = std::move(hook);
}

Result<int> DriveOfPath(std::string_view dos_path, std::string_view* rest) {
    int index = CurrentDriveIndex();
    *rest = dos_path;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        index = DriveIndexOfLetter(dos_path[0]);
        *rest = dos_path.substr(2);
    }
    if (!MountOf(index)) return DosError{DOSERR_INVALID_DRIVE};
    return index;
}

Result<Location> ResolveDirectory(std::string_view dos_path, std::optional<struct statx>* status) {
    Result<Walked> walked = Walk(dos_path, /*enter_last=*/true);
    if (!walked.ok()) {
        return DosError{walked.error() == DOSERR_INVALID_DRIVE ? DOSERR_INVALID_DRIVE
                                                               : DOSERR_PATH_NOT_FOUND};
    }
    if (status != nullptr) *status = walked->status;
    return walked->location;
}

Result<Location> ResolveSearchDirectory(std::string_view directory,
                                        std::optional<struct statx>* status, SearchOrigin* origin) {
    std::string_view rest;
    const int drive = OMB_TRY(DriveOfPath(directory, &rest));
    const bool relative = rest.empty() || !IsSeparator(rest.front());
    const Location start = relative ? CurrentLocation(drive) : Location{MountOf(drive), {}};
    *origin = SearchOrigin{std::string(directory), start.mount.get(), start.Id()};
    // The text goes on from a running search's: the rest is walked from its directory,
    // while the names still reach that directory without a link (else they name
    // another directory now, or one that a link shows).
    std::string_view further;
    const std::optional<Location> nearest = NearestSearch(*origin, &further);
    if (nearest && !nearest->ThroughLink() && ReachedByNamesWithoutLinks(*nearest)) {
        Result<Walked> walked = Walk(further, /*enter_last=*/true, &*nearest);
        if (!walked.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
        *status = walked->status;
        return std::move(walked->location);
    }
    return ResolveDirectory(directory, status);
}

Result<Node> ResolveEntry(std::string_view dos_path) {
    const Walked walked = OMB_TRY(Walk(dos_path, /*enter_last=*/false));
    Node node;
    if (walked.last_entry) {
        node.parent = walked.location;
        node.entry = *walked.last_entry;
        node.parent_view = walked.last_view;
        return node;
    }
    if (walked.location.IsRoot()) {
        node.is_root = true;
        node.parent = walked.location;
        return node;
    }
    // The path ended in ".." or ".": find that directory's entry in the one held before it.
    node.parent = walked.location.Parent();
    Result<ViewPtr> view = ViewOf(node.parent);
    if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
    const auto index = view.value()->FindHost(walked.location.Last().name);
    if (!index) return DosError{DOSERR_PATH_NOT_FOUND};
    node.entry = view.value()->entries[*index];
    node.parent_view = view.value();
    return node;
}

void SplitLastComponent(std::string_view dos_path, std::string_view* directory,
                        std::string_view* last) {
    const size_t cut = dos_path.find_last_of("\\/:");
    if (cut == std::string_view::npos) {
        *directory = {};
        *last = dos_path;
        return;
    }
    *directory = dos_path.substr(0, cut + 1);
    *last = dos_path.substr(cut + 1);
}

Result<CreateTarget> ResolveCreate(std::string_view dos_path) {
    std::string_view directory;
    std::string_view last;
    SplitLastComponent(dos_path, &directory, &last);
    last = DosComponent(last);
    if (last.empty()) return DosError{DOSERR_PATH_NOT_FOUND};
    Location location = OMB_TRY(ResolveDirectory(directory));
    Result<ViewPtr> view = ViewOf(location);
    if (!view.ok()) return DosError{DOSERR_PATH_NOT_FOUND};
    return CreateTarget{std::move(location), view.value(), std::string(last)};
}

Status ChangeCurrentDirectory(std::string_view dos_path) {
    std::string_view rest;
    const Result<int> drive = DriveOfPath(dos_path, &rest);
    if (!drive.ok()) return Status{DOSERR_INVALID_DRIVE};
    const Result<Location> location = ResolveDirectory(dos_path);
    if (!location.ok()) return Status{DOSERR_PATH_NOT_FOUND};
    // Every step, also those held from the current directory, must still be the real
    // directory its name gives: a swap since it was entered is refused, never followed.
    if (location->ThroughLink() || !ReachedByNamesWithoutLinks(location.value())) {
        return Status{DOSERR_PATH_NOT_FOUND};
    }
    SetCurrentLocation(drive.value(), location.value());
    return Status{};
}

std::string DosPathOf(const Location& location) {
    std::string path(1, static_cast<char>('A' + location.mount->index));
    path += ":\\";
    Location walked{location.mount, {}};
    for (const HeldDir* held : location.Steps()) {
        const HeldDir& step = *held;
        Result<ViewPtr> view = ViewOf(walked);
        const auto index = view.ok() ? view.value()->FindHost(step.name) : std::nullopt;
        if (path.back() != '\\') path += '\\';
        if (index) {
            path += view.value()->entries[*index].short_name;
        } else {
            const auto cp = Utf8ToCp1252(step.name);
            path += UpperCp1252(cp ? *cp : step.name);
        }
        walked = walked.Child(step);
    }
    return path;
}

}  // namespace ombrel::dos
