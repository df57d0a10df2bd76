// Failure sweeps: each command on a small tree, with its 1st, 2nd, ... heap allocation,
// file read and file write made to fail in turn, until a run meets no failure. Every run
// returns 1, closes what it opened, gives back its global blocks, reports a failed read
// or write, and leaves each file either as it was or as the run without a failure
// leaves it: a command never leaves half of something behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/kernel.h"
#include "platform/dos/files/io_faults.h"
#include "platform/kernel/alloc_failure.h"
#include "platform/loader/loader.h"
#include "platform/support/faults.h"
#include "platform/user/host.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"
#include "tests/support/table_row.h"
#include "tests/support/temp_drive.h"

namespace {

using ombrel::dos::IoOperation;
using Texts = std::vector<std::string>;

// Sweeps stop here at the latest: far more reads and writes than any fixture takes.
constexpr uint32_t kMostSteps = 2000;

// Lines enough for comp's and copy's reads to come in several blocks, and for the text
// streams to fill their buffers more than once.
std::string LongText(char tag) {
    std::string text;
    for (int i = 0; text.size() < 70000; ++i)
        text += "line " + std::to_string(i) + " of " + std::string(1, tag) + "\r\n";
    return text;
}

void MakeFixture(const ombrel::test::TempDir& dir) {
    dir.WriteFile("a.txt", LongText('a'));
    dir.WriteFile("b.txt", LongText('a'));
    dir.WriteFile("c.txt", "a short line\r\n");
    dir.WriteFile("sub/d.txt", "line in sub\r\n");
    dir.WriteFile("sub/deep/e.txt", LongText('e'));
    dir.WriteFile("keep.bin", std::string(5000, '\x7f'));
    // One time for every entry, so that a listing of one run equals that of the clean
    // run made seconds before.
    constexpr time_t kFixtureTime = 1767225600;  // 2026-01-01 00:00 UTC
    for (const char* entry :
         {"a.txt", "b.txt", "c.txt", "sub/d.txt", "sub/deep/e.txt", "keep.bin", "sub/deep", "sub"})
        dir.SetModified(entry, kFixtureTime);
}

struct Outcome {
    int16_t result = 0;
    Texts prints;
    e2e::FileTree tree;
};

// True when the armed rule never fired: drains what is left of its skip count.
bool AllocationFailurePending(uint32_t skip) {
    bool pending = false;
    for (uint32_t i = 0; i <= skip && !pending; ++i)
        pending = ombrel::kernel::ShouldFailAllocation(0);
    ombrel::kernel::ClearAllocationFailures();
    return pending;
}

bool IoFailurePending(IoOperation operation, uint32_t skip) {
    bool pending = false;
    for (uint32_t i = 0; i <= skip && !pending; ++i)
        pending = ombrel::dos::TakeIoFault(operation).has_value();
    ombrel::dos::ClearFileIoFailures();
    return pending;
}

// One run of `words` on a fresh fixture, with `arm` setting up the failure first.
template <typename Arm>
Outcome RunOnFixture(const std::string& command, const Texts& words, Arm arm,
                     const std::string& context) {
    ombrel::test::TempDrive drive('C');
    MakeFixture(drive);
    e2e::LoadedCommand module(command);
    if (!module.loaded()) return {};
    const std::vector<HGLOBAL> probes = e2e::NextGlobalHandles();
    arm();
    Outcome outcome;
    outcome.result = module.Run(Texts(words));
    // The free space of the disk moves with everything else on the machine.
    for (std::string& print : module.TakePrints())
        if (print.find("Total space free") == std::string::npos) outcome.prints.push_back(print);
    for (const HGLOBAL probe : probes)
        EXPECT_EQ(GlobalSize(probe), 0u) << context << ": a global block was kept";
    outcome.tree = e2e::TreeOf(drive.path());
    for (const auto& [path, bytes] : outcome.tree) {
        if (bytes == e2e::kDirectoryMark) continue;
        std::string dos_path = "C:\\" + path;
        for (char& c : dos_path)
            if (c == '/') c = '\\';
        const HFILE file = _lopen(dos_path.c_str(), OF_READ | OF_SHARE_EXCLUSIVE);
        EXPECT_NE(file, HFILE_ERROR) << context << ": " << path << " was left open";
        if (file != HFILE_ERROR) _lclose(file);
    }
    return outcome;
}

// Each path holds what it held before the command or what the run without a failure
// leaves there (nothing, when that run removed it).
void ExpectOnlyCompletedChanges(const e2e::FileTree& before, const e2e::FileTree& clean,
                                const e2e::FileTree& got, const std::string& context) {
    auto state = [](const e2e::FileTree& tree, const std::string& path) {
        const auto it = tree.find(path);
        return it == tree.end() ? std::optional<std::string>() : it->second;
    };
    std::map<std::string, bool> paths;
    for (const auto* tree : {&before, &clean, &got})
        for (const auto& entry : *tree) paths[entry.first] = true;
    for (const auto& [path, unused] : paths) {
        const auto now = state(got, path);
        if (now == state(before, path) || now == state(clean, path)) continue;
        ADD_FAILURE() << context << ": " << path << " holds "
                      << (now ? std::to_string(now->size()) + " bytes" : "nothing")
                      << ", neither what it held before nor what a clean run leaves";
    }
}

struct SweepCase {
    const char* name;
    Texts words;
    // Whether a failed read or write has its message. The text commands end a file at a
    // read error as at its end, without a word; dir and whereis read no file.
    bool io_failure_reported;
};
TABLE_ROW_PRINTS(SweepCase, row.name)

const SweepCase kCases[] = {
    {"Grep", {"grep", "line", "*.txt"}, false},
    {"Type", {"type", "*.txt"}, false},
    {"Lc", {"lc", "*.txt"}, false},
    {"Dir", {"dir"}, false},
    {"DirWide", {"dir", "-w", "sub"}, false},
    {"Whereis", {"whereis", "*.txt"}, false},
    {"CopyIntoDirectory", {"copy", "*.txt", "sub"}, true},
    {"CopyToFile", {"copy", "a.txt", "new.txt"}, true},
    {"Mv", {"mv", "*.txt", "sub"}, true},
    {"MvRename", {"mv", "c.txt", "d.txt"}, true},
    {"Comp", {"comp", "*.txt", "b.txt"}, true},
    {"Del", {"del", "*.txt"}, true},
    {"DelRecursive", {"del", "-r", "sub"}, true},
};

class FailureSweep : public testing::TestWithParam<SweepCase> {
protected:
    void TearDown() override {
        ombrel::user::SetMessageBoxHandler(nullptr);
        ombrel::kernel::ClearAllocationFailures();
        ombrel::dos::ClearFileIoFailures();
    }

    // Skips a command this build did not make (del, while it is written).
    bool Built() const {
        for (const auto& command : e2e::BuiltCommands())
            if (command == GetParam().words[0]) return true;
        return false;
    }

    const std::string& Command() const { return GetParam().words[0]; }
    const Texts& Words() const { return GetParam().words; }

    void SetUp() override {
        if (!Built()) GTEST_SKIP() << Command() << " is not built";
        // del asks before a whole directory: the answer is yes.
        ombrel::user::SetMessageBoxHandler(
            [](HWND, std::string_view, std::string_view, UINT) -> int16_t { return IDYES; });
        ombrel::test::TempDir before_dir;
        MakeFixture(before_dir);
        before_ = e2e::TreeOf(before_dir.path());
        clean_ = RunOnFixture(
            Command(), Words(), [] {}, "the clean run");
        ASSERT_EQ(clean_.result, 1);
        // A sweep of a command that changes nothing on its own would show nothing.
        if (Command() == "copy" || Command() == "mv" || Command() == "del") {
            ASSERT_NE(clean_.tree, before_) << "the clean run changed nothing";
        }
    }

    void Check(const Outcome& got, const std::string& context) {
        EXPECT_EQ(got.result, 1) << context;
        ExpectOnlyCompletedChanges(before_, clean_.tree, got.tree, context);
    }

    e2e::FileTree before_;
    Outcome clean_;
};

// The nth allocation fails; then, for each n up to the number a clean run makes, the nth
// and every one after it.
TEST_P(FailureSweep, EachAllocationFailingInTurn) {
    uint32_t allocations = 0;
    for (uint32_t n = 0;; ++n) {
        ASSERT_LT(n, kMostSteps) << "no clean run";
        const std::string context = testing::PrintToString(Words()) + " with allocation " +
                                    std::to_string(n + 1) + " failing";
        const Outcome got = RunOnFixture(
            Command(), Words(), [&] { ombrel::kernel::FailAllocations(0, 1, n); }, context);
        const bool pending = AllocationFailurePending(n);
        Check(got, context);
        if (pending) {
            EXPECT_EQ(got.prints, clean_.prints) << context << ": no failure, other output";
            EXPECT_EQ(got.tree, clean_.tree) << context;
            allocations = n;
            break;
        }
    }
    for (uint32_t n = 0; n < allocations; ++n) {
        const std::string context = testing::PrintToString(Words()) + " with allocation " +
                                    std::to_string(n + 1) + " and all after it failing";
        const Outcome got = RunOnFixture(
            Command(), Words(), [&] { ombrel::kernel::FailAllocations(0, 1000000, n); }, context);
        ombrel::kernel::ClearAllocationFailures();
        Check(got, context);
        if (Command() == "copy") {
            ASSERT_FALSE(got.prints.empty()) << context;
            EXPECT_EQ(got.prints.back(), "Error allocating memory for copy\n") << context;
        }
    }
}

TEST_P(FailureSweep, EachReadAndWriteFailingInTurn) {
    struct Kind {
        IoOperation operation;
        int error;
        const char* what;
    };
    for (const Kind kind :
         {Kind{IoOperation::kRead, EIO, "read"}, Kind{IoOperation::kWrite, EIO, "write"},
          Kind{IoOperation::kWrite, ENOSPC, "write to a full disk"}}) {
        for (uint32_t n = 0;; ++n) {
            ASSERT_LT(n, kMostSteps) << "no clean run";
            const std::string context = testing::PrintToString(Words()) + " with " + kind.what +
                                        " " + std::to_string(n + 1) + " failing";
            const Outcome got = RunOnFixture(
                Command(), Words(),
                [&] {
                    ombrel::dos::FailFileIo({kind.operation, n, 1, kind.error});
                },
                context);
            const bool pending = IoFailurePending(kind.operation, n);
            Check(got, context);
            if (pending) {
                EXPECT_EQ(got.prints, clean_.prints) << context << ": no failure, other output";
                EXPECT_EQ(got.tree, clean_.tree) << context;
                break;
            }
            if (GetParam().io_failure_reported) {
                EXPECT_NE(got.prints, clean_.prints) << context << ": the failure went unreported";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FailureSweep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
