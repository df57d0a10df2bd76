// Temporary drives for the tests: real directories, mounted through the DOS layer.
#include "tests/support/temp_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"

namespace ombrel::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp needs a pattern that ends in six X and writes the final name over it, hence the
    // writable, NUL-terminated buffer below. An empty TMPDIR counts as unset.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ombrel-dos-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // On failure path_ stays empty, which the destructor takes as nothing to remove.
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports trouble without a filesystem exception, which would end the
    // process if it left a destructor.
    fs::remove_all(path_, ignored);
}

std::string TempDir::Host(std::string_view relative) const {
    return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

void TempDir::MakeDir(std::string_view relative) const {
    std::error_code error;
    fs::create_directories(Host(relative), error);
    EXPECT_FALSE(error) << "mkdir " << relative << ": " << error.message();
}

void TempDir::WriteFile(std::string_view relative, std::string_view content) const {
    std::error_code ignored;
    // A failure here needs no check of its own: the stream then cannot open, and the check at the
    // end reports it.
    fs::create_directories(fs::path(Host(relative)).parent_path(), ignored);
    std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << "writing " << relative;
}

// A missing file reads as an empty string, just like an empty file; Exists tells the two apart.
std::string TempDir::ReadFile(std::string_view relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempDir::Exists(std::string_view relative) const {
    struct stat st {};
    return ::lstat(Host(relative).c_str(), &st) == 0;
}

void TempDir::SetDosAttrib(std::string_view relative, std::string_view value) const {
    EXPECT_EQ(0,
              ::setxattr(Host(relative).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0))
        << "setxattr user.DOSATTRIB on " << relative;
}

void TempDir::SetModified(std::string_view relative, time_t seconds) const {
    // The first entry is the access time, the second the modification time. A symlink is changed
    // itself, not its target.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(0, ::utimensat(AT_FDCWD, Host(relative).c_str(), times, AT_SYMLINK_NOFOLLOW))
        << "utimensat " << relative;
}

void TempDir::MakeSymlink(std::string_view relative, std::string_view target) const {
    EXPECT_EQ(0, ::symlink(std::string(target).c_str(), Host(relative).c_str()))
        << "symlink " << relative << " -> " << target;
}

void TempDir::MakeFifo(std::string_view relative) const {
    EXPECT_EQ(0, ::mkfifo(Host(relative).c_str(), 0644)) << "mkfifo " << relative;
}

void TempDir::MakeHardLink(std::string_view existing, std::string_view relative) const {
    EXPECT_EQ(0, ::link(Host(existing).c_str(), Host(relative).c_str()))
        << "link " << existing << " " << relative;
}

void TempDir::Chmod(std::string_view relative, unsigned mode) const {
    EXPECT_EQ(0, ::chmod(Host(relative).c_str(), mode)) << "chmod " << relative;
}

void TempDir::AwaitLaterBirthThan(std::string_view relative) const {
    struct statx st {};
    ASSERT_EQ(0, ::statx(AT_FDCWD, Host(relative).c_str(), AT_SYMLINK_NOFOLLOW,
                         STATX_BTIME | STATX_CTIME, &st))
        << "statx " << relative;
    // Where the filesystem gives no birth time the change time is used; while the clock runs
    // forward it is not earlier than the birth, so the wait can only get longer.
    const struct statx_timestamp born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    // New files take their times from the coarse clock or a finer one, never earlier.
    for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Equal is not enough: with a birth at 10 s and 4,000,000 ns the loop goes on while the
        // coarse clock shows that same time, and returns at its next tick.
        if (now.tv_sec > born.tv_sec ||
            (now.tv_sec == born.tv_sec && now.tv_nsec > static_cast<long>(born.tv_nsec))) {
            return;
        }
        const struct timespec pause = {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ADD_FAILURE() << "the clock did not pass the birth time of " << relative;
}

TempDrive::TempDrive(char letter, std::string_view label) : letter_(letter) {
    const std::string failure = dos::Mount(letter, path(), label).error();
    EXPECT_EQ("", failure) << "mounting " << path() << " as " << letter;
    dos::SelectDrive(letter);
}

// This runs before TempDir's destructor, so the unmounting comes while the directory still exists.
// The call is not limited to this drive's letter, which matters when two TempDrives live at once.
TempDrive::~TempDrive() {
    dos::UnmountAll();
}

// The path comes without a leading backslash: A\B.TXT on drive C gives C:\A\B.TXT, and an empty
// path gives the root.
std::string TempDrive::Dos(std::string_view path) const {
    return std::string(1, letter_) + ":\\" + std::string(path);
}

std::vector<std::string> FindAll(std::string_view pattern, uint16_t attributes,
                                 int16_t* first_error) {
    std::vector<std::string> names;
    FindRecord record{};
    const std::string text(pattern);
    int16_t result = FindFirst(text.c_str(), attributes, &record);
    if (first_error != nullptr) *first_error = result;
    // FindNext continues from the state in the record, so the same record is passed throughout.
    // Any nonzero result ends the list.
    while (result == 0) {
        names.emplace_back(record.name);
        result = FindNext(&record);
    }
    return names;
}

size_t EntriesIn(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

size_t ThreadsOfTheProcess() {
    // A static local is initialised once, on the first call, so later calls go straight to the
    // count.
    [[maybe_unused]] static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    return EntriesIn("/proc/self/task");
}

bool HoldsOnceJoinedThreadsLeave(const std::function<bool()>& holds) {
    for (int tries = 0; tries < 200; ++tries) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop sleeps 200 times 10 ms, two seconds in all; this last question catches a change
    // during the final sleep.
    return holds();
}

size_t ThreadsLeftAfterJoins(size_t at_most) {
    HoldsOnceJoinedThreadsLeave([at_most] { return ThreadsOfTheProcess() <= at_most; });
    // Counts anew instead of passing on the bool, so that a failing test can show the real number.
    return ThreadsOfTheProcess();
}

std::string ReadDosFile(const std::string& dos_path) {
    const HFILE file = _lopen(dos_path.c_str(), OF_READ);
    if (file == HFILE_ERROR) return "<error " + std::to_string(_doserrno()) + ">";
    std::string content;
    char buffer[256];
    // A file of 600 bytes comes as 256, 256 and 88, then 0 for the end. 0xFFFF is the 16-bit error
    // result; it ends the loop too, and what was read so far is returned.
    for (UINT got; (got = _lread(file, buffer, sizeof buffer)) != 0 && got != 0xFFFF;) {
        content.append(buffer, got);
    }
    _lclose(file);
    return content;
}

}  // namespace ombrel::test
