// Shared plumbing of the DOS layer: an owning file descriptor, DOS errors carried as
// values, the last DOS error, and opens that the kernel keeps inside a mount.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/api/api.h"
#include "platform/api/dos.h"

namespace ombrel::dos {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct DosError {
    int16_t code;
};

// A value or the DOS error that prevented it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}   // NOLINT: implicit by design
    Result(DosError error) : error_(error.code) {}  // NOLINT
    bool ok() const { return value_.has_value(); }
    int16_t error() const { return error_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T release_value() { return std::move(*value_); }

private:
    std::optional<T> value_;
    int16_t error_ = 0;
};

// Success or a DOS error, for operations without a value.
struct [[nodiscard]] Status {
    int16_t error = 0;

    constexpr Status() = default;
    constexpr explicit Status(int16_t code) : error(code) {}
    constexpr Status(DosError failed) : error(failed.code) {}  // NOLINT: as Result's
    bool ok() const { return error == 0; }
    void release_value() {}
};

template <class T>
DosError ErrorOf(const Result<T>& result) {
    return DosError{result.error()};
}
inline DosError ErrorOf(const Status& status) {
    return DosError{status.error};
}

}  // namespace ombrel::dos

// Unwraps a Result (or checks a Status) inside a function that itself returns a Result
// or a Status: the value when it succeeded, else the enclosing function returns its
// DOS error unchanged.
#define OMB_TRY(...)                                                               \
    ({                                                                             \
        auto&& omb_try_result_ = (__VA_ARGS__);                                    \
        if (!omb_try_result_.ok()) return ::ombrel::dos::ErrorOf(omb_try_result_); \
        omb_try_result_.release_value();                                           \
    })

namespace ombrel::dos {

// The error _doserrno() reports; every failing C entry point sets it.
OMBPLAT_TESTING void SetLastDosError(int16_t code);
int16_t LastDosError();

// How a C entry point fails, written once: `code` becomes the last DOS error and the
// entry point returns `failed`, its failure value (HFILE_ERROR, -1, nullptr, the code).
template <class R>
R ReportError(int16_t code, R failed) {
    SetLastDosError(code);
    return failed;
}
// The C return for an operation without a value: 0, or `failed` with the last DOS error set.
inline int16_t ReportStatus(Status status, int16_t failed = -1) {
    return status.ok() ? int16_t{0} : ReportError(status.error, failed);
}

// Opens `relative` (host names joined by '/', "." for the directory itself) beneath
// `root`. The kernel refuses anything that would leave `root`: "..", absolute symlinks,
// symlinks pointing out, magic links. Returns the descriptor or -errno.
int OpenBeneath(int root, const std::string& relative, int flags, mode_t mode = 0);
// The same, but every component must be a real directory or file: any symlink on the
// way, even one that stays inside, is refused (-ELOOP or -ENOTDIR).
int OpenBeneathWithoutLinks(int root, const std::string& relative, int flags);

// statx of an open descriptor, or of `name` inside directory `dir` without following
// a final symlink.
bool StatFd(int fd, struct statx* out);
bool StatAt(int dir, const std::string& name, struct statx* out);

std::string JoinRelative(std::string_view parent, std::string_view name);

// The path by which the kernel reaches descriptor `fd` again (and `name` in it, when
// given): for the calls that take a path where the descriptor is what is meant.
std::string ProcPath(int fd, std::string_view name = {});

}  // namespace ombrel::dos
