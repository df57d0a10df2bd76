// copy end to end: the expansion of its two words, the echo line and every failure
// report, the transfer block's passes, failed reads and writes, files that must not be
// destroyed, long paths and files of 4 GiB. After each command the drives are read back
// byte for byte and compared with what they held before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "ombkit/host.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/paths/drives.h"
#include "platform/support/faults.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"
#include "tests/support/table_row.h"

namespace {

using e2e::FileTree;
using e2e::TempDir;
using e2e::TreeOf;
using Texts = std::vector<std::string>;

// Drives A, C and D, with C current in \WORK, A current in its root.
struct Drives {
    TempDir a, c, d;

    Drives() {
        c.Write("work/w.txt", "work");
        c.Write("work/sub/s.txt", "sub");
        c.Write("work/docs/d.dat", "docs");
        c.Write("work/docs/inner/i.dat", "inner");
        c.Write("work/docs/.hidden.dat", "hidden");
        c.Write("root.txt", "root");
        d.Mkdir("bak");
        a.Write("a.dat", "drive a");
        a.Mkdir("in");
    }
    e2e::Run Run(const std::vector<std::string>& lines) const {
        return e2e::OnDrives(
            {{'A', a.path().string()}, {'C', c.path().string()}, {'D', d.path().string()}}, lines,
            {"--drive", "C", "--cd", "\\work"});
    }
};

struct Trees {
    FileTree a, c, d;
    explicit Trees(const Drives& drives)
        : a(TreeOf(drives.a.path())), c(TreeOf(drives.c.path())), d(TreeOf(drives.d.path())) {}
    bool operator==(const Trees&) const = default;
};

void PrintTo(const Trees& trees, std::ostream* out) {
    *out << "A " << testing::PrintToString(trees.a) << "\nC " << testing::PrintToString(trees.c)
         << "\nD " << testing::PrintToString(trees.d);
}

// The name the search gives the one file `pattern` matches in `drive`.
std::string ShortNameOf(const TempDir& drive, const std::string& pattern) {
    EXPECT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    const auto names = ombrel::test::FindAll("C:\\" + pattern, 0);
    ombrel::dos::UnmountAll();
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::string() : names[0];
}

// One row of the expansion: the lines run, the prints, and the files the command adds
// (drive letter, host path, bytes); nothing else on any drive may change.
struct ExpansionCase {
    std::string name;
    std::vector<std::string> lines;
    Texts prints;
    std::vector<std::tuple<char, std::string, std::string>> added;
};
TABLE_ROW_PRINTS(ExpansionCase, row.name)

class CopyExpansion : public testing::TestWithParam<ExpansionCase> {};

TEST_P(CopyExpansion, CopiesTheseFilesAndNothingElse) {
    const ExpansionCase& row = GetParam();
    Drives drives;
    Trees expected(drives);
    for (const auto& [letter, path, bytes] : row.added) {
        FileTree& tree = letter == 'A' ? expected.a : letter == 'C' ? expected.c : expected.d;
        tree[path] = bytes;
    }
    const auto run = drives.Run(row.lines);
    EXPECT_EQ(run.Prints(), row.prints);
    EXPECT_EQ(Trees(drives), expected);
}

const ExpansionCase kExpansionCases[] = {
    {"NoDestinationMeansTheCurrentDirectory",
     {"copy sub\\s.txt"},
     {"sub\\s.txt \t=> S.TXT\n"},
     {{'C', "work/s.txt", "sub"}}},
    {"IntoADirectory",
     {"copy *.txt d:\\bak"},
     {"W.TXT \t=> d:\\bak\\W.TXT\n"},
     {{'D', "bak/w.txt", "work"}}},
    {"IntoADirectoryWithItsSeparator",
     {"copy *.txt d:\\bak\\"},
     {"W.TXT \t=> d:\\bak\\W.TXT\n"},
     {{'D', "bak/w.txt", "work"}}},
    {"DriveToDriveUsesTheirCurrentDirectories",
     {"cd a:\\in", "copy c:*.txt a:"},
     {"c:W.TXT \t=> a:W.TXT\n"},
     {{'A', "in/w.txt", "work"}}},
    {"FromTheRootOfTheCurrentDrive",
     {"copy \\*.txt d:\\bak"},
     {"\\ROOT.TXT \t=> d:\\bak\\ROOT.TXT\n"},
     {{'D', "bak/root.txt", "root"}}},
    {"DirectoryOntoOneFileTakesItsOrdinaryFilesOnly",
     {"copy docs x.txt"},
     {"docs\\D.DAT \t=> x.txt\n"},
     {{'C', "work/x.txt", "docs"}}},
    {"DirectoryWithItsSeparator",
     {"copy docs\\ d:\\bak"},
     {"docs\\D.DAT \t=> d:\\bak\\D.DAT\n"},
     {{'D', "bak/d.dat", "docs"}}},
    {"DriveAloneAsSource",
     {"copy a: d:\\bak"},
     {"a:A.DAT \t=> d:\\bak\\A.DAT\n"},
     {{'D', "bak/a.dat", "drive a"}}},
    {"NameAsTypedStaysAsTyped",
     {"copy W.tXt d:\\bak"},
     {"W.tXt \t=> d:\\bak\\W.TXT\n"},
     {{'D', "bak/w.txt", "work"}}},
    {"ThirdWordIsIgnored",
     {"copy w.txt y.txt z.txt"},
     {"w.txt \t=> y.txt\n"},
     {{'C', "work/y.txt", "work"}}},
    {"QuestionMarkWithoutStar",
     {"copy ?.txt d:\\bak"},
     {"W.TXT \t=> d:\\bak\\W.TXT\n"},
     {{'D', "bak/w.txt", "work"}}},
    {"OneNameIntoTheCurrentDirectoryOfAnotherDrive",
     {"copy w.txt d:"},
     {"w.txt \t=> d:W.TXT\n"},
     {{'D', "w.txt", "work"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CopyExpansion, testing::ValuesIn(kExpansionCases),
                         [](const auto& info) { return info.param.name; });

// Reports where nothing is copied at all; no drive changes.
struct NothingCase {
    std::string line;
    Texts prints;
};
TABLE_ROW_PRINTS(NothingCase, row.line)

class CopyNothing : public testing::TestWithParam<NothingCase> {};

TEST_P(CopyNothing, ReportsAndChangesNothing) {
    Drives drives;
    drives.c.Mkdir("work/empty");
    drives.c.Mkdir("work/dirsonly/inner");
    drives.c.Write("work/dirsonly/.secret", "s");
    const Trees before(drives);
    EXPECT_EQ(drives.Run({GetParam().line}).Prints(), GetParam().prints) << GetParam().line;
    EXPECT_EQ(Trees(drives), before);
}

const NothingCase kNothingCases[] = {
    {"copy", {"usage: copy <sourcefile> <destfile>\n"}},
    {"copy nosuch.txt d:\\bak", {"File not found: \"nosuch.txt\"\n"}},
    {"copy -v", {"File not found: \"-v\"\n"}},
    {"copy empty", {"File not found: \"empty\\*.*\"\n"}},
    {"copy dirsonly d:\\bak", {"File not found: \"dirsonly\\*.*\"\n"}},
    {"copy nodir\\*.txt", {"File not found: \"nodir\\*.txt\"\n"}},
    {"copy *\\w.txt", {"File not found: \"*\\w.txt\"\n"}},
    {"copy q:*.txt", {"File not found: \"q:*.txt\"\n"}},
};

INSTANTIATE_TEST_SUITE_P(Reports, CopyNothing, testing::ValuesIn(kNothingCases));

// Every failure per file: the echo line, then the report; the file on the other side is
// left as it was, and the next match is copied.
TEST(Copy, DestinationsThatCannotBeCreatedAreReportedAndLeftAsTheyWere) {
    Drives drives;
    drives.c.Write("work/ro1.txt", "read-only by attribute");
    drives.c.SetDosAttrib("work/ro1.txt", "0x21");
    drives.c.Write("work/ro2.txt", "read-only by permission");
    drives.c.Chmod("work/ro2.txt", 0444);
    drives.c.Mkdir("work/isdir.txt");
    const Trees before(drives);
    const auto run =
        drives.Run({"copy w.txt ro1.txt", "copy w.txt ro2.txt", "copy w.txt isdir.txt\\",
                    "copy w.txt nodir\\x.txt", "copy sub\\s.txt isdir.txt"});
    EXPECT_EQ(run.Prints(), (Texts{
                                "w.txt \t=> ro1.txt\n",
                                "Couldn't copy \"w.txt\" to \"ro1.txt\"\n",
                                "w.txt \t=> ro2.txt\n",
                                "Couldn't copy \"w.txt\" to \"ro2.txt\"\n",
                                // isdir.txt\ is a directory: the file goes into it
                                "w.txt \t=> isdir.txt\\W.TXT\n",
                                "w.txt \t=> nodir\\x.txt\n",
                                "Couldn't copy \"w.txt\" to \"nodir\\x.txt\"\n",
                                "sub\\s.txt \t=> isdir.txt\\S.TXT\n",
                            }));
    Trees expected = before;
    expected.c["work/isdir.txt/w.txt"] = "work";
    expected.c["work/isdir.txt/s.txt"] = "sub";
    EXPECT_EQ(Trees(drives), expected);
}

TEST(Copy, ADestinationThatIsADirectoryByNameCannotBeCreated) {
    TempDir drive;
    drive.Write("sub/a.txt", "a");
    drive.Mkdir("A.TXT");
    const FileTree before = TreeOf(drive.path());
    EXPECT_EQ(e2e::PrintsOf(drive, "copy sub\\a.txt"),
              (Texts{"sub\\a.txt \t=> A.TXT\n", "Couldn't copy \"sub\\a.txt\" to \"A.TXT\"\n"}));
    EXPECT_EQ(TreeOf(drive.path()), before);
}

// The source is held open with writes denied while the destination is created, so no
// name of the source can be emptied: its own name, another case, its short name, a
// hard link, a link that stays inside the drive, the directory it lies in.
TEST(Copy, TheSourceIsNeverCreatedOver) {
    TempDir drive;
    drive.Write("x.txt", "precious");
    drive.Write("A long name.text", "long and precious");
    drive.MakeHardLink("x.txt", "hard.txt");
    drive.MakeSymlink("link.txt", "x.txt");
    drive.Mkdir("sub");
    drive.MakeSymlink("here", ".");
    const std::string short_name = ShortNameOf(drive, "*.TEX");
    const FileTree before = TreeOf(drive.path());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.txt", "x.txt"},
        {"x.txt", "X.TXT"},
        {"x.txt", "hard.txt"},
        {"x.txt", "link.txt"},
        {"x.txt", "."},
        {"x.txt", "here"},
        {"x.txt", "sub\\..\\x.txt"},
        {"\"A long name.text\"", short_name},
        {short_name, "\"A long name.text\""},
    };
    for (const auto& [source, destination] : cases) {
        const std::string line = "copy " + source + " " + destination;
        const Texts prints = e2e::PrintsOf(drive, line);
        ASSERT_EQ(prints.size(), 2u) << line << ": " << testing::PrintToString(prints);
        EXPECT_EQ(prints[1].rfind("Couldn't copy \"", 0), 0u) << line << ": " << prints[1];
        EXPECT_EQ(TreeOf(drive.path()), before) << line;
    }
}

TEST(Copy, TheShortNameOfALongNameIsWhatTheDestinationNames) {
    TempDir drive;
    drive.Write("A long name.text", "long");
    const std::string short_name = ShortNameOf(drive, "*.TEX");
    EXPECT_EQ(e2e::PrintsOf(drive, "copy *.tex"),
              (Texts{short_name + " \t=> " + short_name + "\n",
                     "Couldn't copy \"" + short_name + "\" to \"" + short_name + "\"\n"}));
    EXPECT_EQ(TreeOf(drive.path()), (FileTree{{"A long name.text", "long"}}));
}

// Directory order decides which match all.txt holds in the end; all.txt itself, when
// it is a match, refuses its own copy and keeps what the match before it wrote.
TEST(Copy, ManyMatchesOntoOneFileEachReplacesTheOneBefore) {
    for (const bool all_exists : {false, true}) {
        TempDir drive;
        drive.Write("a.txt", "first");
        drive.Write("b.txt", "second");
        drive.Write("c.txt", "third");
        if (all_exists) drive.Write("all.txt", "old");
        std::vector<std::string> order;  // the directory's own order, as the search gives it
        for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
            order.push_back(entry.path().filename().string());
        Texts expected;
        std::string holds = all_exists ? "old" : "";
        for (const auto& name : order) {
            if (name == "all.txt") {
                expected.push_back("ALL.TXT \t=> all.txt\n");
                expected.push_back("Couldn't copy \"ALL.TXT\" to \"all.txt\"\n");
                continue;
            }
            std::string upper = name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
            expected.push_back(upper + " \t=> all.txt\n");
            holds = drive.Read(name);
        }
        EXPECT_EQ(e2e::PrintsOf(drive, "copy *.txt all.txt"), expected)
            << "all.txt made during the search is not one of its matches";
        EXPECT_EQ(
            TreeOf(drive.path()),
            (FileTree{
                {"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}, {"all.txt", holds}}));
    }
}

// Copies made into the directory being searched, or into its own subdirectory, are
// never found by the same search: every file is copied or refused once.
TEST(Copy, EachMatchOnceWhileTheDestinationFillsUp) {
    TempDir drive;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) drive.Write(name, name);
    drive.Mkdir("sub");
    const FileTree before = TreeOf(drive.path());

    Texts prints = e2e::PrintsOf(drive, "copy *.txt sub");
    EXPECT_EQ(prints.size(), 3u) << testing::PrintToString(prints);
    FileTree expected = before;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        expected[std::string("sub/") + name] = name;
    EXPECT_EQ(TreeOf(drive.path()), expected);

    // Onto themselves: each refused once, nothing changes.
    for (const char* line : {"copy *.txt", "copy *.txt .", "copy sub\\*.txt sub"}) {
        prints = e2e::PrintsOf(drive, line);
        EXPECT_EQ(prints.size(), 6u) << line << ": " << testing::PrintToString(prints);
        for (size_t i = 1; i < prints.size(); i += 2)
            EXPECT_EQ(prints[i].rfind("Couldn't copy", 0), 0u) << line << ": " << prints[i];
        EXPECT_EQ(TreeOf(drive.path()), expected) << line;
    }
}

TEST(Copy, OnlyTheBytesAreCopiedAndTheCopyIsAnOrdinaryFile) {
    TempDir drive;
    const std::string bytes("\0\x1a\r\n\xff binary", 12);
    drive.Write("ro.bin", bytes);
    drive.SetDosAttrib("ro.bin", "0x21");
    drive.SetModified("ro.bin", 1000000000);
    drive.Write("empty.bin", "");
    drive.Write("old.bin", "a much longer text than the copy");
    e2e::OnDrive(drive, {"copy ro.bin copy.bin", "copy empty.bin e.bin", "copy ro.bin old.bin"});
    EXPECT_EQ(drive.Read("copy.bin"), bytes);
    EXPECT_EQ(drive.Read("e.bin"), "");
    EXPECT_EQ(drive.Read("old.bin"), bytes) << "emptied, then rewritten";
    EXPECT_EQ(drive.Read("ro.bin"), bytes);
    const auto modified = std::filesystem::last_write_time(drive / "copy.bin");
    EXPECT_GT(modified, std::filesystem::last_write_time(drive / "ro.bin"))
        << "dated at its writing";
    EXPECT_EQ(::access((drive / "copy.bin").c_str(), W_OK), 0);
    char attribute[16] = {};
    EXPECT_LT(
        ::getxattr((drive / "copy.bin").c_str(), "user.DOSATTRIB", attribute, sizeof attribute), 0)
        << "no attribute carried over";
}

// A source another open holds with reading denied; a source and a destination whose
// paths do not fit their buffers.
TEST(Copy, SourcesThatCannotBeOpened) {
    Drives drives;
    ASSERT_EQ(ombrel::dos::Mount('C', drives.c.path().string()).error(), "");
    const HFILE held = _lopen("C:\\WORK\\W.TXT", OF_READ | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(held, HFILE_ERROR);
    const Trees before(drives);
    const auto run = drives.Run({"copy w.txt d:\\bak"});
    _lclose(held);
    ombrel::dos::UnmountAll();
    EXPECT_EQ(run.Prints(),
              (Texts{"w.txt \t=> d:\\bak\\W.TXT\n", "Couldn't open source file \"w.txt\"\n"}));
    EXPECT_EQ(Trees(drives), before);
}

// 129 characters fit a path buffer, 130 do not. Every report shows the paths whole.
TEST(Copy, LongPathsAreRefusedOrReportedWholeNeverCut) {
    TempDir drive;
    drive.Write("a.txt", "short");
    drive.Write("longname.txt", "long");
    drive.Mkdir("sub");
    const FileTree before = TreeOf(drive.path());
    const std::string source130 = e2e::DotSteps(62) + "a.txt.";  // 130 characters
    const std::string dest132 = e2e::DotSteps(61) + "sub\\b.txt.";
    ASSERT_EQ(source130.size(), 130u);
    ASSERT_EQ(dest132.size(), 132u);
    EXPECT_EQ(e2e::PrintsOf(drive, "copy " + source130 + " sub"),
              (Texts{"File not found: \"" + source130 + "\"\n"}));
    EXPECT_EQ(e2e::PrintsOf(drive, "copy a.txt " + dest132),
              (Texts{"Couldn't copy \"a.txt\" to \"" + dest132 + "\"\n"}));
    EXPECT_EQ(TreeOf(drive.path()), before);

    // A destination directory of 120 characters: A.TXT fits behind it, LONGNAME.TXT not.
    const std::string into = e2e::DotSteps(58) + "sub";  // 119, then "\" appended
    const Texts prints = e2e::PrintsOf(drive, "copy *.txt " + into);
    const Texts a_line = {"A.TXT \t=> " + into + "\\A.TXT\n"};
    const Texts long_lines = {"LONGNAME.TXT \t=> " + into + "\\LONGNAME.TXT\n",
                              "Couldn't copy \"LONGNAME.TXT\" to \"" + into + "\\LONGNAME.TXT\"\n"};
    Texts a_first = a_line, long_first = long_lines;
    a_first.insert(a_first.end(), long_lines.begin(), long_lines.end());
    long_first.insert(long_first.end(), a_line.begin(), a_line.end());
    EXPECT_TRUE(prints == a_first || prints == long_first) << testing::PrintToString(prints);
    FileTree expected = before;
    expected["sub/a.txt"] = "short";
    EXPECT_EQ(TreeOf(drive.path()), expected);

    // A source prefix of 120: the long match's path does not fit, the source cannot be
    // opened; the echo line carries both paths of up to 132 characters in one message.
    const std::string from = e2e::DotSteps(60);
    const Texts from_prints = e2e::PrintsOf(drive, "copy " + from + "*.txt " + from + "sub");
    EXPECT_EQ(from_prints.size(), 3u) << testing::PrintToString(from_prints);
    const std::string long_source = from + "LONGNAME.TXT";
    const auto echo = std::find(from_prints.begin(), from_prints.end(),
                                long_source + " \t=> " + from + "sub\\LONGNAME.TXT\n");
    ASSERT_NE(echo, from_prints.end()) << testing::PrintToString(from_prints);
    ASSERT_NE(echo + 1, from_prints.end());
    EXPECT_EQ(*(echo + 1), "Couldn't open source file \"" + long_source + "\"\n");
    EXPECT_EQ(TreeOf(drive.path()), expected);
}

// A sparse source of 4 GiB and 70,000 bytes, with data at its start, across the 4 GiB
// mark and at its end: every byte arrives, compared piece by piece.
// Another process that holds the destination open, for reading or writing, under any
// name: the copy is refused and the file keeps every byte; once it is closed, the copy
// goes through. Within one process a create may still empty a file open for reading.
TEST(Copy, NeverEmptiesAFileThatAnotherProcessHoldsOpen) {
    const struct {
        const char* label;
        std::function<std::function<void()>()> hold;  // opens in this process; gives the close
    } holders[] = {
        {"a read handle",
         [] {
             const HFILE file = _lopen("C:\\OUT.BIN", OF_READ);
             EXPECT_NE(HFILE_ERROR, file);
             return std::function<void()>([file] { _lclose(file); });
         }},
        {"a write handle through a hard link",
         [] {
             const HFILE file = _lopen("C:\\ALIAS.BIN", OF_WRITE);
             EXPECT_NE(HFILE_ERROR, file);
             return std::function<void()>([file] { _lclose(file); });
         }},
        {"a text stream",
         [] {
             DOSFILE* file = _fopen("C:\\OUT.BIN", "r");
             EXPECT_NE(nullptr, file);
             return std::function<void()>([file] { _fclose(file); });
         }},
    };
    for (const auto& holder : holders) {
        TempDir drive;
        drive.Write("out.bin", "the big file, being written by another command");
        drive.MakeHardLink("out.bin", "alias.bin");
        drive.Write("s.txt", "small");
        const FileTree before = TreeOf(drive.path());
        ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
        const std::function<void()> close = holder.hold();
        EXPECT_EQ(e2e::PrintsOf(drive, "copy s.txt out.bin"),
                  (Texts{"s.txt \t=> out.bin\n", "Couldn't copy \"s.txt\" to \"out.bin\"\n"}))
            << holder.label;
        EXPECT_EQ(TreeOf(drive.path()), before) << holder.label;
        close();
        ombrel::dos::UnmountAll();
        EXPECT_EQ(e2e::PrintsOf(drive, "copy s.txt out.bin"), (Texts{"s.txt \t=> out.bin\n"}))
            << holder.label << ", closed";
        EXPECT_EQ(drive.Read("alias.bin"), "small") << holder.label;
    }
    TempDir drive;
    drive.Write("out.bin", "old");
    drive.Write("s.txt", "small");
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    const HFILE reader = _lopen("C:\\OUT.BIN", OF_READ);
    const HFILE writer = _lcreat("C:\\OUT.BIN", 0);
    EXPECT_NE(HFILE_ERROR, writer) << "a create in the process that reads the file";
    _lclose(writer);
    _lclose(reader);
    ombrel::dos::UnmountAll();
    EXPECT_EQ(drive.Read("out.bin"), "");
}

// A small disk of its own (tmpfs), or none where this machine lets no test mount one.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(dir_.path().c_str());
    }
    bool mounted() const { return mounted_; }
    const TempDir& dir() const { return dir_; }
    uint64_t FreeBytes() const {
        struct statvfs fs {};
        return ::statvfs(dir_.path().c_str(), &fs) == 0 ? uint64_t{fs.f_bavail} * fs.f_frsize : 0;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// A copy that fills the disk through a second name of another file (a hard link, a
// symbolic link) fails, removes the name it wrote through, and leaves nothing of itself
// in the file behind that name: the space comes back.
TEST(Copy, AFullDiskThroughASecondNameLeavesNothingOfTheCopy) {
    for (const bool hard : {true, false}) {
        const char* label = hard ? "a hard link" : "a symbolic link";
        SmallDisk disk("1M");
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        TempDir c;
        c.Write("big.bin", std::string(3 << 20, 'x'));
        disk.dir().Write("a.txt", "the file h.txt names");
        if (hard) {
            disk.dir().MakeHardLink("a.txt", "h.txt");
        } else {
            disk.dir().MakeSymlink("h.txt", "a.txt");
        }
        const uint64_t free_before = disk.FreeBytes();
        const e2e::Run run =
            e2e::OnDrives({{'C', c.path().string()}, {'D', disk.dir().path().string()}},
                          {"copy big.bin d:\\h.txt"});
        EXPECT_EQ(run.Prints(), (Texts{"big.bin \t=> d:\\h.txt\n",
                                       "Couldn't copy \"big.bin\" to \"d:\\h.txt\"\n"}))
            << label;
        EXPECT_EQ(TreeOf(disk.dir().path()), (FileTree{{"a.txt", ""}}))
            << label << ": the name written through is gone, the file behind it empty";
        EXPECT_GE(disk.FreeBytes(), free_before) << label << ": the space is back";
        EXPECT_EQ(TreeOf(c.path()), (FileTree{{"big.bin", std::string(3 << 20, 'x')}})) << label;
    }
}

// A small ext4 disk of its own, on a loop device, with `free` bytes left free by a filler
// file; none where this machine lets no test make or mount one.
class SmallExt4Disk {
public:
    explicit SmallExt4Disk(uint64_t free) {
        const std::string image = (image_dir_ / "disk.img").string();
        const std::string mount_point = dir_.path().string();
        mounted_ =
            std::system(("mkfs.ext4 -q -F -m 0 " + image + " 32M >/dev/null 2>&1").c_str()) == 0 &&
            std::system(("mount -o loop " + image + " " + mount_point + " 2>/dev/null").c_str()) ==
                0;
        if (!mounted_) return;
        const uint64_t now = FreeBytes();
        if (now > free) dir_.Write("filler.bin", std::string(now - free, 'f'));
        ::sync();
    }
    ~SmallExt4Disk() {
        if (mounted_) ::umount(dir_.path().c_str());
    }
    bool mounted() const { return mounted_; }
    const TempDir& dir() const { return dir_; }
    uint64_t FreeBytes() const {
        ::sync();  // blocks freed come back once the journal commits
        struct statvfs fs {};
        return ::statvfs(dir_.path().c_str(), &fs) == 0 ? uint64_t{fs.f_bavail} * fs.f_frsize : 0;
    }
    // What the file at `relative` takes on the disk, in bytes.
    uint64_t Allocated(const std::string& relative) const {
        struct stat st {};
        return ::stat((dir_ / relative).c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
    }

private:
    TempDir image_dir_;
    TempDir dir_;
    bool mounted_ = false;
};

// On ext4 a file written past 1 MiB has its blocks reserved ahead of its writes. Where the
// disk has too little room for the reservation, the copy goes on without one: a copy that
// fits is whole and takes only its bytes, one that does not fit fails at the full disk,
// is reported and leaves nothing, and the space comes back.
TEST(Copy, OnAFullExt4DiskAsWithoutReservedBlocks) {
    constexpr uint64_t kFree = 3 << 20;
    struct Case {
        const char* what;
        uint64_t size;  // of the source
        bool fits;
    };
    const Case cases[] = {
        {"a copy that fits where its reservation does not", kFree - (512 << 10), true},
        {"a copy that fills the disk half way", kFree + (2 << 20), false},
    };
    for (const Case& test : cases) {
        SmallExt4Disk disk(kFree);
        if (!disk.mounted()) GTEST_SKIP() << "no ext4 disk can be made and mounted here";
        TempDir c;
        std::string bytes(test.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4099);
        c.Write("big.bin", bytes);
        FileTree expected = TreeOf(disk.dir().path());
        const uint64_t free_before = disk.FreeBytes();
        const e2e::Run run = e2e::OnDrives(
            {{'C', c.path().string()}, {'D', disk.dir().path().string()}}, {"copy big.bin d:\\"});
        Texts prints{"big.bin \t=> d:\\BIG.BIN\n"};
        if (test.fits) {
            expected["big.bin"] = bytes;
        } else {
            prints.push_back("Couldn't copy \"big.bin\" to \"d:\\BIG.BIN\"\n");
        }
        EXPECT_EQ(run.Prints(), prints) << test.what;
        EXPECT_EQ(TreeOf(disk.dir().path()), expected) << test.what;
        EXPECT_EQ(TreeOf(c.path()), (FileTree{{"big.bin", bytes}})) << test.what;
        if (test.fits) {
            EXPECT_LE(disk.Allocated("big.bin"), (test.size + 4095) / 4096 * 4096 + 4096)
                << test.what << ": the copy takes only its bytes";
        } else {
            EXPECT_GE(disk.FreeBytes(), free_before) << test.what << ": the space is back";
        }
    }
}

TEST(Copy, FilesOfFourGibibytesAndMoreCopyWhole) {
    TempDir drive;
    const uint64_t size = (uint64_t{1} << 32) + 70000;
    {
        const int fd = ::open((drive / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const uint64_t at : {uint64_t{0}, (uint64_t{1} << 32) - 3, size - 5})
            ASSERT_EQ(::pwrite(fd, "marks", 5, static_cast<off_t>(at)), 5);
        ::close(fd);
    }
    EXPECT_EQ(e2e::PrintsOf(drive, "copy big.bin copy.bin"), (Texts{"big.bin \t=> copy.bin\n"}));
    ASSERT_EQ(std::filesystem::file_size(drive / "copy.bin"), size);
    std::ifstream source(drive / "big.bin", std::ios::binary);
    std::ifstream copy(drive / "copy.bin", std::ios::binary);
    std::vector<char> want(1 << 20), got(1 << 20);
    for (uint64_t at = 0; at < size; at += want.size()) {
        source.read(want.data(), static_cast<std::streamsize>(want.size()));
        copy.read(got.data(), static_cast<std::streamsize>(got.size()));
        ASSERT_EQ(source.gcount(), copy.gcount()) << "at " << at;
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + source.gcount(), got.begin()))
            << "the bytes differ in the MiB at " << at;
    }
}

// ---- The transfer block, seen from inside the process: every yield, read and write.

class CopyTransfer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ombrel::dos::Mount('C', drive_.path().string()).error(), "");
        ombrel::ombkit::SetYieldHook([this] { calls_.push_back("Y"); });
        ombrel::dos::ObserveFileIo(
            [this](ombrel::dos::IoOperation operation, uint32_t requested, uint32_t returned) {
                const char* kind = operation == ombrel::dos::IoOperation::kRead ? "R" : "W";
                calls_.push_back(kind + std::to_string(requested) + ":" + std::to_string(returned));
            });
    }
    void TearDown() override {
        ombrel::ombkit::SetYieldHook(nullptr);
        ombrel::dos::ObserveFileIo(nullptr);
        ombrel::dos::ClearFileIoFailures();
        ombrel::kernel::ClearAllocationFailures();
        ombrel::dos::UnmountAll();
    }
    Texts Copy(std::vector<std::string> words) {
        calls_.clear();
        EXPECT_EQ(copy_.Run(words), 1);
        return copy_.TakePrints();
    }
    // One pass: a yield and a read per read, then a yield and a write per write.
    static Texts Pass(const std::vector<uint32_t>& reads, const std::vector<uint32_t>& writes) {
        Texts calls;
        for (const uint32_t got : reads) {
            calls.push_back("Y");
            calls.push_back("R65535:" + std::to_string(got));
        }
        for (const uint32_t put : writes) {
            calls.push_back("Y");
            calls.push_back("W" + std::to_string(put) + ":" + std::to_string(put));
        }
        return calls;
    }
    static Texts Passes(const std::vector<Texts>& passes) {
        Texts all;
        for (const Texts& pass : passes) all.insert(all.end(), pass.begin(), pass.end());
        all.push_back("Y");  // after the entry
        return all;
    }
    static std::string Pattern(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65535) & 0xFF);
        return bytes;
    }

    TempDir drive_;
    e2e::LoadedCommand copy_{"copy"};
    Texts calls_;
};

TEST_F(CopyTransfer, SeventyThousandBytesInOnePass) {
    drive_.Write("a.bin", Pattern(70000));
    EXPECT_EQ(Copy({"copy", "a.bin", "b.bin"}), (Texts{"a.bin \t=> b.bin\n"}));
    EXPECT_EQ(calls_, Passes({Pass({65535, 4465, 0}, {65535, 4465})}));
    EXPECT_EQ(drive_.Read("b.bin"), drive_.Read("a.bin"));
}

TEST_F(CopyTransfer, TwoMillionBytesInThreePasses) {
    drive_.Write("a.bin", Pattern(2000000));
    Copy({"copy", "a.bin", "b.bin"});
    const std::vector<uint32_t> full(15, 65535);
    EXPECT_EQ(calls_, Passes({Pass(full, full), Pass(full, full), Pass({33950, 0}, {33950})}));
    EXPECT_EQ(drive_.Read("b.bin"), drive_.Read("a.bin"));
}

TEST_F(CopyTransfer, AnEmptyFileReadsNothingAndWritesNothing) {
    drive_.Write("a.bin", "");
    drive_.Write("b.bin", "old contents");
    Copy({"copy", "a.bin", "b.bin"});
    EXPECT_EQ(calls_, Passes({Pass({0}, {})}));
    EXPECT_EQ(drive_.Read("b.bin"), "");
}

TEST_F(CopyTransfer, SmallerBlocksWhenTheLargerCannotBeHad) {
    drive_.Write("a.bin", Pattern(1000000));
    ombrel::kernel::FailAllocations(1000000, 1);
    Copy({"copy", "a.bin", "b.bin"});
    const std::vector<uint32_t> seven(7, 65535);
    EXPECT_EQ(calls_, Passes({Pass(seven, seven), Pass(seven, seven),
                              Pass({65535, 16975, 0}, {65535, 16975})}));
    EXPECT_EQ(drive_.Read("b.bin"), drive_.Read("a.bin"));

    ombrel::kernel::FailAllocations(1000000, 1);
    ombrel::kernel::FailAllocations(500000, 1);
    drive_.Write("a.bin", Pattern(400000));
    Copy({"copy", "a.bin", "b.bin"});
    const std::vector<uint32_t> three(3, 65535);
    EXPECT_EQ(calls_,
              Passes({Pass(three, three), Pass({65535, 65535, 65535}, {65535, 65535, 65535}),
                      Pass({6790, 0}, {6790})}));
    EXPECT_EQ(drive_.Read("b.bin"), drive_.Read("a.bin"));
}

TEST_F(CopyTransfer, NoBlockAtAllEndsTheCommandBeforeTheFirstCopy) {
    drive_.Write("a.txt", "a");
    drive_.Write("b.txt", "b");
    drive_.Mkdir("sub");
    const FileTree before = TreeOf(drive_.path());
    ombrel::kernel::FailAllocations(1000000, 1);
    ombrel::kernel::FailAllocations(500000, 1);
    ombrel::kernel::FailAllocations(250000, 1);
    EXPECT_EQ(Copy({"copy", "*.txt", "sub"}), (Texts{"Error allocating memory for copy\n"}));
    EXPECT_EQ(calls_, Texts{});
    EXPECT_EQ(TreeOf(drive_.path()), before);
}

// Nothing is allocated before the search finds its first entry: the armed failure is
// still there for the next command, which then gets the 500,000-byte block.
TEST_F(CopyTransfer, NothingFoundTakesNoBlock) {
    drive_.Write("c.bin", Pattern(500000));
    ombrel::kernel::FailAllocations(1000000, 1);
    EXPECT_EQ(Copy({"copy", "nosuch.bin", "d.bin"}), (Texts{"File not found: \"nosuch.bin\"\n"}));
    Copy({"copy", "c.bin", "d.bin"});
    const std::vector<uint32_t> full(7, 65535);
    EXPECT_EQ(calls_, Passes({Pass(full, full), Pass({41255, 0}, {41255})}));
    EXPECT_EQ(drive_.Read("d.bin"), drive_.Read("c.bin"));
}

// The last bytes of a file may be held by the destination's handle after its last
// write. A file size limit lets the writes through and refuses those bytes when the copy
// asks the finished file's length: the copy empties the file through its handle (the
// write of nothing), then removes it, and the source is as it was.
TEST_F(CopyTransfer, ACloseThatCannotWriteTheLastBytesFailsTheCopy) {
    drive_.Write("a.bin", Pattern(70000));
    const FileTree expected = TreeOf(drive_.path());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 68000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Texts prints = Copy({"copy", "a.bin", "b.bin"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(prints, (Texts{"a.bin \t=> b.bin\n", "Couldn't copy \"a.bin\" to \"b.bin\"\n"}));
    Texts emptied = Pass({65535, 4465, 0}, {65535, 4465});
    emptied.push_back("W0:0");
    EXPECT_EQ(calls_, Passes({emptied})) << "every write took all its bytes";
    EXPECT_EQ(TreeOf(drive_.path()), expected);
}

// A read that fails, a write that fails and a write that comes back short, at the first
// call, after two that went through or at the last: the copy of the first file in
// directory order ends with the report, its destination is gone whether the copy made it
// or emptied it, the sources are as they were, and the next match is copied whole.
struct FailureCase {
    std::string name;
    ombrel::dos::IoFailureRule rule;
};
TABLE_ROW_PRINTS(FailureCase, row.name)

class CopyFailure : public CopyTransfer, public testing::WithParamInterface<FailureCase> {};

TEST_P(CopyFailure, EndsThatFilesCopyAndRemovesItsDestination) {
    drive_.Write("a.bin", Pattern(300000));
    drive_.Write("b.bin", Pattern(300001));
    std::string first, second;  // the directory's own order, as the search gives it
    for (const auto& entry : std::filesystem::directory_iterator(drive_.path())) {
        const std::string name = entry.path().filename().string();
        (first.empty() ? first : second) = name == "a.bin" ? "A.BIN" : "B.BIN";
    }
    const std::string second_host = second == "A.BIN" ? "a.bin" : "b.bin";
    drive_.Mkdir("new");
    drive_.Write("old/A.BIN", "an older file");
    drive_.Write("old/B.BIN", "another older file");
    for (const char* into : {"new", "old"}) {
        FileTree expected = TreeOf(drive_.path());
        expected.erase(std::string(into) + "/" + first);
        // A copy made anew takes its source's host name; one written over an older file
        // keeps that file's name.
        const std::string made = std::string(into) == "new" ? second_host : second;
        expected[std::string(into) + "/" + made] = drive_.Read(second_host);
        ombrel::dos::FailFileIo(GetParam().rule);
        const std::string target = std::string(into) + "\\";
        EXPECT_EQ(Copy({"copy", "?.bin", into}),
                  (Texts{first + " \t=> " + target + first + "\n",
                         "Couldn't copy \"" + first + "\" to \"" + target + first + "\"\n",
                         second + " \t=> " + target + second + "\n"}))
            << into;
        EXPECT_EQ(TreeOf(drive_.path()), expected) << into;
        ombrel::dos::ClearFileIoFailures();
    }
}

const FailureCase kFailureCases[] = {
    {"FirstReadFails", {ombrel::dos::IoOperation::kRead, 0, 1, EIO}},
    {"ThirdReadFails", {ombrel::dos::IoOperation::kRead, 2, 1, EIO}},
    {"FirstWriteFails", {ombrel::dos::IoOperation::kWrite, 0, 1, EIO}},
    {"ThirdWriteFails", {ombrel::dos::IoOperation::kWrite, 2, 1, EIO}},
    {"FirstWriteFindsTheDiskFull", {ombrel::dos::IoOperation::kWrite, 0, 1, ENOSPC}},
    {"ThirdWriteFindsTheDiskFull", {ombrel::dos::IoOperation::kWrite, 2, 1, ENOSPC}},
    // The last write's half that fits lies past the last 64 KiB boundary: its handle holds
    // it, and the length the copy asks for writes it out and finds the disk full.
    {"LastWriteFindsTheDiskFullWhenItsBytesGoOut",
     {ombrel::dos::IoOperation::kWrite, 4, 1, ENOSPC}},
};

INSTANTIATE_TEST_SUITE_P(Faults, CopyFailure, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

// A copy well past the point where its destination's blocks are reserved ahead ends as
// any other at a read that fails, a write that fails or finds the disk full, or a cancel,
// in its third pass: the report, its destination gone, its source as it was.
TEST_F(CopyTransfer, ALargeCopyThatFailsInItsThirdPassLeavesNothing) {
    struct Case {
        const char* what;
        std::optional<ombrel::dos::IoFailureRule> rule;
        int cancel_at_yield;  // 0: none
    };
    const Case cases[] = {
        {"the 36th read fails",
         ombrel::dos::IoFailureRule{ombrel::dos::IoOperation::kRead, 35, 1, EIO}, 0},
        {"the 36th write fails",
         ombrel::dos::IoFailureRule{ombrel::dos::IoOperation::kWrite, 35, 1, EIO}, 0},
        {"the 36th write finds the disk full",
         ombrel::dos::IoFailureRule{ombrel::dos::IoOperation::kWrite, 35, 1, ENOSPC}, 0},
        {"a cancel at the 80th yield", std::nullopt, 80},
    };
    drive_.Write("a.bin", Pattern(3000000));
    const FileTree expected = TreeOf(drive_.path());
    for (const Case& test : cases) {
        int yields = 0;
        ombrel::ombkit::SetYieldHook([&] {
            if (++yields == test.cancel_at_yield) ombrel::dos::RequestCancel();
        });
        if (test.rule) ombrel::dos::FailFileIo(*test.rule);
        EXPECT_EQ(Copy({"copy", "a.bin", "b.bin"}),
                  (Texts{"a.bin \t=> b.bin\n", "Couldn't copy \"a.bin\" to \"b.bin\"\n"}))
            << test.what;
        EXPECT_EQ(TreeOf(drive_.path()), expected) << test.what;
        ombrel::dos::ClearCancel();
        ombrel::dos::ClearFileIoFailures();
    }
}

// Files of every length that matters to the transfer and to the blocks reserved ahead of
// its writes copy whole and take only the blocks of their bytes.
TEST_F(CopyTransfer, EachLengthCopiesWholeAndTakesOnlyItsBytes) {
    const size_t lengths[] = {0,         65535,         65536,          (1 << 20) - 1,
                              (1 << 20), (1 << 20) + 1, 2 * 983025 + 7, 3 * (1 << 20) + 12345};
    for (const size_t length : lengths) {
        drive_.Write("a.bin", Pattern(length));
        FileTree expected = TreeOf(drive_.path());
        EXPECT_EQ(Copy({"copy", "a.bin", "b.bin"}), (Texts{"a.bin \t=> b.bin\n"})) << length;
        expected["b.bin"] = expected["a.bin"];
        EXPECT_EQ(TreeOf(drive_.path()), expected) << length;
        struct stat st {};
        ASSERT_EQ(::stat((drive_ / "b.bin").c_str(), &st), 0);
        EXPECT_LE(uint64_t(st.st_blocks) * 512, (length + 4095) / 4096 * 4096 + 4096)
            << length << " bytes: the copy takes only the blocks of its bytes";
        std::filesystem::remove(drive_ / "b.bin");
    }
}

}  // namespace
