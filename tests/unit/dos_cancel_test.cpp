// The DOS layer's cancel: once asked, reads fail, searches end, creates, renames and
// deletes change nothing, and message boxes answer No without asking; lifted, all is as
// before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/api/user.h"
#include "platform/dos/cancel.h"
#include "platform/user/host.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

// Checks what DOS calls and message boxes answer while a cancel is requested, and what they answer
// once it is lifted. The guard's constructor requests the cancel and its destructor clears it, so
// the closing brace of a block is what lifts it. Handles, streams and searches that the cancelled
// calls need are opened ahead of that block. What follows the block looks at the host drive, or
// repeats a refused call to see it succeed.
class Cancelled {
public:
    Cancelled() { RequestCancel(); }
    ~Cancelled() { ClearCancel(); }
};

TEST(DosCancel, ReadsFailAndSearchesEnd) {
    TempDrive drive('C');
    drive.WriteFile("a.txt", "one\ntwo\n");
    const HFILE file = _lopen("C:\\A.TXT", OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    DOSFILE* text = _fopen("C:\\A.TXT", "r");
    ASSERT_NE(text, nullptr);
    char line[32];
    // Takes "one\n" and leaves "two\n" unread, so a null under the cancel cannot simply mean the
    // end of the file.
    ASSERT_NE(_fgets(line, sizeof line, text), nullptr) << "the first line is in the buffer";
    FindRecord record{};
    ASSERT_EQ(FindFirst("C:\\*.*", 0, &record), 0);
    {
        Cancelled cancel;
        char bytes[8];
        EXPECT_EQ(_lread(file, bytes, sizeof bytes), 0xFFFFu);
        EXPECT_EQ(_fgets(line, sizeof line, text), nullptr) << "even what is buffered";
        EXPECT_EQ(_fgetline(line, sizeof line, text), nullptr);
        EXPECT_EQ(FindNext(&record), DOSERR_NO_MORE_FILES);
        FindRecord other{};
        // A.TXT is there for a fresh search to find, so this answer comes from the cancel and not
        // from an empty drive.
        EXPECT_EQ(FindFirst("C:\\*.*", 0, &other), DOSERR_NO_MORE_FILES);
    }
    char bytes[8];
    // The same handle is used without reopening it: a cancel makes reads fail but does not close
    // what is open.
    EXPECT_EQ(_lread(file, bytes, 3), 3u) << "lifted: reads work again";
    _lclose(file);
    _fclose(text);
}

TEST(DosCancel, NothingIsCreatedRenamedOrDeleted) {
    TempDrive drive('C');
    // Sets up a file to empty, delete or rename and an empty directory to remove, so the refusals
    // below have no other cause than the cancel.
    drive.WriteFile("keep.txt", "kept");
    drive.WriteFile("dir/inner.txt", "inner");
    drive.MakeDir("empty");
    {
        Cancelled cancel;
        EXPECT_EQ(_lcreat("C:\\NEW.TXT", 0), HFILE_ERROR);
        EXPECT_EQ(_lcreat("C:\\KEEP.TXT", 0), HFILE_ERROR) << "no existing file is emptied";
        EXPECT_EQ(_unlink("C:\\KEEP.TXT"), -1);
        EXPECT_EQ(_rename("C:\\KEEP.TXT", "C:\\MOVED.TXT"), -1);
        EXPECT_EQ(_rmdir("C:\\EMPTY"), -1);
    }
    EXPECT_FALSE(drive.Exists("new.txt"));
    EXPECT_FALSE(drive.Exists("moved.txt"));
    EXPECT_EQ(drive.ReadFile("keep.txt"), "kept");
    EXPECT_EQ(drive.ReadFile("dir/inner.txt"), "inner");
    EXPECT_TRUE(drive.Exists("empty"));
    EXPECT_EQ(_unlink("C:\\KEEP.TXT"), 0) << "lifted: deleting works again";
}

// The one delete a cancelled command may make: the file it was writing, which its own
// failure path removes as after a failed read. Not a file finished before the cancel.
TEST(DosCancel, OnlyTheFileBeingWrittenCanStillBeDeleted) {
    TempDrive drive('C');
    drive.WriteFile("other.txt", "other");
    const HFILE finished = _lcreat("C:\\DONE.TXT", 0);
    ASSERT_NE(finished, HFILE_ERROR);
    ASSERT_EQ(_lwrite(finished, "done", 4), 4u);
    ASSERT_EQ(_lclose(finished), 0);
    const HFILE partial = _lcreat("C:\\PART.TXT", 0);
    ASSERT_NE(partial, HFILE_ERROR);
    ASSERT_EQ(_lwrite(partial, "par", 3), 3u);
    {
        Cancelled cancel;
        // Closing still works under the cancel and has to come before the delete, because an open
        // file cannot be unlinked.
        EXPECT_EQ(_lclose(partial), 0);
        EXPECT_EQ(_unlink("C:\\OTHER.TXT"), -1);
        EXPECT_EQ(_unlink("C:\\DONE.TXT"), -1) << "finished before the cancel";
        EXPECT_EQ(_unlink("C:\\PART.TXT"), 0) << "the partial file of the cancelled command";
    }
    EXPECT_FALSE(drive.Exists("PART.TXT"));
    EXPECT_EQ(drive.ReadFile("DONE.TXT"), "done");
    EXPECT_EQ(drive.ReadFile("other.txt"), "other");

    const HFILE next = _lcreat("C:\\NEXT.TXT", 0);
    ASSERT_NE(next, HFILE_ERROR);
    RequestCancel();
    ClearCancel();  // the next command: what the last one was writing is no longer its own
    {
        Cancelled cancel;
        _lclose(next);
        EXPECT_EQ(_unlink("C:\\NEXT.TXT"), -1);
    }
    EXPECT_TRUE(drive.Exists("NEXT.TXT"));
}

TEST(DosCancel, MessageBoxesAnswerNoWithoutAsking) {
    int asked = 0;
    // The handler answers Yes, so a No can only have come from the cancel, and the counter shows
    // whether the handler ran.
    user::SetMessageBoxHandler([&asked](HWND, std::string_view, std::string_view, UINT) {
        ++asked;
        return static_cast<int16_t>(IDYES);
    });
    {
        Cancelled cancel;
        EXPECT_EQ(MessageBox(0, "Delete?", "del", MB_YESNO), IDNO);
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(MessageBox(0, "Delete?", "del", MB_YESNO), IDYES);
    EXPECT_EQ(asked, 1);
    // The handler refers to the local counter and must be gone before the test returns.
    user::SetMessageBoxHandler(nullptr);
}

}  // namespace
}  // namespace ombrel::dos
