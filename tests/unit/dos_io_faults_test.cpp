// The file-failure hooks: reads and writes fail where a test armed them, with the DOS
// results a failing or full disk gives, in _lread/_lwrite and in the text streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/core.h"
#include "platform/support/faults.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::TempDrive;

// Arms failure rules with FailFileIo, makes ordinary DOS calls and checks their counts, the DOS
// error and the bytes that reached the file. A rule lets `skip` calls of its operation pass and
// then fails `count` of them, so the number and order of reads and writes after arming are part of
// each test. Rules live outside the fixture, which is why it clears them at the end. The parse
// test at the bottom needs neither drive nor fixture, as it only turns text into rules.
class DosIoFaults : public ::testing::Test {
protected:
    // Runs after a fatal assertion too; a rule left unused would otherwise fail a read or write of
    // a later test.
    void TearDown() override { ClearFileIoFailures(); }
    TempDrive c_{'C'};
};

TEST_F(DosIoFaults, ReadFailsAfterTheSkippedCallsWithReadFault) {
    c_.WriteFile("data.bin", "abcdef");
    const HFILE file = _lopen("C:\\DATA.BIN", OF_READ);
    ASSERT_NE(HFILE_ERROR, file);
    // Of the three reads below, the first passes, the second fails and the third passes again.
    FailFileIo({IoOperation::kRead, /*skip=*/1, /*count=*/1, EIO});
    char buffer[4] = {};
    EXPECT_EQ(2u, _lread(file, buffer, 2)) << "the skipped call reads";
    ArmDosError();
    EXPECT_EQ(0xFFFFu, _lread(file, buffer, 2)) << "the armed call fails";
    EXPECT_EQ(DOSERR_READ_FAULT, _doserrno());
    EXPECT_EQ(2u, _lread(file, buffer, 2)) << "the rule is used up";
    // The first read took "ab", so the third has to start at 'c'; had the failed one moved the
    // position, this would be 'e'.
    EXPECT_EQ('c', buffer[0]) << "the failed call consumed nothing";
    _lclose(file);
}

// The armed writes reach the file in their own calls: each ends past a 64 KiB boundary.
// (One whose bytes the handle holds back fails where they go out: dos_write_behind_test.)
TEST_F(DosIoFaults, WriteErrorWritesNothingAndFullDiskWritesHalf) {
    const HFILE file = _lcreat("C:\\OUT.BIN", 0);
    ASSERT_NE(HFILE_ERROR, file);
    // Six bytes short of 65,536, so the ten-byte write that follows would end at 65,540. It is
    // written before arming, so the rules do not count it.
    const std::string front(65530, 'p');
    ASSERT_EQ(65530u, _lwrite(file, front.data(), 65530));
    FailFileIo({IoOperation::kWrite, 0, 1, EIO});
    // Both rules count from the same write: the one that fails with EIO is the one this rule
    // skips, so the second write meets the full disk.
    FailFileIo({IoOperation::kWrite, 1, 1, ENOSPC});
    ArmDosError();
    EXPECT_EQ(0xFFFFu, _lwrite(file, "0123456789", 10));
    EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno());
    EXPECT_EQ(5u, _lwrite(file, "0123456789", 10)) << "a full disk gives a short count";
    EXPECT_EQ(3u, _lwrite(file, "abc", 3)) << "the next write goes through";
    EXPECT_EQ(0, _lclose(file));
    // The failed write left nothing, the short one "01234" and the last "abc": 65,530 + 5 + 3 =
    // 65,538 bytes.
    EXPECT_EQ(front + "01234abc", c_.ReadFile("OUT.BIN"));
}

TEST_F(DosIoFaults, TextStreamEndsAtAFailedFill) {
    c_.WriteFile("lines.txt", "one\ntwo\n");
    FailFileIo({IoOperation::kRead, 0, 1, EIO});
    DOSFILE* stream = _fopen("C:\\LINES.TXT", "r");
    ASSERT_NE(nullptr, stream);
    char piece[16];
    // The file holds two lines, so a null here cannot be an ordinary end of file.
    EXPECT_EQ(nullptr, _fgets(piece, sizeof piece, stream)) << "no data from a failed read";
    _fclose(stream);
}

// A count of 0xFFFF is 65,535 bytes when the call leaves no DOS error behind, and a
// failure when it does, whatever an earlier call left.
TEST_F(DosIoFaults, TheDosErrorTellsAFullCountFromAFailure) {
    // 65,535 is the largest 16-bit count and also the value that reports failure, so the return
    // value alone cannot tell them apart.
    const std::string bytes(65535, 'x');
    const HFILE out = _lcreat("C:\\FULL.BIN", 0);
    ASSERT_NE(HFILE_ERROR, out);
    ArmDosError();
    EXPECT_EQ(0xFFFFu, _lwrite(out, bytes.data(), 0xFFFF));
    EXPECT_EQ(0, _doserrno()) << "65,535 bytes written";
    FailFileIo({IoOperation::kWrite, 0, 1, EIO});
    // Starts at offset 65,535 and so crosses the 64 KiB boundary, which makes the armed failure
    // show in this call.
    EXPECT_EQ(0xFFFFu, _lwrite(out, bytes.data(), 0xFFFF));
    EXPECT_EQ(DOSERR_WRITE_FAULT, _doserrno()) << "nothing written";
    _lclose(out);
    EXPECT_EQ(bytes, c_.ReadFile("FULL.BIN"));

    std::string buffer(65535, '\0');
    const HFILE in = _lopen("C:\\FULL.BIN", OF_READ);
    ASSERT_NE(HFILE_ERROR, in);
    FailFileIo({IoOperation::kRead, 0, 1, EIO});
    EXPECT_EQ(0xFFFFu, _lread(in, buffer.data(), 0xFFFF));
    EXPECT_EQ(DOSERR_READ_FAULT, _doserrno()) << "nothing read";
    // The error is not armed again after the failed read: a full read has to clear the read fault
    // by itself. It also needs the position still at 0, or it would come up short.
    EXPECT_EQ(0xFFFFu, _lread(in, buffer.data(), 0xFFFF));
    EXPECT_EQ(0, _doserrno()) << "65,535 bytes read";
    EXPECT_EQ(bytes, buffer);
    _lclose(in);
}

TEST_F(DosIoFaults, TheObserverSeesEveryReadAndWriteWithItsCounts) {
    std::vector<std::string> calls;
    ObserveFileIo([&calls](IoOperation operation, uint32_t requested, uint32_t returned) {
        calls.push_back((operation == IoOperation::kRead ? "R" : "W") + std::to_string(requested) +
                        ":" + std::to_string(returned));
    });
    const HFILE out = _lcreat("C:\\SEEN.BIN", 0);
    // Counts from the first write below, so the one of four bytes fails and writes two.
    FailFileIo({IoOperation::kWrite, 1, 1, ENOSPC});
    // The second write ends past a 64 KiB boundary, so its bytes meet the full disk at once.
    const std::string front(65533, 'p');
    _lwrite(out, front.data(), 65533);
    _lwrite(out, "abcd", 4);
    _lclose(out);
    const HFILE in = _lopen("C:\\SEEN.BIN", OF_READ);
    // The file ends at 65,533 + 2 = 65,535, so five bytes remain from here: the first read returns
    // 5 of 16 and the second 0.
    _llseek(in, 65530, 0);
    char buffer[16];
    _lread(in, buffer, sizeof buffer);
    _lread(in, buffer, sizeof buffer);
    _lclose(in);
    // The callback holds a reference to `calls`, so it has to be removed before the vector goes
    // out of scope.
    ObserveFileIo(nullptr);
    _lread(in, buffer, sizeof buffer);
    EXPECT_EQ(calls, (std::vector<std::string>{"W65533:65533", "W4:2", "R16:5", "R16:0"}));
}

TEST(DosIoFaultRules, ParseTable) {
    struct Case {
        const char* text;
        bool valid;
        IoOperation operation;
        uint32_t skip, count;
        int error;
    };
    // The parts after the operation are optional: "@" gives the skip, "x" the count and "=" the
    // error, with 0, 1 and EIO when left out. ENOSPC is accepted for writes and refused for reads.
    const Case cases[] = {
        {"read", true, IoOperation::kRead, 0, 1, EIO},
        {"write@2=ENOSPC", true, IoOperation::kWrite, 2, 1, ENOSPC},
        {"readx3", true, IoOperation::kRead, 0, 3, EIO},
        {"write@1x2=EIO", true, IoOperation::kWrite, 1, 2, EIO},
        {"read=ENOSPC", false, {}, 0, 0, 0},
        {"write=EPERM", false, {}, 0, 0, 0},
        {"readx0", false, {}, 0, 0, 0},
        {"seek", false, {}, 0, 0, 0},
        {"read,", false, {}, 0, 0, 0},
        {"write@x", false, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto rules = ParseIoFailureRules(c.text);
        // Fatal, because the lines below look into the result, which is empty for refused text.
        ASSERT_EQ(c.valid, rules.has_value()) << c.text;
        if (!c.valid) continue;
        ASSERT_EQ(1u, rules->size()) << c.text;
        const IoFailureRule& rule = rules->front();
        EXPECT_EQ(c.operation, rule.operation) << c.text;
        EXPECT_EQ(c.skip, rule.skip) << c.text;
        EXPECT_EQ(c.count, rule.count) << c.text;
        EXPECT_EQ(c.error, rule.error) << c.text;
    }
    // A comma separates rules, and each must be complete: "read," above is refused for its empty
    // second one.
    EXPECT_EQ(2u, ParseIoFailureRules("read,write=ENOSPC")->size());
}

}  // namespace
}  // namespace ombrel::dos
