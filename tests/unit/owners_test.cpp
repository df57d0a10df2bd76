// The owners module code uses: each gives its file, block or lock back when its scope
// ends, also on an early return, and only once.
#include "common/owners.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/temp_drive.h"

namespace {

using ombrel::test::TempDrive;

// An open file cannot be deleted, so a delete tells whether the file is still open.
bool StillOpen(const char* path) {
    return _unlink(path) != 0;
}

TEST(Owners, AFileIsClosedWhenItsOwnerEnds) {
    TempDrive c('C');
    c.WriteFile("a.txt", "a");
    c.WriteFile("b.txt", "b");
    {
        UniqueFile file(_lopen("C:\\A.TXT", OF_READ));
        ASSERT_TRUE(file.valid());
        EXPECT_TRUE(StillOpen("C:\\A.TXT"));
        // A move hands the file over: one close, by the new owner.
        UniqueFile other(std::move(file));
        EXPECT_FALSE(file.valid());
        EXPECT_TRUE(other.valid());
    }
    EXPECT_FALSE(StillOpen("C:\\A.TXT"));

    // release() gives the file up without closing it.
    HFILE kept = HFILE_ERROR;
    {
        UniqueFile file(_lopen("C:\\B.TXT", OF_READ));
        kept = file.release();
    }
    EXPECT_TRUE(StillOpen("C:\\B.TXT"));
    EXPECT_EQ(_lclose(kept), 0);
    EXPECT_FALSE(StillOpen("C:\\B.TXT"));

    // A failed open owns nothing.
    UniqueFile none(_lopen("C:\\NOSUCH.TXT", OF_READ));
    EXPECT_FALSE(none);
}

TEST(Owners, ATextStreamIsClosedWhenItsOwnerEnds) {
    TempDrive c('C');
    c.WriteFile("a.txt", "line\n");
    {
        UniqueTextFile file(_fopen("C:\\A.TXT", "r"));
        ASSERT_TRUE(file);
        char line[10];
        EXPECT_NE(_fgets(line, sizeof line, file.get()), nullptr);
        EXPECT_TRUE(StillOpen("C:\\A.TXT"));
    }
    EXPECT_FALSE(StillOpen("C:\\A.TXT"));
}

TEST(Owners, ABlockIsFreedAndALockEndedWithTheirOwners) {
    HGLOBAL handle = 0;
    {
        UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, 100));
        ASSERT_TRUE(block);
        handle = block.get();
        EXPECT_EQ(GlobalSize(handle), 100u);
    }
    EXPECT_EQ(GlobalSize(handle), 0u) << "freed";

    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, 100));
    ASSERT_NE(GlobalLock(block.get()), nullptr);  // one lock of the test's own
    {
        GlobalLockScope lock(block.get());
        ASSERT_TRUE(lock);
        static_cast<char*>(lock.get())[99] = 'x';
    }
    // The scope's lock ended; the test's own is the last one.
    EXPECT_FALSE(GlobalUnlock(block.get()));
    {
        GlobalLockScope lock(block.get());
        lock.unlock();
        EXPECT_EQ(lock.get(), nullptr);
    }  // no second unlock
    EXPECT_FALSE(GlobalUnlock(block.get())) << "not locked at all";

    GlobalLockScope none(0);
    EXPECT_FALSE(none);
}

}  // namespace
