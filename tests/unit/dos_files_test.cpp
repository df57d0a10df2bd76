// Files by DOS path: handles, create/empty, read-only enforcement (also as root), share
// modes across names, aliases and processes, and _unlink, _rename, _rmdir.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/command.h"
#include "platform/dos/paths/drives.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::FindAll;
using test::ReadDosFile;
using test::TempDir;
using test::TempDrive;

// Closes a handle at the end of a scope.
class Handle {
public:
    // Takes the handle over. HFILE_ERROR is accepted too, so a test can wrap the result of an open
    // directly and ask ok() afterwards.
    explicit Handle(HFILE file) : file_(file) {}
    ~Handle() {
        if (file_ != HFILE_ERROR) _lclose(file_);
    }
    // A copy would close the same handle a second time, when its number may already belong to
    // another open file.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HFILE get() const { return file_; }
    bool ok() const { return file_ != HFILE_ERROR; }

private:
    HFILE file_;
};

TEST(DosFiles, ReadWriteSeekAndTruncate) {
    TempDrive c('C');
    {
        Handle file(_lcreat("C:\\data.bin", 0));
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(10, _lwrite(file.get(), "0123456789", 10));
        // The last argument is the origin: 0 counts from the start, 1 from the current position
        // and 2 from the end.
        EXPECT_EQ(4, _llseek(file.get(), 4, 0));
        // Zeroed and longer than the three bytes read, so the text compared below is terminated.
        char buffer[8] = {};
        EXPECT_EQ(3, _lread(file.get(), buffer, 3));
        EXPECT_STREQ("456", buffer);
        // The read left the position at 4 + 3 = 7, and two further is 9.
        EXPECT_EQ(9, _llseek(file.get(), 2, 1));
        // Two before the end of ten bytes is 8, which is where the empty write below cuts the
        // file.
        EXPECT_EQ(8, _llseek(file.get(), -2, 2));
        EXPECT_EQ(0, _lwrite(file.get(), "", 0)) << "a write of nothing truncates here";
        EXPECT_EQ(8, _filelength(file.get()));
        EXPECT_EQ(8, _llseek(file.get(), 0, 1)) << "_filelength keeps the position";
        // A position before the start of the file is refused with -1 instead of being clamped to
        // 0.
        EXPECT_EQ(-1, _llseek(file.get(), -100, 0));
    }
    EXPECT_EQ("01234567", c.ReadFile("data.bin"));
    EXPECT_EQ(std::vector<std::string>{"DATA.BIN"}, FindAll("C:\\*.*", 0));

    Handle reader(_lopen("C:\\DATA.BIN", OF_READ));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(0xFFFF, _lwrite(reader.get(), "x", 1)) << "read-only handle";
    // The reader is still open here: neither open names a share mode, so they do not shut each
    // other out.
    Handle writer(_lopen("C:\\DATA.BIN", OF_WRITE));
    ASSERT_TRUE(writer.ok());
    char byte;
    ArmDosError();
    EXPECT_EQ(0xFFFF, _lread(writer.get(), &byte, 1)) << "write-only handle";
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    ArmDosError();
    // 77 stands for a handle that is not open; the calls must report it and not act on some other
    // file.
    EXPECT_EQ(0xFFFF, _lread(77, &byte, 1));
    EXPECT_EQ(DOSERR_INVALID_HANDLE, _doserrno());
    EXPECT_EQ(HFILE_ERROR, _lclose(77));
    EXPECT_EQ(-1, _filelength(77));
}

// Sparse files: their lengths cost no disk. Past 2 GiB the 32-bit call has no answer;
// the 64-bit one tells 3 GiB from 5 GiB and 4 GiB + 1 from 1.
TEST(DosFiles, TheSixtyFourBitLengthIsTheTrueSizePastTwoAndFourGiB) {
    TempDrive c('C');
    struct Case {
        const char* name;
        int64_t length;
        // What _filelength must answer: the length itself up to INT32_MAX, and -1 beyond it.
        LONG thirty_two_bit;
    };
    constexpr int64_t kGiB = int64_t{1} << 30;
    // INT32_MAX is the last length with a 32-bit answer and 2 GiB is one byte past it. Cut to 32
    // bits, 5 GiB would pass for 1 GiB, a plausible but false length, so -1 is demanded instead.
    const Case cases[] = {
        {"EMPTY.BIN", 0, 0},
        {"MAX32.BIN", INT32_MAX, INT32_MAX},
        {"TWO.BIN", 2 * kGiB, -1},
        {"THREE.BIN", 3 * kGiB, -1},
        {"FOURPLUS.BIN", 4 * kGiB + 1, -1},
        {"FIVE.BIN", 5 * kGiB, -1},
    };
    for (const Case& k : cases) {
        c.WriteFile(k.name, "");
        // Extends the empty file on the host to the wanted length without writing any data.
        ASSERT_EQ(0, ::truncate(c.Host(k.name).c_str(), k.length)) << k.name;
        Handle file(_lopen(c.Dos(k.name).c_str(), OF_READ));
        ASSERT_TRUE(file.ok()) << k.name;
        char byte;
        // Moves the position off 0, so that a length call which seeks to the end and then back to
        // the start would be noticed. The empty file has no byte to read and stays at 0.
        if (k.length > 0) {
            ASSERT_EQ(1u, _lread(file.get(), &byte, 1)) << k.name;
        }
        EXPECT_EQ(k.length, _filelengthi64(file.get())) << k.name;
        EXPECT_EQ(k.thirty_two_bit, _filelength(file.get())) << k.name;
        EXPECT_EQ(k.length > 0 ? 1 : 0, _llseek(file.get(), 0, 1))
            << k.name << ": the position stays where it was";
    }
    ArmDosError();
    EXPECT_EQ(-1, _filelengthi64(77));
    EXPECT_EQ(DOSERR_INVALID_HANDLE, _doserrno());
}

TEST(DosFiles, CreateUsesTheWrittenNameOrTheEntryItResolvesTo) {
    TempDrive c('C');
    c.WriteFile("Existing Long Name.txt", "old content");
    // The listing is the way to learn the short name that the DOS view gives this file. The
    // assertion guards the listed[0] below.
    const auto listed = FindAll("C:\\*.*", 0);
    ASSERT_EQ(1u, listed.size());
    {
        Handle file(_lcreat(("C:\\" + listed[0]).c_str(), 0));  // by its short name
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(3, _lwrite(file.get(), "new", 3));
    }
    EXPECT_EQ("new", c.ReadFile("Existing Long Name.txt")) << "emptied, not a second file";
    { Handle file(_lcreat("C:\\EXISTING LONG NAME.TXT", 0)); }
    // The long name in another case resolves to the same entry, so this create empties the file
    // just written.
    EXPECT_EQ("", c.ReadFile("Existing Long Name.txt"));
    { Handle file(_lcreat("C:\\MixedCase.Txt", 0)); }
    EXPECT_TRUE(c.Exists("MixedCase.Txt")) << "new files keep the name as written";
    { Handle file(_lcreat("C:\\caf\xe9.txt", 0)); }
    EXPECT_TRUE(c.Exists("caf\xc3\xa9.txt")) << "Windows-1252 becomes UTF-8 on the host";
    // Five creates leave three entries, the long name, MixedCase.Txt and the accented one, because
    // creating by short name or in another case reused the existing file.
    EXPECT_EQ(3u, FindAll("C:\\*.*", 0).size());

    // Covers wildcards and reserved characters, the root and the dot names, a parent directory
    // that does not exist, and a control character.
    for (const char* bad : {"C:\\a*b", "C:\\a?b", "C:\\a<b", "C:\\a|b", "C:\\a\"b", "C:\\", "C:\\.",
                            "C:\\..", "C:\\nodir\\x.txt", "C:\\a\x01"}) {
        EXPECT_EQ(HFILE_ERROR, _lcreat(bad, 0)) << bad;
    }
    c.MakeDir("dir");
    ArmDosError();
    EXPECT_EQ(HFILE_ERROR, _lcreat("C:\\DIR", 0));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    ArmDosError();
    EXPECT_EQ(HFILE_ERROR, _lopen("C:\\DIR", OF_READ)) << "a directory does not open";
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    ArmDosError();
    EXPECT_EQ(HFILE_ERROR, _lopen("C:\\missing", OF_READ));
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, _doserrno());
    ArmDosError();
    // The missing part decides the error: a missing last name gives file not found, a missing
    // directory on the way gives path not found.
    EXPECT_EQ(HFILE_ERROR, _lopen("C:\\nodir\\missing", OF_READ));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, _doserrno());
}

// Root ignores file permissions; the layer must refuse by itself.
TEST(DosFiles, ReadOnlyFilesAreProtectedEvenFromRoot) {
    TempDrive c('C');
    c.WriteFile("attr.txt", "keep");
    // Read-only can come from two places: the stored DOS attribute, here 0x01 for read-only plus
    // 0x20 for archive, or a host mode without write permission, as for mode.txt. The loop below
    // expects the same refusals for both.
    c.SetDosAttrib("attr.txt", "0x21");
    c.WriteFile("mode.txt", "keep");
    c.Chmod("mode.txt", 0444);
    for (const char* path : {"C:\\ATTR.TXT", "C:\\MODE.TXT"}) {
        ArmDosError();
        EXPECT_EQ(HFILE_ERROR, _lopen(path, OF_WRITE)) << path;
        EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
        ArmDosError();
        EXPECT_EQ(HFILE_ERROR, _lopen(path, OF_READWRITE)) << path;
        EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
        ArmDosError();
        EXPECT_EQ(HFILE_ERROR, _lcreat(path, 0)) << path;
        EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
        ArmDosError();
        EXPECT_EQ(-1, _unlink(path)) << path;
        EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
        // Opened after the refusals and closed at the end of the round, so it cannot be the cause
        // of any of them.
        Handle reader(_lopen(path, OF_READ));
        EXPECT_TRUE(reader.ok()) << "reading is allowed: " << path;
    }
    EXPECT_EQ("keep", c.ReadFile("attr.txt"));
    EXPECT_EQ("keep", c.ReadFile("mode.txt"));
    EXPECT_EQ(0, _rename("C:\\ATTR.TXT", "C:\\RENAMED.TXT")) << "DOS renames read-only files";
    EXPECT_TRUE(c.Exists("RENAMED.TXT"));

    c.MakeDir("rodir");
    // 0x10 marks a directory and 0x01 makes it read-only. The directory is empty, so its attribute
    // is the one reason to refuse the removal.
    c.SetDosAttrib("rodir", "0x11");
    ArmDosError();
    EXPECT_EQ(-1, _rmdir("C:\\RODIR"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    EXPECT_TRUE(c.Exists("rodir"));
}

// Two opens of one file, the first still held when the second is tried. The modes combine an
// access with a share mode, and second_opens says whether both may exist together.
struct ShareCase {
    int16_t first;
    int16_t second;
    bool second_opens;
};

TEST(DosFiles, ShareModesHoldAcrossNamesCaseAliasesShortNamesAndHardLinks) {
    TempDrive c('C');
    c.WriteFile("Data File.txt", "x");
    c.MakeDir("other");
    // A second host name in another directory: no comparison of paths can connect it with the
    // first, so the share modes must go by the file's identity. Being in OTHER, it also stays out
    // of the listing below.
    c.MakeHardLink("Data File.txt", "other/hard.txt");
    const auto listed = FindAll("C:\\*.TXT", 0);
    ASSERT_EQ(1u, listed.size());
    const std::string names[] = {"C:\\Data File.txt", "C:\\DATA FILE.TXT", "C:\\" + listed[0],
                                 "C:\\OTHER\\HARD.TXT"};
    // The second open succeeds when neither side denies what the other does. With OF_READ first, a
    // second OF_WRITE | OF_SHARE_DENY_WRITE is fine, as the first does not write; OF_READ |
    // OF_SHARE_DENY_READ is not, as the first is reading already.
    const ShareCase cases[] = {
        {OF_READ | OF_SHARE_DENY_WRITE, OF_WRITE, false},
        {OF_READ | OF_SHARE_DENY_WRITE, OF_READWRITE | OF_SHARE_DENY_NONE, false},
        {OF_READ | OF_SHARE_DENY_WRITE, OF_READ | OF_SHARE_DENY_WRITE, true},
        {OF_READ | OF_SHARE_DENY_WRITE, OF_READ, true},
        {OF_READ | OF_SHARE_DENY_READ, OF_READ, false},
        {OF_READ | OF_SHARE_DENY_READ, OF_WRITE, true},
        {OF_READ | OF_SHARE_EXCLUSIVE, OF_READ | OF_SHARE_DENY_NONE, false},
        {OF_READ | OF_SHARE_DENY_NONE, OF_READ | OF_SHARE_EXCLUSIVE, false},
        {OF_WRITE, OF_READ | OF_SHARE_DENY_WRITE, false},  // someone writes already
        {OF_READ, OF_READ | OF_SHARE_DENY_READ, false},
        {OF_READ, OF_WRITE | OF_SHARE_DENY_WRITE, true},
        {OF_READWRITE, OF_READWRITE, true},  // compatibility mode shares like deny-none
    };
    for (const ShareCase& s : cases) {
        // Stays open while all four names are tried, so that the second open meets the same holder
        // each time.
        Handle first(_lopen(names[0].c_str(), s.first));
        ASSERT_TRUE(first.ok()) << "mode " << s.first;
        for (const std::string& name : names) {
            ArmDosError();
            // Closed at the end of each round; a second open left over would change the outcome
            // for the next name.
            Handle second(_lopen(name.c_str(), s.second));
            EXPECT_EQ(s.second_opens, second.ok())
                << "first " << s.first << ", then " << s.second << " through " << name;
            if (!s.second_opens) {
                EXPECT_EQ(DOSERR_SHARING_VIOLATION, _doserrno());
            }
        }
    }
    {
        Handle held(_lopen(names[0].c_str(), OF_READ | OF_SHARE_DENY_WRITE));
        ArmDosError();
        EXPECT_EQ(HFILE_ERROR, _lcreat(names[3].c_str(), 0)) << "create writes";
        EXPECT_EQ(DOSERR_SHARING_VIOLATION, _doserrno());
        EXPECT_EQ("x", c.ReadFile("Data File.txt")) << "a refused create leaves the data";
        // This clashes both ways: the holder denies writing, and the newcomer would deny the
        // reading that the holder is doing.
        Handle denied_read(_lopen(names[0].c_str(), OF_WRITE | OF_SHARE_DENY_READ));
        EXPECT_FALSE(denied_read.ok());
    }
    {
        Handle held(_lopen(names[0].c_str(), OF_READ | OF_SHARE_DENY_READ));
        EXPECT_EQ(nullptr, _fopen(names[1].c_str(), "r")) << "text streams honour share modes";
    }
    // The handles above ended with their blocks. An exclusive open is refused by any other open of
    // the file, so its success shows that nothing was left behind.
    Handle after(_lopen(names[0].c_str(), OF_READWRITE | OF_SHARE_EXCLUSIVE));
    EXPECT_TRUE(after.ok()) << "closing a handle gives its share up";
}

// Runs `check` in a child process, as another program would, without the handle `held`
// the child inherits (it shares the parent's open file description); true when it held.
bool HoldsInAnotherProcess(HFILE held, bool (*check)()) {
    // A failed fork counts as the check not holding. The check is a plain function pointer, so
    // lambdas passed here cannot capture and have to spell out their paths.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Gives up the child's inherited copy only; the parent's handle remains open, and it is
        // the parent's claim that the check must meet.
        _lclose(held);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal counts as a failure too, as it has no exit status to trust.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DosFiles, ShareModesHoldAcrossProcesses) {
    TempDrive c('C');
    c.WriteFile("shared.txt", "x");
    Handle held(_lopen("C:\\SHARED.TXT", OF_READ | OF_SHARE_DENY_WRITE));
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(HoldsInAnotherProcess(held.get(), [] {
        // The parent denies writing, so this one must fail. The next one reads and denies writing
        // as the parent does, so both can hold the file together.
        const HFILE writer = _lopen("C:\\SHARED.TXT", OF_WRITE);
        const HFILE reader = _lopen("C:\\shared.txt", OF_READ | OF_SHARE_DENY_WRITE);
        return writer == HFILE_ERROR && reader != HFILE_ERROR;
    })) << "the child could write, or could not read, while the parent denies writing";
}

// Failure messages print these as numbers, from 0 for kReadHandle to 4 for kTextStream.
enum class HeldBy { kReadHandle, kWriteHandle, kSharedReadWrite, kCreate, kTextStream };

// One open of a file, by handle or text stream, for the length of a scope.
class HeldOpen {
public:
    // Fills one of the two members, depending on the kind, and leaves the other at its empty
    // value. If the open fails both count as empty, and ok() is false.
    HeldOpen(HeldBy how, const std::string& path) {
        switch (how) {
            case HeldBy::kReadHandle:
                handle_ = _lopen(path.c_str(), OF_READ);
                break;
            case HeldBy::kWriteHandle:
                handle_ = _lopen(path.c_str(), OF_WRITE);
                break;
            case HeldBy::kSharedReadWrite:
                handle_ = _lopen(path.c_str(), OF_READWRITE | OF_SHARE_DENY_NONE);
                break;
            case HeldBy::kCreate:
                // A create also empties the file, so the tests that use this kind must not count
                // on its contents afterwards.
                handle_ = _lcreat(path.c_str(), 0);
                break;
            case HeldBy::kTextStream:
                stream_ = _fopen(path.c_str(), "r");
                break;
        }
    }
    ~HeldOpen() {
        // Closes whichever of the two was opened; a failed open leaves nothing to close.
        if (handle_ != HFILE_ERROR) _lclose(handle_);
        if (stream_ != nullptr) _fclose(stream_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool ok() const { return handle_ != HFILE_ERROR || stream_ != nullptr; }

private:
    HFILE handle_ = HFILE_ERROR;
    DOSFILE* stream_ = nullptr;
};

TEST(DosFiles, OpenFilesAreNeitherDeletedNorRenamed) {
    TempDrive c('C');
    c.WriteFile("Data File.txt", "data");
    c.MakeDir("other");
    c.MakeHardLink("Data File.txt", "other/hard.txt");
    const auto listed = FindAll("C:\\*.TXT", 0);
    ASSERT_EQ(1u, listed.size());
    // Every name of the file, the one it was opened by included.
    const std::string names[] = {"C:\\Data File.txt", "C:\\" + listed[0], "C:\\OTHER\\HARD.TXT"};
    // Every kind of open is tried against all the names. Even the kind that shares everything must
    // block, so the refusal depends on the file being open and not on its share mode.
    for (const HeldBy how : {HeldBy::kReadHandle, HeldBy::kWriteHandle, HeldBy::kSharedReadWrite,
                             HeldBy::kCreate, HeldBy::kTextStream}) {
        HeldOpen held(how, names[0]);
        ASSERT_TRUE(held.ok()) << "open kind " << static_cast<int>(how);
        for (const std::string& name : names) {
            ArmDosError();
            EXPECT_EQ(-1, _unlink(name.c_str())) << name << ", open kind " << static_cast<int>(how);
            EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno()) << name;
            ArmDosError();
            // The new name is free, so a taken name cannot be the reason for the refusal.
            EXPECT_EQ(-1, _rename(name.c_str(), "C:\\moved.txt"))
                << name << ", open kind " << static_cast<int>(how);
            EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno()) << name;
        }
        EXPECT_TRUE(c.Exists("Data File.txt"));
        EXPECT_TRUE(c.Exists("other/hard.txt"));
        EXPECT_FALSE(c.Exists("moved.txt"));
    }
    {
        HeldOpen held(HeldBy::kReadHandle, names[0]);
        // OTHER contains a hard link to the held file, yet renaming the directory is allowed. The
        // third name in the list is out of date from here on, which is why the rest uses the
        // first.
        EXPECT_EQ(0, _rename("C:\\OTHER", "C:\\ELSEWHERE")) << "directories are not held";
    }
    // The same rename that was refused above now succeeds, which puts the earlier refusals down to
    // the open file.
    EXPECT_EQ(0, _rename(names[0].c_str(), "C:\\moved.txt")) << "closed again";
    EXPECT_EQ(0, _unlink("C:\\MOVED.TXT"));
    EXPECT_FALSE(c.Exists("moved.txt"));
}

TEST(DosFiles, FilesOpenInAnotherProcessAreNeitherDeletedNorRenamed) {
    TempDrive c('C');
    c.WriteFile("shared.txt", "x");
    Handle held(_lopen("C:\\SHARED.TXT", OF_READ | OF_SHARE_DENY_NONE));
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(HoldsInAnotherProcess(held.get(), [] {
        // The error is read directly after its own call, before the next one can replace it. The
        // && ends the check at the first call that was not refused as expected.
        return _unlink("C:\\SHARED.TXT") == -1 && _doserrno() == DOSERR_ACCESS_DENIED &&
               _rename("C:\\SHARED.TXT", "C:\\OTHER.TXT") == -1 &&
               _doserrno() == DOSERR_ACCESS_DENIED;
    })) << "the child could delete or rename a file the parent holds open";
    EXPECT_EQ("x", c.ReadFile("shared.txt"));
}

// The files under `dir` that a descriptor of this process still holds after their last
// name went.
std::vector<std::string> DeletedYetHeld(const std::string& dir) {
    std::vector<std::string> held;
    // Each entry here is a link to what the descriptor has open. Linux adds " (deleted)" to the
    // target once the name is gone, which is what the test below looks for.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can close between being listed and being read. The error code lets such an
        // entry be skipped where an exception would end the test.
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with(dir) && target.ends_with(" (deleted)"))
            held.push_back(target);
    }
    return held;
}

// A deleted file's inode may be freed after _unlink returns, but never later than the
// free space is asked for or the command returns.
// ...and the thread that closes them ends with the command: no thread outlives its work.
TEST(DosFiles, DeletedFilesAreClosedByTheFreeSpaceOrTheCommandsReturn) {
    TempDrive c('C');
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) c.WriteFile(name, name);
    CommandReturned();  // none of an earlier test's searches in the count
    // Taken after the previous work has been finished, so that a thread left from it does not
    // raise the baseline.
    const size_t threads = test::ThreadsOfTheProcess();
    // The first delete is followed by asking for the free space and the other two by the command's
    // return, so each way of finishing the closes is tested on its own.
    ASSERT_EQ(0, _unlink("C:\\A.TXT"));
    uint64_t total = 0;
    uint64_t free = 0;
    ASSERT_EQ(0, DiskFreeBytes(3, &total, &free));
    EXPECT_EQ(std::vector<std::string>{}, DeletedYetHeld(c.path())) << "after the free space";
    ASSERT_EQ(0, _unlink("C:\\B.TXT"));
    ASSERT_EQ(0, _unlink("C:\\C.TXT"));
    CommandReturned();
    EXPECT_EQ(std::vector<std::string>{}, DeletedYetHeld(c.path())) << "after the command";
    EXPECT_EQ(std::vector<std::string>{}, FindAll("C:\\*.*", 0));
    // Fewer threads than at the start is fine; one more would be a thread that outlived the
    // deletes.
    EXPECT_LE(test::ThreadsLeftAfterJoins(threads), threads) << "threads after the command";
}

// Deleting one name of a file leaves nothing that claims it: at once, before the command
// returns, its other name opens exclusively, here and in another process.
TEST(DosFiles, DeletingOneNameOfAFileLeavesItsOtherNameFree) {
    TempDrive c('C');
    c.WriteFile("a.txt", "both");
    c.MakeDir("other");
    c.MakeHardLink("a.txt", "other/hard.txt");
    ASSERT_EQ(0, _unlink("C:\\A.TXT"));
    {
        // The strictest mode there is, so any claim left by the delete would refuse it.
        // CommandReturned() is deliberately not called first. The block closes the handle before
        // the child tries the same.
        Handle exclusive(_lopen("C:\\OTHER\\HARD.TXT", OF_READWRITE | OF_SHARE_EXCLUSIVE));
        EXPECT_TRUE(exclusive.ok()) << "the delete still claims the file";
    }
    // The parent holds nothing this time, so the child gets HFILE_ERROR and has no inherited
    // handle to give up.
    Handle none(HFILE_ERROR);
    EXPECT_TRUE(HoldsInAnotherProcess(none.get(), [] {
        const HFILE exclusive = _lopen("C:\\OTHER\\HARD.TXT", OF_READWRITE | OF_SHARE_EXCLUSIVE);
        return exclusive != HFILE_ERROR;
    })) << "another process could not open the other name";
    EXPECT_FALSE(c.Exists("a.txt"));
    EXPECT_EQ("both", c.ReadFile("other/hard.txt"));
    CommandReturned();
}

// A child forked while deleted files wait to be closed deletes on its own and finishes
// its command; neither process is left waiting for the other's closes.
TEST(DosFiles, AForkedChildDeletesAndFinishesWhileTheParentsClosesWait) {
    TempDrive c('C');
    // The files are divided so that no two deletes meet: the parent takes 0 to 4 before the fork
    // and 5 to 39 after it, the child 40 to 79. Every _unlink can therefore be expected to return
    // 0.
    for (int i = 0; i < 80; ++i) c.WriteFile("f" + std::to_string(i) + ".txt", "x");
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, _unlink(("C:\\F" + std::to_string(i) + ".TXT").c_str()));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Gathered with &=, so one failed delete does not stop the others and the child still
        // reaches the end of its command.
        bool deleted = true;
        for (int i = 40; i < 80; ++i) {
            deleted &= _unlink(("C:\\F" + std::to_string(i) + ".TXT").c_str()) == 0;
        }
        CommandReturned();
        ::_exit(deleted && DeletedYetHeld(c.path()).empty() ? 0 : 1);
    }
    for (int i = 5; i < 40; ++i) {
        ASSERT_EQ(0, _unlink(("C:\\F" + std::to_string(i) + ".TXT").c_str()));
    }
    CommandReturned();
    EXPECT_EQ(std::vector<std::string>{}, DeletedYetHeld(c.path()));
    int status = 0;
    pid_t ended = 0;
    // Polls for at most 100 rounds of 100 ms, about ten seconds, since a plain wait would hang the
    // test along with the child. waitpid gives 0 while the child runs, so ended still being 0
    // afterwards means it never finished.
    for (int waited = 0; waited < 100 && ended == 0; ++waited) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) ::usleep(100 * 1000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_EQ(child, ended) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed to delete";
    // Empty only if both processes removed their share of the 80 files.
    EXPECT_EQ(std::vector<std::string>{}, FindAll("C:\\*.*", 0));
}

TEST(DosFiles, UnlinkRemovesFilesOnly) {
    TempDrive c('C');
    c.WriteFile("gone.txt", "");
    c.MakeDir("dir");
    EXPECT_EQ(0, _unlink("C:\\GONE.TXT"));
    EXPECT_FALSE(c.Exists("gone.txt"));
    ArmDosError();
    // Deleting the same name again shows that the view has noticed the first delete: the file is
    // reported as not found.
    EXPECT_EQ(-1, _unlink("C:\\GONE.TXT"));
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, _doserrno());
    ArmDosError();
    // A directory exists but is not a file, so the error is access denied and not file not found.
    EXPECT_EQ(-1, _unlink("C:\\DIR"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    EXPECT_TRUE(c.Exists("dir"));
    EXPECT_EQ(-1, _unlink("C:\\"));
}

TEST(DosFiles, RenameNeverReplacesAndStaysOnOneDrive) {
    TempDrive c('C');
    TempDir d_dir;
    // A second mounted drive, so that the rename to D: below fails for crossing drives and not
    // because D is unknown.
    ASSERT_EQ("", Mount('D', d_dir.path()).error());
    c.WriteFile("a.txt", "a");
    c.WriteFile("b.txt", "b");
    c.MakeDir("sub");
    ArmDosError();
    EXPECT_EQ(-1, _rename("C:\\A.TXT", "C:\\B.TXT"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    ArmDosError();
    EXPECT_EQ(-1, _rename("C:\\A.TXT", "c:\\b.txt")) << "case-insensitively";
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    EXPECT_EQ("b", c.ReadFile("b.txt"));
    ArmDosError();
    EXPECT_EQ(-1, _rename("C:\\A.TXT", "D:\\A.TXT"));
    EXPECT_EQ(DOSERR_NOT_SAME_DEVICE, _doserrno());
    ArmDosError();
    EXPECT_EQ(-1, _rename("C:\\MISSING", "C:\\X"));
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, _doserrno());
    // A new name may not hold a wildcard, just as a created one may not.
    EXPECT_EQ(-1, _rename("C:\\A.TXT", "C:\\a*.txt"));

    EXPECT_EQ(0, _rename("C:\\A.TXT", "C:\\SUB\\Moved.Txt")) << "into another directory";
    EXPECT_EQ("a", c.ReadFile("sub/Moved.Txt"));
    // A DOS name has no case: "moved.txt" is the file's own DOS name, so the rename
    // succeeds without changing anything and the file keeps its host name.
    EXPECT_EQ(0, _rename("C:\\SUB\\MOVED.TXT", "C:\\SUB\\moved.txt")) << "its own DOS name";
    EXPECT_EQ("a", c.ReadFile("sub/Moved.Txt")) << "the host name stays as it was";
    EXPECT_FALSE(c.Exists("sub/moved.txt")) << "no host name typed in another case";
    EXPECT_EQ(std::vector<std::string>{"MOVED.TXT"}, FindAll("C:\\SUB\\*.*", 0));

    // Makes the directory current before it is renamed, to see that the current directory is
    // carried along.
    EXPECT_EQ(0, _chdir("C:\\SUB"));
    EXPECT_EQ(0, _rename("C:\\SUB", "C:\\NEWSUB")) << "a directory";
    EXPECT_EQ("C:\\NEWSUB", CurrentDirectory('C')) << "the current directory follows it";
    // The relative pattern goes through the current directory, so finding the file shows that the
    // new path really works.
    EXPECT_EQ(std::vector<std::string>{"MOVED.TXT"}, FindAll("*.*", 0));
}

// The view shows no entry for a link to nothing, so only the rename itself can see
// that the name is taken: it refuses to replace it.
TEST(DosFiles, RenameRefusesANameTheViewDoesNotShow) {
    TempDrive c('C');
    c.WriteFile("a.txt", "a");
    c.MakeSymlink("b.txt", "nowhere");
    ASSERT_EQ(std::vector<std::string>{"A.TXT"}, FindAll("C:\\*.*", 0));
    // Written in lower case to match the link's host name exactly: a plain host rename would
    // replace the link without complaint.
    EXPECT_EQ(-1, _rename("C:\\A.TXT", "C:\\b.txt")) << "the link's own host name";
    EXPECT_EQ("a", c.ReadFile("a.txt"));
    // readlink adds no terminator, so one byte of the zeroed buffer is held back for it. The 7 is
    // the length of "nowhere".
    char target[16] = {};
    EXPECT_EQ(7, ::readlink(c.Host("b.txt").c_str(), target, sizeof target - 1));
    EXPECT_STREQ("nowhere", target);
}

// A link moved to another directory is written anew from there, so that it reaches what
// it reached; its target never moves. Both listings show the move at once, and a name
// taken refuses it with the link left as it was.
TEST(DosFiles, RenameMovesALinkSoThatItStillReachesItsTarget) {
    TempDrive c('C');
    c.WriteFile("data/inner.txt", "inner");
    c.MakeDir("a/b");
    c.MakeDir("a/taken");
    // A relative link is resolved from the directory it lies in: from a, "../data" reaches data at
    // the top of the drive.
    c.MakeSymlink("a/dl", "../data");
    // Reads the text stored in the link without following it, so a change in that text shows even
    // when the target is the same.
    const auto text_of = [&](const char* link) {
        return std::filesystem::read_symlink(c.Host(link)).string();
    };
    using Names = std::set<std::string>;
    // _A_SUBDIR brings directories into the search, "." and ".." among them. A set is compared
    // because the order of the entries does not matter here.
    const auto listed = [](const char* pattern) {
        const std::vector<std::string> names = FindAll(pattern, _A_SUBDIR);
        return Names(names.begin(), names.end());
    };
    // Both directories are listed before the move, so a listing remembered from here would show up
    // as out of date afterwards.
    ASSERT_EQ((Names{".", "..", "B", "TAKEN", "DL"}), listed("C:\\A\\*.*"));
    ASSERT_EQ((Names{".", ".."}), listed("C:\\A\\B\\*.*"));

    EXPECT_EQ(0, _rename("C:\\A\\DL", "C:\\A\\B\\DL")) << "a link to a directory, one down";
    // One directory deeper, the link needs one more step up: from a/b, "../../data" reaches the
    // same place as "../data" did from a.
    EXPECT_EQ("../../data", text_of("a/b/dl"));
    EXPECT_FALSE(c.Exists("a/dl"));
    EXPECT_EQ("inner", ReadDosFile("C:\\A\\B\\DL\\INNER.TXT"));
    EXPECT_EQ("inner", c.ReadFile("data/inner.txt")) << "the target stays where it is";
    EXPECT_EQ((Names{".", "..", "DL"}), listed("C:\\A\\B\\*.*"));
    EXPECT_EQ((Names{".", "..", "B", "TAKEN"}), listed("C:\\A\\*.*"));

    ArmDosError();
    EXPECT_EQ(-1, _rename("C:\\A\\B\\DL", "C:\\A\\TAKEN")) << "onto an existing name";
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    EXPECT_EQ("../../data", text_of("a/b/dl"));
    EXPECT_TRUE(c.Exists("a/taken")) << "the name taken is left as it was";

    EXPECT_EQ(0, _rename("C:\\A\\B\\DL", "C:\\A\\B\\DATA")) << "in its own directory";
    // The directory is the same, so the text must stay as it was; only the link's name changes.
    EXPECT_EQ("../../data", text_of("a/b/DATA"));
    EXPECT_EQ("inner", ReadDosFile("C:\\A\\B\\DATA\\INNER.TXT"));
    EXPECT_EQ((Names{".", "..", "DATA"}), listed("C:\\A\\B\\*.*"));
}

TEST(DosFiles, RmdirRefusesRootsCurrentAndNonEmptyDirectories) {
    TempDrive c('C');
    TempDir d_dir;
    ASSERT_EQ("", Mount('D', d_dir.path()).error());
    c.MakeDir("full");
    // The one entry is a dot file, and it must be enough to make the directory count as not empty.
    c.WriteFile("full/.hidden", "");
    c.MakeDir("cur");
    c.MakeDir("empty");
    c.WriteFile("file", "");
    EXPECT_EQ(0, _chdir("C:\\CUR"));
    const struct {
        const char* path;
        int16_t error;
    } cases[] = {
        {"C:\\", DOSERR_CURRENT_DIRECTORY},     {"C:\\CUR", DOSERR_CURRENT_DIRECTORY},
        {"C:\\FULL", DOSERR_ACCESS_DENIED},     {"C:\\FILE", DOSERR_PATH_NOT_FOUND},
        {"C:\\MISSING", DOSERR_PATH_NOT_FOUND},
    };
    // Named c_ so that it does not hide the drive c, which the checks inside and after the loop
    // belong to.
    for (const auto& c_ : cases) {
        ArmDosError();
        EXPECT_EQ(-1, _rmdir(c_.path)) << c_.path;
        EXPECT_EQ(c_.error, _doserrno()) << c_.path;
    }
    EXPECT_TRUE(c.Exists("full/.hidden"));
    EXPECT_EQ(0, _rmdir("C:\\EMPTY"));
    EXPECT_FALSE(c.Exists("empty"));
    // Once the current directory is elsewhere the same removal succeeds, so being current was what
    // stood in its way.
    EXPECT_EQ(0, _chdir("C:\\"));
    EXPECT_EQ(0, _rmdir("C:\\CUR"));
}

}  // namespace
}  // namespace ombrel::dos
