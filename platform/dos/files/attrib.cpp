// DOS attributes from the host: the owner's write bit, user.DOSATTRIB, leading dots.
#include "platform/dos/files/attrib.h"

#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace ombrel::dos {
namespace {

constexpr char kDosAttribName[] = "user.DOSATTRIB";
constexpr uint8_t kStoredBits = _A_RDONLY | _A_HIDDEN | _A_SYSTEM;
// Enough for every value seen in practice; longer ones are read in a second call.
constexpr size_t kUsualValueBytes = 256;
constexpr int kReadAttempts = 4;

// getxattrat (Linux 6.13), which the C library does not wrap yet; its number is common
// to every architecture.
#ifdef SYS_getxattrat
constexpr long kGetxattratCall = SYS_getxattrat;
#else
constexpr long kGetxattratCall = 464;
#endif

struct XattrArgs {  // struct xattr_args of getxattrat
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// The answers by which a kernel, or a seccomp filter in front of it, says getxattrat is
// not there or not in this form: ENOSYS (no such call: an older kernel, or qemu-user),
// EPERM (a filter that refuses the calls it does not know), EINVAL (flags or a size of
// the arguments the kernel does not know). None of them says anything of the attribute.
bool GetxattratIsMissing(int error) {
    return error == ENOSYS || error == EPERM || error == EINVAL;
}

// getxattrat reads the attribute by a name relative to the directory, without a path
// walk through /proc. Where it is missing, the path through /proc serves, and getxattrat
// is not asked again; EOPNOTSUPP (a file system without attributes, or a filter's answer)
// takes the same path for that one read, which then answers for the file system.
ssize_t DosAttribAt(int dir, const std::string& name, char* value, size_t size) {
    // Read by the threads that read attributes ahead of a search, too.
    static std::atomic<bool> missing = false;
    if (!missing.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
        const long length = ::syscall(kGetxattratCall, dir, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                      kDosAttribName, &args, sizeof args);
        if (length >= 0) return length;
        if (GetxattratIsMissing(errno)) {
            missing.store(true, std::memory_order_relaxed);
        } else if (errno != EOPNOTSUPP) {
            return length;
        }
    }
    return ::lgetxattr(ProcPath(dir, name).c_str(), kDosAttribName, value, size);
}

// The whole value, however long, through `read` (a getxattr of buffer and size: size
// 0 asks for the length). Values of the usual few bytes take one call. nullopt with
// errno set when there is none.
template <class Read>
std::optional<std::string> ReadWholeValue(Read read) {
    // The usual value fits a buffer on the stack: no allocation for it.
    char usual[kUsualValueBytes];
    const ssize_t length = read(usual, sizeof usual);
    if (length >= 0) return std::string(usual, static_cast<size_t>(length));
    if (errno != ERANGE) return std::nullopt;
    std::string value;
    for (int attempt = 1; attempt < kReadAttempts; ++attempt) {
        // Longer than the buffer: ask for the size; it may grow again before the read.
        const ssize_t needed = read(nullptr, 0);
        if (needed < 0) return std::nullopt;
        value.assign(static_cast<size_t>(needed) + 1, '\0');
        const ssize_t got = read(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    errno = ERANGE;
    return std::nullopt;
}

uint8_t AttribFromValue(const std::optional<std::string>& value) {
    return value ? ParseDosAttrib(*value) : 0;
}

// Relative to the directory; when neither getxattrat nor /proc serves, open the entry.
uint8_t StoredAttribAt(int dir, const std::string& name, bool is_directory) {
    std::optional<std::string> value =
        ReadWholeValue([&](char* into, size_t size) { return DosAttribAt(dir, name, into, size); });
    if (!value && (errno == ENOENT || errno == ENOTDIR)) {
        const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC |
                          (is_directory ? O_DIRECTORY : 0);
        UniqueFd fd(::openat(dir, name.c_str(), flags));
        if (fd.valid()) {
            value = ReadWholeValue([&](char* into, size_t size) {
                return ::fgetxattr(fd.get(), kDosAttribName, into, size);
            });
        }
    }
    return AttribFromValue(value);
}

uint8_t StoredAttribOfFd(int path_fd) {
    const std::string path = ProcPath(path_fd);
    return AttribFromValue(ReadWholeValue([&](char* into, size_t size) {
        return ::getxattr(path.c_str(), kDosAttribName, into, size);
    }));
}

std::optional<EntryInfo> Compose(const struct statx& st, uint8_t stored, bool dot_name) {
    const bool is_directory = S_ISDIR(st.stx_mode);
    if (!is_directory && !S_ISREG(st.stx_mode)) return std::nullopt;
    EntryInfo info;
    info.is_directory = is_directory;
    info.attributes = is_directory ? _A_SUBDIR : _A_ARCH;
    info.attributes |= stored & kStoredBits;
    if ((st.stx_mode & S_IWUSR) == 0) info.attributes |= _A_RDONLY;
    if (dot_name) info.attributes |= _A_HIDDEN;
    info.size = is_directory ? 0 : st.stx_size;
    info.modified_seconds = st.stx_mtime.tv_sec;
    return info;
}

// The stored bits of a real entry, read again (by `read`) only when its inode or its
// change time moved since the last read, or when that read came within a tick of the
// change it saw.
template <class Read>
uint8_t StoredAttribOfEntry(const Entry& entry, const struct statx& st, Read read) {
    const Stamp changed{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
    if (entry.stored.known && entry.stored.inode == st.stx_ino &&
        entry.stored.changed() == changed) {
        return entry.stored.bits;
    }
    const Stamp read_at = WallClock();
    const uint8_t bits = read();
    if (SettledBefore(changed, read_at)) {
        entry.stored = StoredBits{changed, st.stx_ino, bits};
    } else {
        entry.stored = StoredBits{};
    }
    return bits;
}

}  // namespace

uint8_t ParseDosAttrib(std::string_view value) {
    if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
    // Every digit counts; only the low 32 bits are kept, so leading zeros and long
    // numbers still give the bits at the end.
    uint32_t bits = 0;
    size_t digits = 0;
    for (size_t i = 2; i < value.size(); ++i, ++digits) {
        const char c = value[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        bits = bits * 16 + digit;
    }
    return digits == 0 ? 0 : static_cast<uint8_t>(bits & kStoredBits);
}

std::optional<EntryInfo> InspectEntry(const DirView& view, const Entry& entry) {
    const bool dot_name = entry.host_name.front() == '.';
    if (!entry.via_link) {
        struct statx st {};
        if (!StatAt(view.Dir(), entry.host_name, &st)) return std::nullopt;
        if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return std::nullopt;
        return Compose(st, StoredAttribOfEntry(entry, st, [&] {
                           return StoredAttribAt(view.Dir(), entry.host_name,
                                                 S_ISDIR(st.stx_mode));
                       }),
                       dot_name);
    }
    struct statx st {};
    UniqueFd target(OpenLinked(view.location, entry.host_name, O_PATH));
    if (!target.valid() || !StatFd(target.get(), &st)) return std::nullopt;
    return Compose(st, StoredAttribOfFd(target.get()), dot_name);
}

std::optional<EntryInfo> InspectOpenedEntry(const Entry& entry, int fd, struct statx* st) {
    if (!StatFd(fd, st)) return std::nullopt;
    if (!S_ISREG(st->stx_mode) && !S_ISDIR(st->stx_mode)) return std::nullopt;
    const uint8_t stored = StoredAttribOfEntry(entry, *st, [fd] {
        return AttribFromValue(ReadWholeValue([fd](char* into, size_t size) {
            return ::fgetxattr(fd, kDosAttribName, into, size);
        }));
    });
    return Compose(*st, stored, entry.host_name.front() == '.');
}

std::optional<EntryInfo> InspectRealEntry(int dir, const std::string& name, struct statx* st) {
    if (!StatAt(dir, name, st)) return std::nullopt;
    if (!S_ISREG(st->stx_mode) && !S_ISDIR(st->stx_mode)) return std::nullopt;
    return Compose(*st, StoredAttribAt(dir, name, S_ISDIR(st->stx_mode)), name.front() == '.');
}

std::optional<EntryInfo> InspectNode(const Node& node) {
    if (node.is_root) return InspectDirectory(node.parent);
    return InspectEntry(*node.parent_view, node.entry);
}

std::optional<EntryInfo> InspectDirectory(const Location& location) {
    struct statx st {};
    if (!StatFd(location.Fd(), &st)) return std::nullopt;
    const bool dot_name = !location.IsRoot() && location.Last().name[0] == '.';
    return Compose(st, StoredAttribOfFd(location.Fd()), dot_name);
}

void PackDosDateTime(int64_t seconds, uint16_t* date, uint16_t* time) {
    // The entries of a directory mostly share a few times (files made together): recent
    // conversions are kept, each under the time zone it was made in.
    struct Packed {
        int64_t seconds = 0;
        long zone = 0;
        const char* zone_name = nullptr;
        uint16_t date = 0;
        uint16_t time = 0;
        bool valid = false;
    };
    thread_local std::array<Packed, 16> recent;
    Packed& slot = recent[static_cast<uint64_t>(seconds) % recent.size()];
    if (slot.valid && slot.seconds == seconds && slot.zone == timezone &&
        slot.zone_name == tzname[0]) {
        *date = slot.date;
        *time = slot.time;
        return;
    }
    PackDosDateTimeAnew(seconds, date, time);
    slot = Packed{seconds, timezone, tzname[0], *date, *time, true};
}

void PackDosDateTimeAnew(int64_t seconds, uint16_t* date, uint16_t* time) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    const bool converted = localtime_r(&when, &local) != nullptr;
    if ((!converted && seconds < 0) || (converted && local.tm_year + 1900 < 1980)) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (!converted || local.tm_year + 1900 > 2107) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                  local.tm_mday);
    *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

}  // namespace ombrel::dos
