// DOS paths over mounted drives: drives, current directories, relative and absolute
// paths, and every way out of a mount, which must stay closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "ombkit/ombkit.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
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

// Host directories made for the test are mounted under drive letters, and DOS-style calls are
// checked against what those directories hold. The mounts, the current drive and each drive's
// current directory outlive a single call, so the order of steps matters: many expectations rest
// on a directory change made several lines earlier. Paths go through both the layer's own
// functions, which report errors as text, and the C-style calls, which report them as return
// values and DOS error codes. Refusals are often checked twice, by the result and then by the
// state left behind on the host or in the current directory.
TEST(DosDrives, MountRejectsLongLabelsAndMissingDirectories) {
    TempDir dir;
    dir.WriteFile("file", "x");
    EXPECT_NE("", Mount('C', dir.Host("missing")).error());
    EXPECT_NE("", Mount('C', dir.Host("file")).error()) << "a file is not a directory";
    // A label may have at most 11 characters: this one has 12, while ELEVENCHARS below has exactly
    // 11 and is accepted.
    EXPECT_NE("", Mount('C', dir.path(), "TWELVECHARSX").error());
    // A refused mount must leave the letter free; otherwise the mount below would not start from
    // an unmounted drive.
    EXPECT_FALSE(IsMounted('C'));
    EXPECT_EQ("", Mount('c', dir.path(), "ELEVENCHARS").error());
    EXPECT_TRUE(IsMounted('C'));
    EXPECT_NE("", SetLabel('C', "TWELVECHARSX").error());
    UnmountAll();
    EXPECT_FALSE(IsMounted('C'));
    // With nothing mounted there is no current drive, which shows as a NUL character rather than a
    // letter.
    EXPECT_EQ('\0', CurrentDrive());
}

TEST(DosDrives, CurrentDriveMovesOnlyToMountedDrives) {
    TempDrive c('C');
    TempDir other;
    ASSERT_EQ("", Mount('E', other.path()).error());
    // Drives are numbered from 1 for A, so C is 3, the unmounted D is 4 and E is 5.
    EXPECT_EQ(3, _getdrive());
    uint16_t count = 0;
    _dos_setdrive(5, &count);
    EXPECT_EQ(5, _getdrive());
    EXPECT_EQ(26, count);
    _dos_setdrive(4, &count);  // D is not mounted
    EXPECT_EQ(5, _getdrive()) << "an unmounted drive leaves the current one";
    EXPECT_FALSE(SelectDrive('Q'));
    EXPECT_TRUE(SelectDrive('c'));
    EXPECT_EQ('C', CurrentDrive());
}

TEST(DosPaths, RelativeAbsoluteAndDriveRelativePathsExpand) {
    TempDrive c('C');
    TempDir d_dir;
    ASSERT_EQ("", Mount('D', d_dir.path()).error());
    c.MakeDir("src/sub");
    c.WriteFile("src/sub/deep.txt", "deep");
    c.WriteFile("src/a.txt", "a");
    c.WriteFile("top.txt", "top");
    d_dir.MakeDir("work");
    d_dir.WriteFile("work/d.txt", "d");

    EXPECT_EQ("C:\\", CurrentDirectory('C'));
    // The directory is src/sub on the host: case is ignored on the way in, and the current
    // directory is reported in upper case.
    EXPECT_EQ("", ChangeDirectory("c:\\Src\\SUB").error());
    EXPECT_EQ("C:\\SRC\\SUB", CurrentDirectory('C'));
    // This sets the directory that D remembers without making D current. The drive-relative paths
    // below, such as D:d.txt, depend on it.
    EXPECT_EQ("", ChangeDirectory("D:work").error());
    EXPECT_EQ("C:\\SRC\\SUB", CurrentDirectory('C')) << "another drive's cd leaves C alone";
    EXPECT_EQ("D:\\WORK", CurrentDirectory('D'));
    EXPECT_EQ('C', CurrentDrive());

    // Relative entries start from C:\SRC\SUB, set above. For example, ..\a.txt gives C:\SRC\A.TXT,
    // and C:deep.txt without a backslash also starts there, not at the root.
    const struct {
        const char* path;
        const char* content;
    } cases[] = {
        {"deep.txt", "deep"},
        {"..\\a.txt", "a"},
        {"..\\..\\top.txt", "top"},
        {"..\\..\\..\\..\\top.txt", "top"},  // root stays root
        {"\\top.txt", "top"},
        {"/src/a.txt", "a"},
        {".\\deep.txt", "deep"},
        {"C:deep.txt", "deep"},
        {"c:\\SRC\\.\\SUB\\DEEP.TXT", "deep"},
        {"D:d.txt", "d"},
        {"D:\\WORK\\D.TXT", "d"},
        {"C:\\src\\sub\\..\\a.txt", "a"},
    };
    for (const auto& c_ : cases) EXPECT_EQ(c_.content, ReadDosFile(c_.path)) << c_.path;

    // The pattern has no backslash after the colon, so it searches D:\WORK; the names come back
    // without a path.
    EXPECT_EQ(std::vector<std::string>{"D.TXT"}, FindAll("D:*.txt", 0));
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, FindAll("..\\*.TXT", 0));
    EXPECT_EQ("Invalid directory", ChangeDirectory("C:\\nowhere").error());
    // An existing file is refused with the same message as a missing directory; an unmounted drive
    // has a message of its own.
    EXPECT_EQ("Invalid directory", ChangeDirectory("C:\\top.txt").error());
    EXPECT_EQ("Invalid drive", ChangeDirectory("Q:\\").error());
    // The result carries the host's own lower-case spelling, although the current directory is
    // held as C:\SRC\SUB. A name that does not exist gives an empty string.
    EXPECT_EQ(c.Host("src/sub/deep.txt"), HostPath("deep.txt"));
    EXPECT_EQ(c.path(), HostPath("C:\\"));
    EXPECT_EQ("", HostPath("C:\\missing"));
}

TEST(DosPaths, ChdirSetsTheDirectoryOfTheDriveThePathNames) {
    TempDrive c('C');
    TempDir d_dir;
    ASSERT_EQ("", Mount('D', d_dir.path()).error());
    d_dir.MakeDir("x");
    EXPECT_EQ(0, _chdir("D:\\X"));
    EXPECT_EQ("D:\\X", CurrentDirectory('D'));
    EXPECT_EQ("C:\\", CurrentDirectory('C'));
    ArmDosError();
    EXPECT_EQ(-1, _chdir("D:\\NONE"));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, _doserrno());
    ArmDosError();
    EXPECT_EQ(-1, _chdir("Q:\\"));
    EXPECT_EQ(DOSERR_INVALID_DRIVE, _doserrno());
}

TEST(DosPaths, GetdcwdGivesTheCurrentDirectoryOfADrive) {
    TempDrive c('C');
    TempDir d_dir;
    ASSERT_EQ("", Mount('D', d_dir.path()).error());
    c.MakeDir("src/sub");
    d_dir.MakeDir("x");
    ASSERT_EQ(0, _chdir("C:\\SRC\\SUB"));
    ASSERT_EQ(0, _chdir("D:\\X"));
    char buffer[16];
    // Changing D's directory did not change the current drive, so 0 still means C here.
    EXPECT_STREQ("C:\\SRC\\SUB", _getdcwd(0, buffer, sizeof buffer)) << "0 is the current drive";
    EXPECT_STREQ("C:\\SRC\\SUB", _getdcwd(3, buffer, sizeof buffer));
    EXPECT_STREQ("D:\\X", _getdcwd(4, buffer, sizeof buffer));
    EXPECT_EQ(nullptr, _getdcwd(5, buffer, sizeof buffer));
    EXPECT_EQ(DOSERR_INVALID_DRIVE, _doserrno());
    // Drive numbers run from 0 to 26, so -1 and 27 lie just outside on either side, while 5 above
    // is a valid number with no drive mounted.
    EXPECT_EQ(nullptr, _getdcwd(-1, buffer, sizeof buffer));
    EXPECT_EQ(nullptr, _getdcwd(27, buffer, sizeof buffer));
    EXPECT_EQ(nullptr, _getdcwd(3, buffer, 10)) << "\"C:\\SRC\\SUB\" and its NUL need 11";
    // The last successful call left D:\X in the buffer, so finding it intact shows that none of
    // the failed calls in between wrote there.
    EXPECT_STREQ("D:\\X", buffer) << "nothing written when it does not fit";
    EXPECT_STREQ("C:\\SRC\\SUB", _getdcwd(3, buffer, 11));
}

TEST(DosPaths, UnmountedDrivesAreInvalidNeverACrash) {
    TempDrive c('C');
    int16_t error = 0;
    FindAll("Q:\\*.*", 0, &error);
    // A search reports an unmounted drive as a path not found, where _chdir reports an invalid
    // drive.
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, error);
    EXPECT_EQ(HFILE_ERROR, _lopen("Q:\\X", OF_READ));
    EXPECT_EQ(HFILE_ERROR, _lcreat("Q:\\X", 0));
    EXPECT_EQ(-1, _unlink("Q:\\X"));
    EXPECT_EQ(nullptr, _fopen("Q:\\X", "r"));
    EXPECT_EQ(0, ISDIRECTORY("Q:\\"));
    UnmountAll();
    FindAll("*.*", 0, &error);
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, error) << "no drive at all";
    EXPECT_EQ(HFILE_ERROR, _lopen("X", OF_READ));
}

// Everything here must fail without touching anything outside the mount.
TEST(DosPaths, NoPathLeavesTheMount) {
    TempDir outside;
    outside.WriteFile("secret.txt", "secret");
    outside.MakeDir("outdir");
    TempDrive c('C');
    c.MakeDir("sub");
    c.MakeSymlink("out.txt", outside.Host("secret.txt"));
    // The link climbs out by a relative target: for an outside directory /tmp/abc it is
    // ../abc/secret.txt. It reaches the file only if both temporary directories have the same
    // parent.
    c.MakeSymlink("outrel.txt",
                  "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.txt");
    c.MakeSymlink("outdir", outside.Host("outdir"));
    // The target is resolved from sub: the first .. is the mounted directory itself, the second
    // its parent on the host.
    c.MakeSymlink("sub/up", "../..");
    c.MakeSymlink("dangling", "nothing-here");

    // The leading .. steps stop at the root of C, so the rest is looked up inside the mount, where
    // no such directories exist.
    const std::string escape = "C:\\..\\..\\..\\..\\.." + outside.path() + "\\secret.txt";
    for (const std::string& path :
         {escape, std::string("C:\\..\\..\\etc\\passwd"), std::string("/etc/passwd"),
          std::string("C:/etc/passwd"), std::string("C:\\out.txt"), std::string("C:\\outrel.txt"),
          std::string("C:\\outdir\\x"), std::string("C:\\sub\\up\\etc\\passwd"),
          std::string("C:\\dangling")}) {
        EXPECT_EQ(HFILE_ERROR, _lopen(path.c_str(), OF_READ)) << path;
        // Creating through a link could make or truncate a file elsewhere, so this must fail for
        // the dangling link too, whose target does not exist yet.
        EXPECT_EQ(HFILE_ERROR, _lcreat(path.c_str(), 0)) << path;
        EXPECT_EQ(-1, _unlink(path.c_str())) << path;
        // The source is a real directory in the mount, so the refusal has to come from the
        // destination.
        EXPECT_EQ(-1, _rename("C:\\sub", path.c_str())) << path;
        EXPECT_EQ("", HostPath(path)) << path;
    }
    EXPECT_EQ("secret", outside.ReadFile("secret.txt"));
    EXPECT_TRUE(c.Exists("sub"));
    EXPECT_FALSE(outside.Exists("outdir/x"));
    // Links that leave the mount or dangle are not in the DOS view at all.
    EXPECT_EQ(std::set<std::string>{"SUB"}, [&] {
        // Directories, hidden and system entries are all asked for, so a missing link is not
        // merely filtered out by its attributes.
        const auto names = FindAll("C:\\*.*", _A_SUBDIR | _A_HIDDEN | _A_SYSTEM);
        return std::set<std::string>(names.begin(), names.end());
    }());
    EXPECT_EQ(0, ISDIRECTORY("C:\\outdir"));
    EXPECT_EQ(-1, _chdir("C:\\outdir"));
}

TEST(DosPaths, SymlinksThatStayInsideAreFollowed) {
    TempDrive c('C');
    c.MakeDir("real");
    c.WriteFile("real/data.txt", "inside");
    c.MakeSymlink("alias.txt", "real/data.txt");
    c.MakeSymlink("linkdir", "real");
    c.MakeDir("other");
    // This target contains .. but is resolved from other, so it comes back to real within the
    // mount. Climbing alone is no reason to refuse a link.
    c.MakeSymlink("other/back.txt", "../real/data.txt");
    EXPECT_EQ("inside", ReadDosFile("C:\\ALIAS.TXT"));
    EXPECT_EQ("inside", ReadDosFile("C:\\LINKDIR\\DATA.TXT"));
    EXPECT_EQ("inside", ReadDosFile("C:\\OTHER\\BACK.TXT"));
    EXPECT_NE(0, ISDIRECTORY("C:\\LINKDIR"));
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\LINKDIR", _A_SUBDIR, &record));
    EXPECT_EQ(_A_SUBDIR, record.attributes & _A_SUBDIR) << "a link shows as what it points to";
    ASSERT_EQ(0, FindFirst("C:\\ALIAS.TXT", 0, &record));
    // The size is that of the target's text, "inside", not of the link.
    EXPECT_EQ(6u, record.size);
    // Deleting the link removes the link, never its target; a link that shows as a
    // directory is deleted as the name it is, whatever its target holds, and _rmdir,
    // which removes empty directories only, leaves it.
    EXPECT_EQ(0, _unlink("C:\\ALIAS.TXT"));
    EXPECT_FALSE(c.Exists("alias.txt"));
    EXPECT_EQ("inside", c.ReadFile("real/data.txt"));
    EXPECT_EQ(-1, _rmdir("C:\\LINKDIR"));
    EXPECT_TRUE(c.Exists("linkdir"));
    EXPECT_EQ(0, _unlink("C:\\LINKDIR"));
    EXPECT_FALSE(c.Exists("linkdir"));
    EXPECT_EQ("inside", c.ReadFile("real/data.txt"));
    EXPECT_EQ(-1, _unlink("C:\\REAL")) << "a real directory is never deleted as a file";
    EXPECT_TRUE(c.Exists("real"));
}

// Deletes what the current directory holds the way a recursive delete does: the files,
// then each subdirectory entered by name, emptied, left with ".." and removed. A
// subdirectory that cannot become current is passed over.
void DeleteTreeHere() {
    // Without _A_SUBDIR the search gives files only, and the whole list is gathered before the
    // first deletion.
    for (const std::string& file : FindAll("*.*", _A_HIDDEN | _A_SYSTEM)) {
        EXPECT_EQ(0, _unlink(file.c_str())) << file;
    }
    // The subdirectories are collected first because the recursion below changes the current
    // directory and removes entries, which would disturb a search still running.
    std::vector<std::string> dirs;
    FindRecord record{};
    for (int16_t r = FindFirst("*.*", _A_SUBDIR, &record); r == 0; r = FindNext(&record)) {
        const std::string name = record.name;
        // Entering "." would recurse without end, and ".." would climb out of the tree to be
        // deleted.
        if ((record.attributes & _A_SUBDIR) && name != "." && name != "..") dirs.push_back(name);
    }
    for (const std::string& dir : dirs) {
        // This is what spares a linked directory: it is listed as a subdirectory, but entering it
        // fails, so its target is never emptied.
        if (_chdir(dir.c_str()) != 0) continue;
        DeleteTreeHere();
        // A failure ends this call at once, since the names still in the list are relative to the
        // parent and would be wrong anywhere else.
        ASSERT_EQ(0, _chdir(".."));
        EXPECT_EQ(0, _rmdir(dir.c_str())) << dir;
    }
}

TEST(DosPaths, OnlyRealDirectoriesBecomeCurrent) {
    TempDrive c('C');
    c.MakeDir("keep");
    c.WriteFile("keep/precious.txt", "precious");
    c.MakeDir("victim/real");
    c.WriteFile("victim/top.txt", "");
    c.WriteFile("victim/real/inner.txt", "");
    c.MakeSymlink("victim/lnk", "../keep");
    EXPECT_EQ("precious", ReadDosFile("C:\\VICTIM\\LNK\\PRECIOUS.TXT")) << "reading goes through";
    EXPECT_EQ(std::vector<std::string>{"PRECIOUS.TXT"}, FindAll("C:\\VICTIM\\LNK\\*.*", 0));

    // The last component is the link in each form: relative, absolute, drive-relative, and reached
    // by passing through the link and back.
    for (const char* path : {"victim\\lnk", "C:\\VICTIM\\LNK", "C:victim\\real\\..\\lnk",
                             "C:\\victim\\lnk\\..\\lnk"}) {
        ArmDosError();
        EXPECT_EQ(-1, _chdir(path)) << path;
        EXPECT_EQ(DOSERR_PATH_NOT_FOUND, _doserrno()) << path;
        EXPECT_EQ("Invalid directory", ChangeDirectory(path).error()) << path;
        EXPECT_EQ("C:\\", CurrentDirectory('C')) << path;
    }
    // DeleteTreeHere works on the current directory, so this step decides what is deleted below.
    ASSERT_EQ(0, _chdir("victim"));
    EXPECT_EQ(-1, _chdir("lnk")) << "relative to the current directory as well";
    EXPECT_EQ("C:\\VICTIM", CurrentDirectory('C'));

    DeleteTreeHere();
    EXPECT_EQ("precious", c.ReadFile("keep/precious.txt")) << "the delete reached through the link";
    EXPECT_FALSE(c.Exists("victim/top.txt"));
    EXPECT_FALSE(c.Exists("victim/real"));
}

TEST(DosPaths, SpecialFilesStayOutOfTheViewAndNeverHang) {
    TempDrive c('C');
    c.MakeFifo("pipe");
    c.MakeSymlink("pipelink", "pipe");
    c.WriteFile("plain.txt", "p");
    EXPECT_EQ(std::vector<std::string>{"PLAIN.TXT"}, FindAll("C:\\*.*", 0x37));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. The call has to be refused before it waits on the pipe.
    EXPECT_EQ(HFILE_ERROR, _lopen("C:\\pipe", OF_READ));
    EXPECT_EQ(HFILE_ERROR, _lopen("C:\\PIPELINK", OF_READ));
    EXPECT_EQ(HFILE_ERROR, _lcreat("C:\\pipe", 0)) << "the host name is taken";
    EXPECT_EQ(nullptr, _fopen("C:\\pipe", "r"));
    EXPECT_EQ(-1, _unlink("C:\\pipe"));
    EXPECT_TRUE(c.Exists("pipe"));
}

TEST(DosPaths, LongHostNamesResolveByLongAndShortName) {
    TempDrive c('C');
    c.MakeDir("Program Files");
    c.WriteFile("Program Files/Settings File.ini", "ini");
    const auto dirs = FindAll("C:\\*.*", _A_SUBDIR);
    ASSERT_EQ(1u, dirs.size());
    // The short name is taken from the listing, so the test does not depend on how such names are
    // formed.
    const std::string short_dir = dirs[0];
    EXPECT_EQ("ini", ReadDosFile("C:\\program files\\settings file.ini"));
    const auto files = FindAll("C:\\" + short_dir + "\\*.INI", 0);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("ini", ReadDosFile("C:\\" + short_dir + "\\" + files[0]));
    EXPECT_EQ(0, _chdir(("C:\\Program Files")));
    // A directory entered by its long name is still reported by its short one.
    EXPECT_EQ("C:\\" + short_dir, CurrentDirectory('C'));
}

}  // namespace
}  // namespace ombrel::dos
