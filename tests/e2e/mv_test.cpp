// mv end to end: the expansion less copy's drive rules, the echo line, renames that
// never replace a file and never leave their drive, files held open, long paths. After
// each command the drives are read back and compared with what they held before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"
#include "tests/support/table_row.h"

namespace {

using e2e::FileTree;
using e2e::TempDir;
using e2e::TreeOf;
using Texts = std::vector<std::string>;

// Drive C, current in \WORK; drive D on the same file system.
struct Drives {
    TempDir c, d;

    Drives() {
        c.Write("work/old.txt", "old");
        c.Write("work/sub/s.txt", "in sub");
        c.Write("work/docs/d.dat", "docs");
        c.Write("work/docs/inner/i.dat", "inner");
        c.Write("work/docs/.hidden.dat", "hidden");
        c.Mkdir("work/other");
        c.Write("root.txt", "root");
        d.Mkdir("bak");
    }
    e2e::Run Run(const std::vector<std::string>& lines) const {
        return e2e::OnDrives({{'C', c.path().string()}, {'D', d.path().string()}}, lines,
                             {"--drive", "C", "--cd", "\\work"});
    }
};

// One row: the line, the prints, and the renames it makes on C (host path from, to).
struct MoveCase {
    std::string name;
    std::string line;
    Texts prints;
    std::vector<std::pair<std::string, std::string>> moved;
};
TABLE_ROW_PRINTS(MoveCase, row.name)

class MvRows : public testing::TestWithParam<MoveCase> {};

TEST_P(MvRows, MovesTheseFilesAndNothingElse) {
    const MoveCase& row = GetParam();
    Drives drives;
    FileTree expected = TreeOf(drives.c.path());
    const FileTree d_before = TreeOf(drives.d.path());
    for (const auto& [from, to] : row.moved) {
        expected[to] = expected.at(from);
        expected.erase(from);
    }
    EXPECT_EQ(drives.Run({row.line}).Prints(), row.prints);
    EXPECT_EQ(TreeOf(drives.c.path()), expected);
    EXPECT_EQ(TreeOf(drives.d.path()), d_before);
}

const MoveCase kMoveCases[] = {
    {"RenamesInPlace",
     "mv old.txt new.txt",
     {"old.txt \t=> new.txt\n"},
     {{"work/old.txt", "work/new.txt"}}},
    {"IntoADirectoryUnderTheFoundName",
     "mv *.txt sub",
     {"OLD.TXT \t=> sub\\OLD.TXT\n"},
     {{"work/old.txt", "work/sub/old.txt"}}},
    {"NoDestinationMeansTheCurrentDirectory",
     "mv sub\\s.txt",
     {"sub\\s.txt \t=> S.TXT\n"},
     {{"work/sub/s.txt", "work/s.txt"}}},
    {"DirectoryToDirectoryMovesItsOrdinaryFilesOnly",
     "mv docs other",
     {"docs\\D.DAT \t=> other\\D.DAT\n"},
     {{"work/docs/d.dat", "work/other/d.dat"}}},
    {"FromTheRootOfTheCurrentDrive",
     "mv \\*.txt sub",
     {"\\ROOT.TXT \t=> sub\\ROOT.TXT\n"},
     {{"root.txt", "work/sub/root.txt"}}},
    {"ThirdWordIsIgnored",
     "mv old.txt new.txt other.txt",
     {"old.txt \t=> new.txt\n"},
     {{"work/old.txt", "work/new.txt"}}},
    {"AnUnmountedDriveAloneIsAName",
     "mv old.txt q:",
     {"old.txt \t=> q:\n", "Couldn't move \"old.txt\" to \"q:\"\n"},
     {}},
    {"AnotherDrivesDirectoryIsRefused",
     "mv old.txt d:\\bak",
     {"old.txt \t=> d:\\bak\\OLD.TXT\n", "Couldn't move \"old.txt\" to \"d:\\bak\\OLD.TXT\"\n"},
     {}},
    {"AnotherDrivesFileNameIsRefused",
     "mv old.txt d:\\y.txt",
     {"old.txt \t=> d:\\y.txt\n", "Couldn't move \"old.txt\" to \"d:\\y.txt\"\n"},
     {}},
    {"AnotherDriveAloneIsItsCurrentDirectoryAndRefused",
     "mv old.txt d:",
     {"old.txt \t=> d:OLD.TXT\n", "Couldn't move \"old.txt\" to \"d:OLD.TXT\"\n"},
     {}},
    {"AMissingDirectoryIsRefused",
     "mv old.txt nodir\\x.txt",
     {"old.txt \t=> nodir\\x.txt\n", "Couldn't move \"old.txt\" to \"nodir\\x.txt\"\n"},
     {}},
    {"AnExistingFileIsNeverReplaced",
     "mv old.txt sub\\s.txt",
     {"old.txt \t=> sub\\s.txt\n", "Couldn't move \"old.txt\" to \"sub\\s.txt\"\n"},
     {}},
    {"NothingFound", "mv *.dat", {"File not found: \"*.dat\"\n"}, {}},
    {"AnEmptyDirectoryFindsNothing", "mv other sub", {"File not found: \"other\\*.*\"\n"}, {}},
    {"ADriveAloneAsSourceIsSearchedAsTyped", "mv q: sub", {"File not found: \"q:\"\n"}, {}},
    {"AnOptionWordIsAPath", "mv -v sub", {"File not found: \"-v\"\n"}, {}},
    {"Usage", "mv", {"usage: mv <sourcefile> <destfile>\n"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, MvRows, testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return info.param.name; });

// The first match takes one.txt; every later one finds it there. one.txt, new in the
// searched directory, is not one of the search's matches.
TEST(Mv, ManyMatchesOntoOneNameMoveTheFirstOnly) {
    TempDir drive;
    drive.Write("a.txt", "first");
    drive.Write("b.txt", "second");
    drive.Write("c.txt", "third");
    std::vector<std::string> order;
    for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
        order.push_back(entry.path().filename().string());
    Texts expected;
    FileTree tree = TreeOf(drive.path());
    for (size_t i = 0; i < order.size(); ++i) {
        std::string upper = order[i];
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        expected.push_back(upper + " \t=> one.txt\n");
        if (i > 0) expected.push_back("Couldn't move \"" + upper + "\" to \"one.txt\"\n");
    }
    tree["one.txt"] = tree.at(order[0]);
    tree.erase(order[0]);
    EXPECT_EQ(e2e::PrintsOf(drive, "mv *.txt one.txt"), expected);
    EXPECT_EQ(TreeOf(drive.path()), tree);
}

// Files moved into sub while the search runs, and files moved into the directory being
// searched, are moved once.
TEST(Mv, EachMatchOnceWhileTheDestinationFillsUp) {
    TempDir drive;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) drive.Write(name, name);
    drive.Mkdir("sub");
    drive.MakeSymlink("here", ".");
    FileTree expected = TreeOf(drive.path());

    // Into the directory being searched, through a link to it: each file is renamed
    // there once, to its found name, which is its own DOS name and so keeps its host
    // name; nothing is found again.
    Texts prints = e2e::PrintsOf(drive, "mv *.txt here");
    EXPECT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    EXPECT_EQ(TreeOf(drive.path()), expected);

    prints = e2e::PrintsOf(drive, "mv *.txt sub");
    EXPECT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        expected[std::string("sub/") + name] = expected.at(name);
        expected.erase(name);
    }
    EXPECT_EQ(TreeOf(drive.path()), expected);

    prints = e2e::PrintsOf(drive, "mv sub\\*.txt");
    EXPECT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    prints = e2e::PrintsOf(drive, "mv *.txt sub\\..\\sub");
    EXPECT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    EXPECT_EQ(TreeOf(drive.path()), expected);
}

// Nothing but the name changes: the bytes, the date and the attributes stay with the
// file, read-only ones included.
TEST(Mv, TheFileKeepsItsDateAndAttributes) {
    TempDir drive;
    drive.Write("ro.txt", "kept");
    drive.SetDosAttrib("ro.txt", "0x21");
    drive.SetModified("ro.txt", 1000000000);
    drive.Mkdir("sub");
    EXPECT_EQ(e2e::PrintsOf(drive, "mv ro.txt sub\\moved.txt"),
              (Texts{"ro.txt \t=> sub\\moved.txt\n"}));
    struct stat st {};
    ASSERT_EQ(::stat((drive / "sub/moved.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    char attribute[16] = {};
    const ssize_t length = ::getxattr((drive / "sub/moved.txt").c_str(), "user.DOSATTRIB",
                                      attribute, sizeof attribute);
    EXPECT_EQ(std::string(attribute, length > 0 ? static_cast<size_t>(length) : 0), "0x21");
    EXPECT_EQ(TreeOf(drive.path()),
              (FileTree{{"sub", e2e::kDirectoryMark}, {"sub/moved.txt", "kept"}}));
}

// A name the DOS view does not show (a link to nothing) is still not replaced: the
// rename itself refuses to take an existing name.
TEST(Mv, ANameHiddenFromTheDriveIsNotReplacedEither) {
    TempDir drive;
    drive.Write("a.txt", "a");
    drive.MakeSymlink("b.txt", "nowhere");
    const FileTree before = TreeOf(drive.path());
    EXPECT_EQ(e2e::PrintsOf(drive, "mv a.txt b.txt"),
              (Texts{"a.txt \t=> b.txt\n", "Couldn't move \"a.txt\" to \"b.txt\"\n"}));
    EXPECT_EQ(TreeOf(drive.path()), before);
}

// Two drives over directories of one file system: the rename could be made, and is
// refused because it would leave the drive.
TEST(Mv, NeverAcrossDrivesEvenOnOneFileSystem) {
    TempDir parent;
    parent.Write("c/x.txt", "on c");
    parent.Mkdir("d");
    const FileTree before = TreeOf(parent.path());
    const auto run = e2e::Ombrel(
        {"--mount", "C=" + (parent / "c").string(), "--mount", "D=" + (parent / "d").string(),
         "--drive", "C", "-c", "mv x.txt d:\\y.txt", "-c", "mv c:x.txt d:", "-c", "mv *.txt d:\\"});
    EXPECT_EQ(run.Prints(),
              (Texts{"x.txt \t=> d:\\y.txt\n", "Couldn't move \"x.txt\" to \"d:\\y.txt\"\n",
                     "c:x.txt \t=> d:X.TXT\n", "Couldn't move \"c:x.txt\" to \"d:X.TXT\"\n",
                     "X.TXT \t=> d:\\X.TXT\n", "Couldn't move \"X.TXT\" to \"d:\\X.TXT\"\n"}));
    EXPECT_EQ(TreeOf(parent.path()), before);
}

// A file another open holds, through any of its names, stays where it is.
TEST(Mv, AFileHeldOpenCannotBeMoved) {
    TempDir drive;
    drive.Write("held.txt", "held");
    drive.MakeHardLink("held.txt", "alias.txt");
    drive.Write("free.txt", "free");
    drive.Mkdir("sub");
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    e2e::LoadedCommand mv("mv");
    ASSERT_TRUE(mv.loaded());
    const HFILE held = _lopen("C:\\HELD.TXT", OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_NE(held, HFILE_ERROR);
    FileTree expected = TreeOf(drive.path());
    EXPECT_EQ(mv.Run({"mv", "held.txt", "sub"}), 1);
    EXPECT_EQ(mv.Run({"mv", "alias.txt", "sub"}), 1);
    EXPECT_EQ(mv.Run({"mv", "free.txt", "sub"}), 1);
    EXPECT_EQ(mv.TakePrints(), (Texts{"held.txt \t=> sub\\HELD.TXT\n",
                                      "Couldn't move \"held.txt\" to \"sub\\HELD.TXT\"\n",
                                      "alias.txt \t=> sub\\ALIAS.TXT\n",
                                      "Couldn't move \"alias.txt\" to \"sub\\ALIAS.TXT\"\n",
                                      "free.txt \t=> sub\\FREE.TXT\n"}));
    expected["sub/free.txt"] = "free";
    expected.erase("free.txt");
    EXPECT_EQ(TreeOf(drive.path()), expected);
    _lclose(held);
    EXPECT_EQ(mv.Run({"mv", "held.txt", "sub"}), 1);
    EXPECT_EQ(mv.TakePrints(), (Texts{"held.txt \t=> sub\\HELD.TXT\n"}));
    ombrel::dos::UnmountAll();
}

// 129 characters fit a path buffer, 130 do not; the reports show the paths whole.
TEST(Mv, LongPathsAreRefusedOrReportedWholeNeverCut) {
    TempDir drive;
    drive.Write("a.txt", "short");
    drive.Write("longname.txt", "long");
    drive.Mkdir("sub");
    const FileTree before = TreeOf(drive.path());
    const std::string source130 = e2e::DotSteps(62) + "a.txt.";
    const std::string dest132 = e2e::DotSteps(61) + "sub\\b.txt.";
    EXPECT_EQ(e2e::PrintsOf(drive, "mv " + source130 + " sub"),
              (Texts{"File not found: \"" + source130 + "\"\n"}));
    EXPECT_EQ(e2e::PrintsOf(drive, "mv a.txt " + dest132),
              (Texts{"Couldn't move \"a.txt\" to \"" + dest132 + "\"\n"}));
    EXPECT_EQ(TreeOf(drive.path()), before);

    const std::string into = e2e::DotSteps(58) + "sub";  // 120 with its "\"
    const Texts prints = e2e::PrintsOf(drive, "mv *.txt " + into);
    const std::string long_echo = "LONGNAME.TXT \t=> " + into + "\\LONGNAME.TXT\n";
    const std::string long_report =
        "Couldn't move \"LONGNAME.TXT\" to \"" + into + "\\LONGNAME.TXT\"\n";
    ASSERT_EQ(prints.size(), 3u) << testing::PrintToString(prints);
    const auto echo = std::find(prints.begin(), prints.end(), long_echo);
    ASSERT_NE(echo, prints.end()) << testing::PrintToString(prints);
    ASSERT_NE(echo + 1, prints.end());
    EXPECT_EQ(*(echo + 1), long_report);
    FileTree expected = before;
    expected["sub/a.txt"] = "short";
    expected.erase("a.txt");
    EXPECT_EQ(TreeOf(drive.path()), expected);
}

// A relative link reads from its own directory. sub\deep\l.txt (-> ../a.txt) reads
// sub\a.txt; sub\deep\v.txt reads it too, by a way through the link deeplink that
// "../.." then "a.txt" written out as names alone would not take.
struct LinkTree : TempDir {
    LinkTree() {
        Write("a.txt", "in root\n");
        Write("sub/a.txt", "in sub\n");
        Mkdir("sub/deep/down");
        MakeSymlink("sub/deep/l.txt", "../a.txt");
        MakeSymlink("deeplink", "sub/deep");
        MakeSymlink("sub/deep/v.txt", "../../deeplink/../a.txt");
        Mkdir("side");
        MakeSymlink("side/hidden.txt", "nowhere");
        MakeSymlink("sidelink", "side");
        Write("full/l.txt", "taken\n");
    }
};

// One row: the move, the file then read by DOS path, the prints of both, and the link
// it leaves (host path from, to, and the text at `to`; none when the move is refused).
struct LinkMoveCase {
    std::string name;
    std::string line;
    std::string reads;
    Texts prints;
    std::string from, to, text;
};
TABLE_ROW_PRINTS(LinkMoveCase, row.name)

class MvLinkRows : public testing::TestWithParam<LinkMoveCase> {};

TEST_P(MvLinkRows, AMovedLinkStillReadsItsFile) {
    const LinkMoveCase& row = GetParam();
    LinkTree drive;
    FileTree expected = TreeOf(drive.path());
    if (!row.from.empty()) {
        expected.erase(row.from);
        expected[row.to] = "-> " + row.text;
    }
    EXPECT_EQ(e2e::OnDrive(drive, {row.line, "type " + row.reads}).Prints(), row.prints);
    EXPECT_EQ(TreeOf(drive.path()), expected);
}

const LinkMoveCase kLinkMoveCases[] = {
    {"UpOneDirectory",
     "mv sub\\deep\\l.txt sub",
     "sub\\l.txt",
     {"sub\\deep\\l.txt \t=> sub\\L.TXT\n", "in sub\n"},
     "sub/deep/l.txt",
     "sub/l.txt",
     "a.txt"},
    {"UpToTheRoot",
     "mv sub\\deep\\l.txt \\",
     "l.txt",
     {"sub\\deep\\l.txt \t=> \\L.TXT\n", "in sub\n"},
     "sub/deep/l.txt",
     "l.txt",
     "sub/a.txt"},
    {"DownWhereTheOldTextReachesNothing",
     "mv sub\\deep\\l.txt sub\\deep\\down",
     "sub\\deep\\down\\l.txt",
     {"sub\\deep\\l.txt \t=> sub\\deep\\down\\L.TXT\n", "in sub\n"},
     "sub/deep/l.txt",
     "sub/deep/down/l.txt",
     "../../a.txt"},
    {"Sideways",
     "mv sub\\deep\\l.txt side",
     "side\\l.txt",
     {"sub\\deep\\l.txt \t=> side\\L.TXT\n", "in sub\n"},
     "sub/deep/l.txt",
     "side/l.txt",
     "../sub/a.txt"},
    {"SidewaysUnderANewName",
     "mv sub\\deep\\l.txt side\\m.txt",
     "side\\m.txt",
     {"sub\\deep\\l.txt \t=> side\\m.txt\n", "in sub\n"},
     "sub/deep/l.txt",
     "side/m.txt",
     "../sub/a.txt"},
    {"IntoADirectoryReachedThroughALinkReadsFromWhereItLands",
     "mv sub\\deep\\l.txt sidelink",
     "side\\l.txt",
     {"sub\\deep\\l.txt \t=> sidelink\\L.TXT\n", "in sub\n"},
     "sub/deep/l.txt",
     "side/l.txt",
     "../sub/a.txt"},
    {"ATextThroughAnotherLinkGoesWhereTheLinkGoes",
     "mv sub\\deep\\v.txt side",
     "side\\v.txt",
     {"sub\\deep\\v.txt \t=> side\\V.TXT\n", "in sub\n"},
     "sub/deep/v.txt",
     "side/v.txt",
     "../sub/a.txt"},
    {"RenamedInItsDirectoryKeepsItsText",
     "mv sub\\deep\\l.txt sub\\deep\\m.txt",
     "sub\\deep\\m.txt",
     {"sub\\deep\\l.txt \t=> sub\\deep\\m.txt\n", "in sub\n"},
     "sub/deep/l.txt",
     "sub/deep/m.txt",
     "../a.txt"},
    {"OntoAnExistingFileIsRefused",
     "mv sub\\deep\\l.txt full",
     "sub\\deep\\l.txt",
     {"sub\\deep\\l.txt \t=> full\\L.TXT\n",
      "Couldn't move \"sub\\deep\\l.txt\" to \"full\\L.TXT\"\n", "in sub\n"},
     "",
     "",
     ""},
    {"OntoANameTheDriveDoesNotShowIsRefused",
     "mv sub\\deep\\l.txt side\\hidden.txt",
     "sub\\deep\\l.txt",
     {"sub\\deep\\l.txt \t=> side\\hidden.txt\n",
      "Couldn't move \"sub\\deep\\l.txt\" to \"side\\hidden.txt\"\n", "in sub\n"},
     "",
     "",
     ""},
    {"OntoItsOwnTargetIsRefused",
     "mv sub\\deep\\l.txt sub\\a.txt",
     "sub\\a.txt",
     {"sub\\deep\\l.txt \t=> sub\\a.txt\n",
      "Couldn't move \"sub\\deep\\l.txt\" to \"sub\\a.txt\"\n", "in sub\n"},
     "",
     "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, MvLinkRows, testing::ValuesIn(kLinkMoveCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
