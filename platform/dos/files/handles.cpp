// Files by DOS path and the HFILE handle table of _lopen, _lcreat and friends.
#include "platform/dos/files/handles.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/files/attrib.h"
#include "platform/dos/files/entry_point.h"
#include "platform/dos/files/io_faults.h"
#include "platform/dos/files/share.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY;

// Keeps only regular files from an open (a descriptor or -errno) made without blocking
// on anything odd: a FIFO, device or directory slipped in since the scan is refused.
Result<UniqueFd> Regular(int fd) {
    if (fd < 0) {
        if (fd == -EEXIST) return DosError{DOSERR_FILE_EXISTS};
        if (fd == -ENOENT || fd == -EXDEV || fd == -ELOOP) return DosError{DOSERR_FILE_NOT_FOUND};
        return DosError{DOSERR_ACCESS_DENIED};
    }
    UniqueFd file(fd);
    struct statx st {};
    if (!StatFd(file.get(), &st) || !S_ISREG(st.stx_mode)) return DosError{DOSERR_ACCESS_DENIED};
    return file;
}

Result<OpenedFile> Claim(UniqueFd fd, const ShareRequest& request) {
    OMB_TRY(ClaimShare(fd.get(), request));
    return OpenedFile{std::move(fd), request.reads, request.writes, false, {}};
}

Result<OpenedFile> EmptyExisting(const Location& dir, const ViewPtr& view, const Entry& entry) {
    if (entry.kind == EntryKind::kDirectory) return DosError{DOSERR_ACCESS_DENIED};
    const auto info = InspectEntry(*view, entry);
    if (!info) return DosError{DOSERR_FILE_NOT_FOUND};
    if (info->attributes & _A_RDONLY) return DosError{DOSERR_ACCESS_DENIED};
    UniqueFd fd = OMB_TRY(Regular(OpenEntry(dir, entry, O_RDWR | kOpenFlags)));
    // The share check comes before the truncation: a denied create leaves the data. Of
    // another process's opens, any one denies it: emptying a file under the writes or
    // reads of another command would leave neither of them whole.
    OpenedFile opened = OMB_TRY(Claim(std::move(fd), ShareRequest{true, true, false, false}));
    if (OpenInAnotherProcess(opened.fd.get())) return DosError{DOSERR_SHARING_VIOLATION};
    if (::ftruncate(opened.fd.get(), 0) != 0) return DosError{DOSERR_ACCESS_DENIED};
    return opened;
}

void StoreCreatedAttributes(int fd, int16_t attribute) {
    const int bits = attribute & (_A_RDONLY | _A_HIDDEN | _A_SYSTEM);
    if (bits == 0) return;
    char value[8];
    const int length = std::snprintf(value, sizeof value, "0x%X", bits);
    (void)::fsetxattr(fd, "user.DOSATTRIB", value, static_cast<size_t>(length), 0);
}

}  // namespace

int16_t FileErrorOf(int16_t resolve_error) {
    return resolve_error == DOSERR_INVALID_DRIVE ? DOSERR_PATH_NOT_FOUND : resolve_error;
}

Result<OpenedFile> OpenDosFile(std::string_view dos_path, int16_t mode) {
    const int access = mode & 0x03;
    if (access > OF_READWRITE) return DosError{DOSERR_ACCESS_DENIED};
    const bool writes = access != OF_READ;
    const auto request = ShareRequestOf(mode, access != OF_WRITE, writes);
    if (!request) return DosError{DOSERR_ACCESS_DENIED};
    const Result<Node> node = ResolveEntry(dos_path);
    if (!node.ok()) return DosError{FileErrorOf(node.error())};
    if (node->IsDirectory()) return DosError{DOSERR_ACCESS_DENIED};
    if (writes) {
        const auto info = InspectNode(node.value());
        if (!info) return DosError{DOSERR_FILE_NOT_FOUND};
        if (info->attributes & _A_RDONLY) return DosError{DOSERR_ACCESS_DENIED};
    }
    // Write handles are read/write on the host so that they can hold read locks.
    UniqueFd fd = OMB_TRY(
        Regular(OpenEntry(node->parent, node->entry, (writes ? O_RDWR : O_RDONLY) | kOpenFlags)));
    OpenedFile opened = OMB_TRY(Claim(std::move(fd), *request));
    if (opened.reads) opened.source = OpenSource(node->entry.short_name, node->entry.host_name);
    return opened;
}

namespace {

struct SourceRecord {
    uint64_t id;  // grows with each open, so the last record is the latest open
    std::string dos_name;
    std::string host_name;
};
// A few at a time: the files a command holds open for reading.
std::vector<SourceRecord> g_sources;
uint64_t g_last_source_id = 0;

}  // namespace

OpenSource::OpenSource(std::string_view dos_name, std::string_view host_name)
    : id_(++g_last_source_id) {
    g_sources.push_back({id_, std::string(dos_name), std::string(host_name)});
}

OpenSource::~OpenSource() {
    if (id_ == 0) return;
    std::erase_if(g_sources, [&](const SourceRecord& record) { return record.id == id_; });
}

OpenSource& OpenSource::operator=(OpenSource&& other) noexcept {
    if (this != &other) {
        OpenSource gone(std::move(*this));
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

std::optional<std::string> HostNameOfOpenSource(std::string_view dos_name) {
    const std::string wanted = UpperCp1252(dos_name);
    for (auto record = g_sources.rbegin(); record != g_sources.rend(); ++record) {
        if (record->dos_name == wanted) return record->host_name;
    }
    return std::nullopt;
}

namespace {

constexpr ShareRequest kCreateShare{true, true, false, false};
// Not a DOS error: CreateUnnamedThenLink's word that the file system has no unnamed
// files (or could not link one in), so the file is to be created under its name.
constexpr int16_t kNoUnnamedFiles = -1;

// The file is made without a name, claimed, and only then linked in: another process
// never finds it under its name before this open holds it, so a deny-write open there
// cannot slip in ahead of the writer. DOSERR_FILE_EXISTS when the name was taken.
Result<OpenedFile> CreateUnnamedThenLink(const Location& dir, const std::string& host_name,
                                         int16_t attribute) {
    UniqueFd unnamed(::openat(dir.Fd(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666));
    if (!unnamed.valid()) return DosError{kNoUnnamedFiles};
    const std::string proc_path = ProcPath(unnamed.get());
    StoreCreatedAttributes(unnamed.get(), attribute);
    OpenedFile opened = OMB_TRY(Claim(std::move(unnamed), kCreateShare));
    // linkat never follows a link that took the name: it fails with EEXIST.
    if (::linkat(AT_FDCWD, proc_path.c_str(), dir.Fd(), host_name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return opened;
    return DosError{errno == EEXIST ? DOSERR_FILE_EXISTS : kNoUnnamedFiles};
}

// The file created under its name. O_EXCL: a symlink or anything else that took the
// name meanwhile is never followed (DOSERR_FILE_EXISTS).
Result<OpenedFile> CreateNamed(const Location& dir, const std::string& host_name,
                               int16_t attribute) {
    const int fd = ::openat(dir.Fd(), host_name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | kOpenFlags, 0666);
    UniqueFd file = OMB_TRY(Regular(fd >= 0 ? fd : -errno));
    StoreCreatedAttributes(file.get(), attribute);
    return Claim(std::move(file), kCreateShare);
}

}  // namespace

namespace {

// The entry of `host_name` in the directory as it is now, after the name was found taken.
std::optional<uint32_t> FindAfterRescan(ViewPtr& view, std::string_view host_name) {
    view->stale = true;
    Result<ViewPtr> fresh = ViewOf(view->location);
    if (!fresh.ok()) return std::nullopt;
    view = fresh.value();
    return view->FindByHostName(host_name);
}

// Makes `host_name` in the target directory. A name taken since the view was read is
// the existing file that `taken` finds, emptied.
template <class Taken>
Result<OpenedFile> CreateNew(CreateTarget& target, const std::string& host_name, int16_t attribute,
                             Taken taken) {
    Result<OpenedFile> opened = CreateUnnamedThenLink(target.dir, host_name, attribute);
    if (!opened.ok() && opened.error() == kNoUnnamedFiles)
        opened = CreateNamed(target.dir, host_name, attribute);
    if (!opened.ok() && opened.error() == DOSERR_FILE_EXISTS) {
        const std::optional<uint32_t> index = taken(target.view);
        if (!index) return DosError{DOSERR_ACCESS_DENIED};
        return EmptyExisting(target.dir, target.view, target.view->entries[*index]);
    }
    if (!opened.ok()) return opened;
    struct statx st {};
    target.view->NoteAdded(host_name, EntryKind::kFile, false,
                           StatFd(opened->fd.get(), &st) ? uint64_t{st.stx_ino} : 0);
    AfterOwnChange(target.view);
    return opened;
}

// A create under the DOS name of a file open for reading is that file's copy: it takes
// the file's host name, and reaches only the entry of that host name in the target
// directory, never another entry that answers to the same DOS name there.
Result<OpenedFile> CreateUnderHostName(CreateTarget& target, const std::string& host_name,
                                       int16_t attribute) {
    if (const auto index = target.view->FindByHostName(host_name))
        return EmptyExisting(target.dir, target.view, target.view->entries[*index]);
    return CreateNew(target, host_name, attribute,
                     [&](ViewPtr& view) { return FindAfterRescan(view, host_name); });
}

}  // namespace

Result<OpenedFile> CreateDosFile(std::string_view dos_path, int16_t attribute) {
    Result<CreateTarget> target = ResolveCreate(dos_path);
    if (!target.ok()) return DosError{FileErrorOf(target.error())};
    if (const auto source_host_name = HostNameOfOpenSource(target->dos_name))
        return CreateUnderHostName(target.value(), *source_host_name, attribute);
    const ViewPtr& view = target->view;
    // No rescan on a miss: O_EXCL below tells us if the name appeared meanwhile.
    if (const auto index = OMB_TRY(LookupTaken(view, target->dos_name)))
        return EmptyExisting(target->dir, view, view->entries[*index]);
    if (!IsCreatableName(target->dos_name)) return DosError{DOSERR_PATH_NOT_FOUND};
    const std::optional<std::string> host_name = Cp1252ToUtf8(target->dos_name);
    if (!host_name) return DosError{DOSERR_PATH_NOT_FOUND};
    const std::string dos_name = target->dos_name;
    return CreateNew(target.value(), *host_name, attribute,
                     [&](ViewPtr& taken_view) { return LookupName(taken_view, dos_name); });
}

namespace {
std::optional<FileId> g_unfinished;
}  // namespace

bool IsUnfinishedCreation(const FileId& id) {
    return g_unfinished && *g_unfinished == id;
}

void NoteUnfinishedCreation(const FileId& id) {
    g_unfinished = id;
}

void ForgetUnfinishedCreation() {
    g_unfinished.reset();
}

void ClearCancel() {
    detail::cancel_requested.store(false, std::memory_order_relaxed);
    ForgetUnfinishedCreation();
}

}  // namespace ombrel::dos

// ---- The HFILE handle table.
namespace {

using ombrel::dos::OpenedFile;
using ombrel::dos::ReportError;
using ombrel::dos::SetLastDosError;

// DOS hands out 0-4 to the standard devices; file handles start after them.
constexpr int kFirstHandle = 5;
constexpr int kHandleCount = 255;
std::array<std::optional<OpenedFile>, kHandleCount> g_handles;

HFILE Install(ombrel::dos::Result<OpenedFile> opened) {
    if (!opened.ok()) return ReportError(opened.error(), HFILE_ERROR);
    for (int i = kFirstHandle; i < kHandleCount; ++i) {
        if (!g_handles[i]) {
            g_handles[i] = std::move(opened.value());
            return static_cast<HFILE>(i);
        }
    }
    return ReportError(DOSERR_TOO_MANY_OPEN, HFILE_ERROR);
}

OpenedFile* HandleOf(HFILE file) {
    if (file < kFirstHandle || file >= kHandleCount || !g_handles[file])
        return ReportError(DOSERR_INVALID_HANDLE, nullptr);
    return &*g_handles[file];
}

constexpr UINT kCountError = 0xFFFF;

// A failing device is a read fault; anything else the host refuses, access denied.
int16_t ReadErrorOf(int error) {
    return error == EIO ? DOSERR_READ_FAULT : DOSERR_ACCESS_DENIED;
}

// A full disk is no error in DOS: the count comes back short, down to 0.
UINT CountOf(const ombrel::dos::HeldWrite& write) {
    if (write.error == 0 || write.error == ENOSPC || write.error == EDQUOT) return write.written;
    return ReportError(DOSERR_WRITE_FAULT, kCountError);
}

// Runs `body` as a handle call that sees the handle's file (entry_point.h).
template <typename Result, typename Body>
Result SeeingItsFile(HFILE file, const OpenedFile& handle, Result failure, Body&& body) {
    return ombrel::dos::SeeingItsFile(file, handle.fd.get(), failure, std::forward<Body>(body));
}

}  // namespace

/* _lopen (KERNEL.85) */
HFILE _lopen(LPCSTR path, int16_t mode) {
    const ombrel::dos::PathEntry entry;
    if (path == nullptr) return Install(ombrel::dos::DosError{DOSERR_PATH_NOT_FOUND});
    return Install(ombrel::dos::OpenDosFile(path, mode));
}

/* _lcreat (KERNEL.83) */
HFILE _lcreat(LPCSTR path, int16_t attribute) {
    const ombrel::dos::PathEntry entry;
    if (path == nullptr) return Install(ombrel::dos::DosError{DOSERR_PATH_NOT_FOUND});
    if (ombrel::dos::CancelRequested()) return Install(ombrel::dos::DosError{DOSERR_ACCESS_DENIED});
    const HFILE file = Install(ombrel::dos::CreateDosFile(path, attribute));
    if (file == HFILE_ERROR) return file;
    struct statx st {};
    if (::statx(g_handles[file]->fd.get(), "", AT_EMPTY_PATH, STATX_INO, &st) == 0) {
        ombrel::dos::NoteUnfinishedCreation(ombrel::dos::IdOf(st));
        g_handles[file]->unfinished_creation = true;
    }
    return file;
}

static UINT ReadHandle(HFILE file, void* buffer, UINT bytes) {
    OpenedFile* handle = HandleOf(file);
    if (handle == nullptr) return kCountError;
    if (!handle->reads) return ReportError(DOSERR_ACCESS_DENIED, kCountError);
    if (const auto fault = ombrel::dos::TakeIoFault(ombrel::dos::IoOperation::kRead))
        return ReportError(ReadErrorOf(*fault), kCountError);
    if (ombrel::dos::CancelRequested()) return ReportError(DOSERR_READ_FAULT, kCountError);
    return SeeingItsFile(file, *handle, kCountError, [&]() -> UINT {
        auto* out = static_cast<char*>(buffer);
        UINT done = 0;
        while (done < bytes) {
            const ssize_t got = ::read(handle->fd.get(), out + done, bytes - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // Bytes already delivered by this call are not data the caller may trust
                // to be followed by the rest: the whole call fails.
                return ReportError(ReadErrorOf(errno), kCountError);
            }
            if (got == 0) break;
            done += static_cast<UINT>(got);
        }
        return done;
    });
}

static UINT WriteHandle(HFILE file, const void* buffer, UINT bytes) {
    OpenedFile* handle = HandleOf(file);
    if (handle == nullptr) return kCountError;
    if (!handle->writes) return ReportError(DOSERR_ACCESS_DENIED, kCountError);
    const int fd = handle->fd.get();
    if (bytes == 0) {
        return SeeingItsFile(file, *handle, kCountError, [&]() -> UINT {
            // A write of nothing sets the end of the file at the current position.
            const off_t here = ::lseek(fd, 0, SEEK_CUR);
            if (here < 0 || ::ftruncate(fd, here) != 0)
                return ReportError(DOSERR_ACCESS_DENIED, kCountError);
            return 0;
        });
    }
    // An armed failure acts where the disk meets the bytes: in the write-behind's own
    // writes, now or when they go out.
    const auto fault = ombrel::dos::TakeIoFault(ombrel::dos::IoOperation::kWrite);
    return CountOf(ombrel::dos::WriteBehind(file, fd, static_cast<const char*>(buffer), bytes,
                                            fault.value_or(0)));
}

// A count of 0xFFFF is also 65,535 bytes moved: the DOS error, cleared when the call
// starts and set only when it fails, tells the two apart.
/* _lread (KERNEL.82) */
UINT _lread(HFILE file, void* buffer, UINT bytes) {
    SetLastDosError(0);
    const UINT count = ReadHandle(file, buffer, bytes);
    ombrel::dos::NoteFileIo(ombrel::dos::IoOperation::kRead, bytes, count);
    return count;
}

/* _lwrite (KERNEL.86) */
UINT _lwrite(HFILE file, const void* buffer, UINT bytes) {
    SetLastDosError(0);
    const UINT count = WriteHandle(file, buffer, bytes);
    ombrel::dos::NoteFileIo(ombrel::dos::IoOperation::kWrite, bytes, count);
    return count;
}

/* _llseek (KERNEL.84) */
LONG _llseek(HFILE file, LONG offset, int16_t origin) {
    OpenedFile* handle = HandleOf(file);
    if (handle == nullptr) return -1;
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return ReportError(DOSERR_ACCESS_DENIED, -1);
    return SeeingItsFile(file, *handle, LONG{-1}, [&]() -> LONG {
        const off_t position = ::lseek(handle->fd.get(), offset, kWhence[origin]);
        if (position < 0 || position > INT32_MAX) return ReportError(DOSERR_ACCESS_DENIED, -1);
        return static_cast<LONG>(position);
    });
}

// The close is the last chance to report held-back bytes the disk did not take; the
// handle goes either way.
/* _lclose (KERNEL.81) */
HFILE _lclose(HFILE file) {
    if (HandleOf(file) == nullptr) return HFILE_ERROR;
    // Closed before any cancel, the file is finished: no cancelled command deletes it.
    if (g_handles[file]->unfinished_creation && !ombrel::dos::CancelRequested())
        ombrel::dos::ForgetUnfinishedCreation();
    const int error = ombrel::dos::CloseHeld(file);
    g_handles[file].reset();
    return error == 0 ? 0 : ReportError(DOSERR_WRITE_FAULT, HFILE_ERROR);
}

// Only regular files are ever opened, so the size the host records is the length the
// seek to the end would give, without moving the position.
/* _filelengthi64 (our extension) */
int64_t _filelengthi64(HFILE file) {
    OpenedFile* handle = HandleOf(file);
    if (handle == nullptr) return -1;
    return SeeingItsFile(file, *handle, int64_t{-1}, [&]() -> int64_t {
        struct stat st {};
        if (::fstat(handle->fd.get(), &st) != 0 || st.st_size < 0)
            return ReportError(DOSERR_ACCESS_DENIED, int64_t{-1});
        return static_cast<int64_t>(st.st_size);
    });
}

/* _filelength (C run-time; INT 21h AX=4202h) */
LONG _filelength(HFILE file) {
    const int64_t length = _filelengthi64(file);
    if (length > INT32_MAX) return ReportError(DOSERR_ACCESS_DENIED, -1);
    return static_cast<LONG>(length);
}

/* _fmemcmp (C run-time) */
int16_t _fmemcmp(const void* a, const void* b, size_t bytes) {
    const int order = std::memcmp(a, b, bytes);
    return static_cast<int16_t>(order < 0 ? -1 : order > 0 ? 1 : 0);
}
