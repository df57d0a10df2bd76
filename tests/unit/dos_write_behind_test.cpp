// The bytes _lwrite holds back between 64 KiB boundaries: every call that can see the
// file sees them, in the order they were written, and a write that fails when they go
// out, refused by the host or by a failure a test armed, is reported by the handle, at
// the latest by _lclose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/support/faults.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

// Bytes that differ at every offset a held tail could start at.
std::string Pattern(size_t length, unsigned seed = 1) {
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Writes `data` in calls of 65,535 bytes and the rest, as copy does; true when every
// call took all its bytes.
bool WriteInPieces(HFILE file, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 65535) {
        const UINT piece = static_cast<UINT>(std::min<size_t>(65535, data.size() - at));
        if (_lwrite(file, data.data() + at, piece) != piece) return false;
    }
    return true;
}

// Reads from the handle's position to the end of the file.
std::string ReadAll(HFILE file) {
    std::string bytes;
    char buffer[60000];
    for (UINT got; (got = _lread(file, buffer, sizeof buffer)) != 0 && got != 0xFFFF;)
        bytes.append(buffer, got);
    return bytes;
}

// 200,010 bytes end 3,402 bytes past a boundary: those are held when the last call returns.
const std::string kData = Pattern(200010);

TEST(WriteBehind, EveryCallThatCanSeeTheFileSeesTheHeldBytes) {
    struct Case {
        const char* what;
        // Looks at the file while the writer is still open; the bytes it saw.
        std::function<std::string(const TempDrive&, HFILE)> look;
    };
    const std::vector<Case> cases = {
        {"the host file after _lclose",
         [](const TempDrive& c, HFILE writer) {
             EXPECT_EQ(0, _lclose(writer));
             return c.ReadFile("OUT.BIN");
         }},
        {"_lread on the same handle after a seek",
         [](const TempDrive&, HFILE writer) {
             EXPECT_EQ(0, _llseek(writer, 0, 0));
             const std::string back = ReadAll(writer);
             EXPECT_EQ(0, _lclose(writer));
             return back;
         }},
        {"another handle opened by path",
         [](const TempDrive&, HFILE writer) {
             const HFILE reader = _lopen("C:\\OUT.BIN", OF_READ);
             EXPECT_NE(HFILE_ERROR, reader);
             const std::string back = ReadAll(reader);
             _lclose(reader);
             EXPECT_EQ(0, _lclose(writer));
             return back;
         }},
        {"the host file after a text stream opened it",
         [](const TempDrive& c, HFILE writer) {
             DOSFILE* stream = _fopen("C:\\OUT.BIN", "r");
             EXPECT_NE(nullptr, stream);
             std::string seen = c.ReadFile("OUT.BIN");
             if (stream != nullptr) _fclose(stream);
             _lclose(writer);
             return seen;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDrive c('C');
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        ASSERT_NE(HFILE_ERROR, writer);
        ASSERT_TRUE(WriteInPieces(writer, kData));
        const std::string seen = test.look(c, writer);
        EXPECT_EQ(kData.size(), seen.size());
        EXPECT_TRUE(seen == kData) << "the bytes came back changed or out of order";
    }
}

// Sizes and positions measured while bytes are held are those of everything written.
TEST(WriteBehind, LengthsPositionsSearchesAndTruncationsCountTheHeldBytes) {
    TempDrive c('C');
    const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
    ASSERT_NE(HFILE_ERROR, writer);
    ASSERT_TRUE(WriteInPieces(writer, kData));
    const auto size = static_cast<LONG>(kData.size());
    EXPECT_EQ(size, _filelength(writer));
    EXPECT_EQ(size, _llseek(writer, 0, 1));
    ASSERT_TRUE(WriteInPieces(writer, "tail"));
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\OUT.BIN", 0, &record));
    EXPECT_EQ(kData.size() + 4, record.size) << "the search sees the held bytes";
    // Attributes read on demand are read when asked for, after more bytes were held.
    FindRecord deferred{};
    ASSERT_EQ(0, FindFirst("C:\\*.BIN", FIND_ATTRIBUTES_ON_DEMAND, &deferred));
    ASSERT_STREQ("OUT.BIN", deferred.name);
    ASSERT_TRUE(WriteInPieces(writer, "more"));
    ASSERT_EQ(0, FindRecordAttributes(&deferred));
    EXPECT_EQ(kData.size() + 8, deferred.size) << "the attributes see the held bytes";
    // Back to 100 bytes before the end, then a write of nothing ends the file there.
    ASSERT_EQ(size - 100, _llseek(writer, size - 100, 0));
    ASSERT_TRUE(WriteInPieces(writer, "xyz"));
    EXPECT_EQ(0, _lwrite(writer, "", 0));
    EXPECT_EQ(0, _lclose(writer));
    EXPECT_EQ(kData.substr(0, kData.size() - 100) + "xyz", c.ReadFile("OUT.BIN"));
}

// Writes of every size, seeks back into what was written, overwrites: the file ends as
// the same calls on an unbuffered file would leave it.
TEST(WriteBehind, NoByteIsLostOrReorderedAcrossSizesAndSeeks) {
    TempDrive c('C');
    const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
    ASSERT_NE(HFILE_ERROR, writer);
    std::string expected;
    size_t position = 0;
    const std::string source = Pattern(300000, 7);
    const size_t sizes[] = {1, 4095, 4096, 65535, 65534, 3, 65533, 60000, 2, 65535, 40000};
    unsigned round = 0;
    for (const size_t size : sizes) {
        const std::string piece = source.substr(round * 1000, size);
        ASSERT_EQ(size, _lwrite(writer, piece.data(), static_cast<UINT>(size)));
        if (expected.size() < position + size) expected.resize(position + size);
        expected.replace(position, size, piece);
        position += size;
        if (++round % 3 == 0) {
            // Back into the middle of what was written.
            position = position / 3;
            ASSERT_EQ(static_cast<LONG>(position), _llseek(writer, static_cast<LONG>(position), 0));
        }
    }
    EXPECT_EQ(0, _lclose(writer));
    EXPECT_TRUE(c.ReadFile("OUT.BIN") == expected);
}

// Two handles on one file: what each wrote lands in the order of the calls.
TEST(WriteBehind, TwoHandlesOnOneFileKeepTheOrderOfTheirWrites) {
    TempDrive c('C');
    const HFILE first = _lcreat("C:\\OUT.BIN", 0);
    ASSERT_NE(HFILE_ERROR, first);
    ASSERT_EQ(10, _lwrite(first, "AAAAAAAAAA", 10));
    const HFILE second = _lopen("C:\\OUT.BIN", OF_WRITE | OF_SHARE_DENY_NONE);
    ASSERT_NE(HFILE_ERROR, second);
    ASSERT_EQ(4, _lwrite(second, "BBBB", 4));
    ASSERT_EQ(2, _lwrite(first, "CC", 2));
    // Closed in the other order: the first handle's held bytes must not land last.
    EXPECT_EQ(0, _lclose(second));
    EXPECT_EQ(0, _lclose(first));
    EXPECT_EQ("BBBBAAAAAACC", c.ReadFile("OUT.BIN"));
}

// A file size limit makes the host refuse the held bytes when they go out.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The handle's own next call reports held bytes the host refused, and lets them go, so
// that the handle can still seek back and empty the file.
TEST(WriteBehind, HeldBytesTheHostRefusesAreReportedOnceByTheNextCall) {
    const struct {
        const char* label;
        std::function<bool(HFILE)> reports;  // the first call after the writes: failed?
    } firsts[] = {
        {"a seek", [](HFILE file) { return _llseek(file, 0, 0) == -1; }},
        {"a length", [](HFILE file) { return _filelengthi64(file) == -1; }},
        {"a read", [](HFILE file) { return _lread(file, nullptr, 0) == 0xFFFF; }},
        {"a write of nothing", [](HFILE file) { return _lwrite(file, "", 0) == 0xFFFF; }},
    };
    for (const auto& first : firsts) {
        TempDrive c('C');
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        ASSERT_NE(HFILE_ERROR, writer);
        {
            FileSizeLimit limit(100000);
            // Two calls of 65,535: 65,536 bytes go out, 65,534 are held, and fit no more.
            ASSERT_TRUE(WriteInPieces(writer, kData.substr(0, 131070)));
            EXPECT_TRUE(first.reports(writer)) << first.label << " reports the bytes lost";
            EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno()) << first.label;
            EXPECT_EQ(100000, _filelengthi64(writer))
                << first.label << ": the file ends where the host stopped taking bytes";
            EXPECT_EQ(0, _llseek(writer, 0, 0)) << first.label << ": the seek back works";
            EXPECT_EQ(0u, _lwrite(writer, "", 0)) << first.label << ": and so does emptying";
            EXPECT_EQ(0, _lclose(writer)) << first.label << ": nothing is left to report";
        }
        EXPECT_EQ("", c.ReadFile("OUT.BIN")) << first.label;
        EXPECT_EQ(HFILE_ERROR, _lclose(writer)) << "the handle is gone";
    }
    // Nothing else called, the close is the call that reports them.
    TempDrive c('C');
    const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
    {
        FileSizeLimit limit(100000);
        ASSERT_TRUE(WriteInPieces(writer, kData.substr(0, 131070)));
        EXPECT_EQ(HFILE_ERROR, _lclose(writer)) << "the close reports the bytes lost";
        EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno());
    }
    EXPECT_EQ(kData.substr(0, 100000), c.ReadFile("OUT.BIN"))
        << "what the host took is there, in order";
}

// What looks at the file after the writes, and so meets the armed failure if no write did.
enum class Then { kNothing, kLength, kSearchThenSeek, kClose };

// A failure armed for one _lwrite hits the write that takes that call's bytes to the
// file: the call's own when it writes past a 64 KiB boundary, else the one that writes
// them out later. That call reports it as it reports any byte the disk refuses, once,
// and the file ends where the disk stopped: before the call's bytes for an I/O error,
// half way through them for a full disk.
TEST(WriteBehind, AnArmedFailureHitsTheWriteThatTakesTheBytesToTheFile) {
    struct Case {
        const char* what;
        UINT first, second;  // the two writes, from the file's start
        uint32_t armed;      // the write the failure is armed for: 0 the first, 1 the second
        int error;
        UINT first_count, second_count;  // what they return
        int16_t write_error;             // the DOS error the second leaves
        Then then;
        uint32_t length;  // where the file ends
    };
    const Case cases[] = {
        {"an I/O error past the boundary: the held bytes in front are written", 65535, 100, 1, EIO,
         65535, 0xFFFF, DOSERR_WRITE_FAULT, Then::kNothing, 65535},
        {"a full disk half way before the boundary", 65000, 1000, 1, ENOSPC, 65000, 500, 0,
         Then::kNothing, 65500},
        {"a full disk half way past the boundary: the length finds it", 65000, 2000, 1, ENOSPC,
         65000, 2000, 0, Then::kLength, 66000},
        {"an I/O error on held bytes: the next write past the boundary finds it", 100, 65535, 0,
         EIO, 100, 0xFFFF, DOSERR_WRITE_FAULT, Then::kNothing, 0},
        {"a full disk in held bytes: the next write past the boundary finds it", 100, 65535, 0,
         ENOSPC, 100, 0, 0, Then::kNothing, 50},
        {"an I/O error on held bytes: the length finds it", 100, 200, 1, EIO, 100, 200, 0,
         Then::kLength, 100},
        {"a search writes the bytes before it; the handle's seek reports it", 100, 200, 1, EIO, 100,
         200, 0, Then::kSearchThenSeek, 100},
        {"an I/O error on held bytes: the close finds it", 100, 200, 1, EIO, 100, 200, 0,
         Then::kClose, 100},
    };
    const std::string data = Pattern(140000, 3);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDrive c('C');
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        ASSERT_NE(HFILE_ERROR, writer);
        FailFileIo({IoOperation::kWrite, test.armed, 1, test.error});
        EXPECT_EQ(test.first_count, _lwrite(writer, data.data(), test.first)) << "the first write";
        EXPECT_EQ(test.second_count, _lwrite(writer, data.data() + test.first, test.second))
            << "the second write";
        ClearFileIoFailures();
        EXPECT_EQ(test.write_error, _doserrno()) << "after the last write";
        switch (test.then) {
            case Then::kNothing:
                break;
            case Then::kLength:
                EXPECT_EQ(-1, _filelengthi64(writer)) << "the length reports the failure";
                EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno());
                break;
            case Then::kSearchThenSeek: {
                FindRecord record{};
                ASSERT_EQ(0, FindFirst("C:\\OUT.BIN", 0, &record));
                EXPECT_EQ(test.length, record.size) << "the search sees what reached the file";
                EXPECT_EQ(-1, _llseek(writer, 0, 0)) << "the handle's own call reports it";
                EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno());
                break;
            }
            case Then::kClose:
                EXPECT_EQ(HFILE_ERROR, _lclose(writer)) << "the close reports the failure";
                EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno());
                break;
        }
        if (test.then != Then::kClose) {
            EXPECT_EQ(static_cast<int64_t>(test.length), _filelengthi64(writer))
                << "the file ends where the disk stopped, and nothing is left to report";
            EXPECT_EQ(0, _lclose(writer));
        }
        EXPECT_TRUE(c.ReadFile("OUT.BIN") == data.substr(0, test.length))
            << "what reached the file is the start of what was written, in order";
    }
}

// The handle table belongs to the process: an exit without _lclose still writes what
// was held.
TEST(WriteBehind, AnExitWithoutCloseWritesTheHeldBytes) {
    TempDrive c('C');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        const bool written = writer != HFILE_ERROR && WriteInPieces(writer, kData);
        std::exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(c.ReadFile("OUT.BIN") == kData);
}

// ---- Blocks reserved ahead of the writes of a file written past 1 MiB.

// What a host file holds on the disk, and when it was last written.
struct Allocation {
    uint64_t size = 0;
    uint64_t allocated = 0;  // bytes of its blocks
    timespec written{};
};

Allocation AllocationOf(const std::string& host_path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(host_path.c_str(), &st)) << host_path;
    return {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512,
            st.st_mtim};
}

// The blocks of its bytes and at most one of the extent tree: nothing reserved past the end.
bool TakesOnlyItsBytes(const Allocation& file) {
    return file.allocated <= (file.size + 4095) / 4096 * 4096 + 4096;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ReservesOn(const TempDrive& c) {
    struct statfs fs {};
    return ::statfs(c.path().c_str(), &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

// 48 blocks of 64 KiB in calls of 65,535 bytes: past the point where blocks are reserved
// ahead, and ending on a boundary, so that nothing is held when the last call returns.
const std::string kLarge = Pattern(48 * 65536, 7);

// Whichever way a handle's writing ends, with the handle closed, the process gone or the
// free space read while it is open, the blocks reserved past the file's end are given
// back, the time of its last write stays what its writes made it and its bytes are whole.
TEST(WriteBehind, BlocksReservedAheadAreGivenBackWithoutATrace) {
    struct Case {
        const char* what;
        std::function<void(HFILE)> end;
        bool closed;  // else the handle writes on after it, then closes
    };
    const std::vector<Case> cases = {
        {"_lclose", [](HFILE writer) { EXPECT_EQ(0, _lclose(writer)); }, true},
        {"DiskFreeBytes",
         [](HFILE) {
             uint64_t total = 0, available = 0;
             EXPECT_EQ(0, DiskFreeBytes(0, &total, &available));
         },
         false},
        {"_dos_getdiskfree",
         [](HFILE) {
             diskfree_t figures{};
             EXPECT_EQ(0, _dos_getdiskfree(0, &figures));
         },
         false},
    };
    for (const Case& test : cases) {
        TempDrive c('C');
        if (!ReservesOn(c)) GTEST_SKIP() << "blocks are reserved ahead only on ext4";
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        ASSERT_NE(HFILE_ERROR, writer);
        ASSERT_TRUE(WriteInPieces(writer, kLarge)) << test.what;
        const Allocation before = AllocationOf(c.Host("OUT.BIN"));
        ASSERT_FALSE(TakesOnlyItsBytes(before))
            << test.what << ": " << before.allocated << " bytes reserved for " << before.size;
        // File times move in clock ticks: a truncation after this one would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test.end(writer);
        const Allocation after = AllocationOf(c.Host("OUT.BIN"));
        EXPECT_TRUE(TakesOnlyItsBytes(after))
            << test.what << ": " << after.allocated << " bytes allocated for " << after.size;
        EXPECT_TRUE(SameTime(after.written, before.written))
            << test.what << ": the time of the last write moved from " << before.written.tv_sec
            << "." << before.written.tv_nsec << " to " << after.written.tv_sec << "."
            << after.written.tv_nsec;
        std::string expected = kLarge;
        if (!test.closed) {
            // The handle reserves anew and gives back again at its close.
            ASSERT_TRUE(WriteInPieces(writer, kLarge)) << test.what;
            EXPECT_EQ(0, _lclose(writer));
            expected += kLarge;
            const Allocation closed = AllocationOf(c.Host("OUT.BIN"));
            EXPECT_TRUE(TakesOnlyItsBytes(closed))
                << test.what << ", then _lclose: " << closed.allocated << " bytes allocated for "
                << closed.size;
        }
        EXPECT_TRUE(c.ReadFile("OUT.BIN") == expected) << test.what << ": the bytes are whole";
    }
}

// The process's exit gives back what its open handles reserved.
TEST(WriteBehind, AnExitWithoutCloseGivesBackTheReservedBlocks) {
    TempDrive c('C');
    if (!ReservesOn(c)) GTEST_SKIP() << "blocks are reserved ahead only on ext4";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
        const bool written = writer != HFILE_ERROR && WriteInPieces(writer, kLarge + kData);
        std::exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(c.ReadFile("OUT.BIN") == kLarge + kData);
    const Allocation file = AllocationOf(c.Host("OUT.BIN"));
    EXPECT_TRUE(TakesOnlyItsBytes(file)) << file.allocated << " bytes allocated for " << file.size;
}

// Writes into a file as long as it is, from its start, fill no hole of it and leave
// nothing past its end.
TEST(WriteBehind, RewritingAFileReservesNothingInsideOrPastIt) {
    TempDrive c('C');
    if (!ReservesOn(c)) GTEST_SKIP() << "blocks are reserved ahead only on ext4";
    {
        // A file of one hole but for its last block.
        const int fd = ::open(c.Host("OUT.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(2 * kLarge.size())));
        ASSERT_EQ(1, ::pwrite(fd, "z", 1, static_cast<off_t>(2 * kLarge.size() - 1)));
        ::close(fd);
    }
    const HFILE writer = _lopen("C:\\OUT.BIN", OF_WRITE);
    ASSERT_NE(HFILE_ERROR, writer);
    ASSERT_TRUE(WriteInPieces(writer, kLarge));
    const Allocation open = AllocationOf(c.Host("OUT.BIN"));
    EXPECT_LE(open.allocated, kLarge.size() + 2 * 4096)
        << "the hole past the bytes written stays a hole";
    EXPECT_EQ(0, _lclose(writer));
    EXPECT_TRUE(c.ReadFile("OUT.BIN") == kLarge + std::string(kLarge.size() - 1, '\0') + "z");
}

}  // namespace
}  // namespace ombrel::dos
