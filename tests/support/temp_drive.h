// Test fixture: a temporary host directory mounted as a DOS drive, with helpers to lay
// out files, DOS attributes, times, symlinks and FIFOs. Unmounts and removes it at the end.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::test {

// A temporary directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string Host(std::string_view relative) const;

    void MakeDir(std::string_view relative) const;
    void WriteFile(std::string_view relative, std::string_view content) const;  // makes dirs
    std::string ReadFile(std::string_view relative) const;
    bool Exists(std::string_view relative) const;  // without following a final symlink
    void SetDosAttrib(std::string_view relative, std::string_view value) const;
    void SetModified(std::string_view relative, time_t seconds) const;
    void MakeSymlink(std::string_view relative, std::string_view target) const;
    void MakeFifo(std::string_view relative) const;
    void MakeHardLink(std::string_view existing, std::string_view relative) const;
    void Chmod(std::string_view relative, unsigned mode) const;
    // Returns once a file created from now on is born strictly later than `relative`
    // (file times move in coarse clock ticks), so that the two never tie on age.
    void AwaitLaterBirthThan(std::string_view relative) const;

private:
    std::string path_;
};

// A TempDir mounted as `letter`; the drive becomes the current one.
class TempDrive : public TempDir {
public:
    explicit TempDrive(char letter = 'C', std::string_view label = {});
    ~TempDrive();

    char letter() const { return letter_; }
    // "C:\" + path, for the DOS calls.
    std::string Dos(std::string_view path) const;

private:
    char letter_;
};

// Every name FindFirst/FindNext return for `pattern`, in the order they come; empty
// when FindFirst fails. `first_error` (optional) gets FindFirst's result.
std::vector<std::string> FindAll(std::string_view pattern, uint16_t attributes,
                                 int16_t* first_error = nullptr);

// The whole content of a file read through _lopen / _lread, or "<error N>" with the
// DOS error when it does not open.
std::string ReadDosFile(const std::string& dos_path);

// How many entries the host directory `dir` holds: for /proc/self/task the threads of
// the process, for /proc/self/fd its open descriptors.
size_t EntriesIn(const std::string& dir);

// The threads of the process. A thread sanitizer starts a background thread of its own
// with the process's first thread: the first call starts and joins one, so that the
// sanitizer's thread is there from the first count on and never shows as a change.
size_t ThreadsOfTheProcess();
// Whether `holds` holds, asked again for up to two seconds: a thread joined is gone, but
// under an emulator its task may still show in /proc for a moment.
bool HoldsOnceJoinedThreadsLeave(const std::function<bool()>& holds);
// The threads of the process once no more than `at_most` are left, or after two seconds.
size_t ThreadsLeftAfterJoins(size_t at_most);

}  // namespace ombrel::test
