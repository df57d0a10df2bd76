// Trees deeper than any host path can name (made through directory descriptors, as the
// layer walks them): a recursive delete removes all of it, whereis finds what lies at
// the bottom, and every search of a walk lives as long as its command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::FileTree;
using e2e::TempDir;
using e2e::TreeOf;

void MakeFile(int dir, const char* name) {
    const int file = ::openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << name;
    ::close(file);
}

// `depth` directories named "d", one in the other below `root`, each holding f.txt;
// `bottom` in the deepest one. With `branches`, each level also holds a directory of
// its own name ("s17") with a file, which directory order puts before or after "d".
void MakeChain(const std::filesystem::path& root, int depth, const std::string& bottom,
               bool branches = false) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(0, ::mkdirat(fd, "d", 0755)) << "level " << level;
        MakeFile(fd, "f.txt");
        if (branches) {
            const std::string branch = "s" + std::to_string(level);
            ASSERT_EQ(0, ::mkdirat(fd, branch.c_str(), 0755));
            const int inside = ::openat(fd, branch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            MakeFile(inside, "keep.txt");
            ::close(inside);
        }
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    MakeFile(fd, bottom.c_str());
    ::close(fd);
}

// Deeper than the layer's former table of 2,304 searches, and than PATH_MAX of "d/".
constexpr int kDeep = 2400;
static_assert(2 * kDeep > PATH_MAX);

// The searches of the levels above stay while the walk is below them: the directories
// their listings hold after "d" are deleted too when the walk comes back up.
TEST(DeepTree, ARecursiveDeleteRemovesADeepBranchAndEverythingBesideIt) {
    TempDir c;
    for (int k = 0; k < 6; ++k) c.Write("top/side" + std::to_string(k) + "/keep.txt", "side");
    c.Write("top/own.txt", "own");
    MakeChain(c / "top", kDeep, "last.txt", /*branches=*/true);
    c.Write("beside.txt", "not in the tree");
    const e2e::Run run = e2e::OnDrive(c, {"del -r top"}, {"--answers", "yes"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::vector<std::string>{}, run.Prints())
        << "every level holds a file, so no level reports finding none";
    EXPECT_EQ((FileTree{{"beside.txt", "not in the tree"}}), TreeOf(c.path()));
}

TEST(DeepTree, WhereisFindsWhatLiesBelowEveryLevel) {
    TempDir c;
    MakeChain(c.path(), kDeep, "target.c");
    c.Write("target.c", "at the top");
    std::string deepest;
    for (int level = 0; level < kDeep; ++level) deepest += "\\D";
    for (const char* line : {"whereis target.c", "whereis -s target.c"}) {
        const e2e::Run run = e2e::OnDrive(c, {line});
        const std::string start = std::string(line).find("-s") == std::string::npos ? "" : ".";
        EXPECT_EQ(
            (std::vector<std::string>{start + "\\TARGET.C\n", start + deepest + "\\TARGET.C\n"}),
            run.Prints())
            << line;
    }
}

}  // namespace
