// type end to end: pieces, text mode, yields, directories and failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::PrintsOf;
using e2e::TempDir;
using Texts = std::vector<std::string>;

// One file's content and the prints expected from it. The list is compared element by element, so
// where the text is cut counts as much as the text itself.
struct TextCase {
    std::string name;
    std::string bytes;
    Texts prints;
};
TABLE_ROW_PRINTS(TextCase, row.name)

class TypeText : public testing::TestWithParam<TextCase> {};

TEST_P(TypeText, SendsThesePieces) {
    TempDir drive;
    drive.Write("a.txt", GetParam().bytes);
    EXPECT_EQ(PrintsOf(drive, "type a.txt"), GetParam().prints);
}

// Stays above the table: within one source file such objects are initialized in order, and the
// table's first row reads this one.
const std::string k300(300, 'x');

// A piece holds at most 129 characters: 300 and a line feed come as 129, 129 and 42 plus the line
// feed, while a line of exactly 129 leaves its line feed for a second piece. The literal with \x1a
// is split because the "af" of "after" would be read as more hex digits. The row with a NUL gives
// its length, 11, or the string would end at "ab".
const TextCase kTextCases[] = {
    {"LongLineInThreePieces",
     k300 + "\n",
     {std::string(129, 'x'), std::string(129, 'x'), std::string(42, 'x') + "\n"}},
    {"LineOf129AndItsLineFeed", std::string(129, 'y') + "\n", {std::string(129, 'y'), "\n"}},
    {"LastLineWithoutLineFeed", "one\ntwo", {"one\n", "two"}},
    {"EmptyFileSendsNothing", "", {}},
    {"EndOfFileByteFirstSendsNothing",
     "\x1a"
     "after\n",
     {}},
    {"EndOfFileByteEndsTheText", "one\ntw\x1ao\nthree\n", {"one\n", "tw"}},
    {"CrLfArrivesAsLineFeed", "one\r\ntwo\r\n", {"one\n", "two\n"}},
    {"LoneCrIsPassedOn", "a\rb\n", {"a\rb\n"}},
    {"CrBeforeEndOfFile", "a\r", {"a\r"}},
    {"NulEndsWhatTheShellSees", std::string("ab\0cd\nnext\n", 11), {"ab", "next\n"}},
    {"Windows1252BytesAreKept", "caf\xe9\n", {"caf\xc3\xa9\n"}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, TypeText, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return info.param.name; });

TEST(Type, ADirectoryIsSkippedWithoutAWord) {
    TempDir drive;
    drive.Write("docs/a.txt", "text\n");
    // An empty list also rules out "File not found": the directory counts as found, yet neither a
    // message nor the file inside it is printed.
    EXPECT_EQ(PrintsOf(drive, "type docs"), Texts{});
    EXPECT_EQ(PrintsOf(drive, "type docs\\"), Texts{});
}

TEST(Type, NotFoundOncePerSpecificationThenTheOthersInDirectoryOrder) {
    TempDir drive;
    drive.Write("a1.txt", "first\n");
    drive.Write("a2.txt", "second\n");
    // The host lists a directory in no fixed order, so the expected order is read from the same
    // directory instead of being assumed.
    Texts in_directory_order;
    for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
        in_directory_order.push_back(entry.path().filename() == "a1.txt" ? "first\n" : "second\n");
    Texts expected = {"File not found\n"};
    expected.insert(expected.end(), in_directory_order.begin(), in_directory_order.end());
    EXPECT_EQ(PrintsOf(drive, "type nosuch.txt a?.txt"), expected);
}

TEST(Type, NothingFoundCases) {
    TempDir drive;
    // The leading dot hides this file, which is why "type *.txt" below finds nothing although the
    // name fits.
    drive.Write(".hidden.txt", "secret\n");
    drive.Mkdir("sub");
    for (const char* line : {"type nosuch.txt", "type nodir\\*.txt", "type q:*.txt", "type *.txt",
                             "type sub\\*.*", "type *\\a.txt"})
        EXPECT_EQ(PrintsOf(drive, line), Texts{"File not found\n"}) << line;
}

TEST(Type, YieldsOncePerFileBeforeItIsPrinted) {
    TempDir drive;
    drive.Write("a.txt", "1\n2\n");
    drive.Write("b.txt", "3\n");
    const auto run = OnDrive(drive, {"type *.txt"});
    Texts events;
    for (const auto& name : run.Events())
        if (name == "yield" || name == "print") events.push_back(name);
    // a.txt has two lines and b.txt one, so a yield per line would show up as a third yield.
    // Either file may come first.
    const Texts a_first = {"yield", "print", "print", "yield", "print"};
    const Texts b_first = {"yield", "print", "yield", "print", "print"};
    EXPECT_TRUE(events == a_first || events == b_first) << testing::PrintToString(events);
}

TEST(Type, DirectoryAndWildcardOpenUnderThatDirectoryWhateverTheCurrentOne) {
    TempDir drive;
    drive.Write("sub/x.txt", "in sub\n");
    drive.Write("other/x.txt", "in other\n");
    // Both directories hold an x.txt, so a match opened by its bare name would print "in other"
    // from the current directory.
    const auto run = OnDrive(drive, {"cd other", "type \\sub\\*.txt", "type c:\\sub\\x.txt"});
    EXPECT_EQ(run.Prints(), (Texts{"in sub\n", "in sub\n"}));
}

TEST(Type, DriveRelativeSpecificationUsesThatDrivesCurrentDirectory) {
    TempDir c, d;
    d.Write("deep/n.txt", "on d\n");
    // The cd sets the current directory of D while C stays the current drive. n.txt lies in \deep,
    // so d:*.txt finds it only if D's own directory is used.
    const auto run =
        e2e::Ombrel({"--mount", "C=" + c.path().string(), "--mount", "D=" + d.path().string(), "-c",
                     "cd d:\\deep", "-c", "type d:*.txt"});
    EXPECT_EQ(run.Prints(), (Texts{"on d\n"}));
}

TEST(Type, LongNamesAreSeenUnderTheirShortNames) {
    TempDir drive;
    drive.Write("A long file name.text", "long\n");
    // The short name's extension is cut to three characters, .TEX, and that is what the pattern
    // meets.
    EXPECT_EQ(PrintsOf(drive, "type *.tex"), (Texts{"long\n"}));
    EXPECT_EQ(PrintsOf(drive, "type \"A long file name.text\""), (Texts{"long\n"}));
}

TEST(Type, SpecificationTooLongForThePathBufferIsRefused) {
    TempDir drive;
    drive.Write("a.txt", "text\n");
    // Each step adds two characters: 63 steps and the five of a.txt make 131.
    const auto repeat = e2e::DotSteps;
    // 131 characters do not fit the 130-byte buffer; 129 do.
    EXPECT_EQ(PrintsOf(drive, "type " + repeat(63) + "a.txt"), (Texts{"File not found\n"}));
    // 124 and 5 make 129, which with the terminating zero fill the buffer exactly.
    EXPECT_EQ(PrintsOf(drive, "type " + repeat(62) + "a.txt"), (Texts{"text\n"}));
    // A prefix of 118 leaves room for A.TXT: the rebuilt path has 123 characters.
    EXPECT_EQ(PrintsOf(drive, "type " + repeat(59) + "*.txt"), (Texts{"text\n"}));
    EXPECT_EQ(PrintsOf(drive, "type " + repeat(58) + "*.txt"), (Texts{"text\n"}));
}

// Behind a prefix of 120 characters, A.TXT fits (125 characters) and LONGNAME.TXT does
// not (132): that match is reported with its whole path and the search goes on.
TEST(Type, AMatchWhosePathDoesNotFitIsReportedWholeAndTheOthersArePrinted) {
    TempDir drive;
    drive.Write("a.txt", "short\n");
    drive.Write("longname.txt", "long\n");
    const std::string prefix = e2e::DotSteps(60);
    // The pattern as typed has 125 characters and fits, so the failure can only come from the path
    // rebuilt for the longer match.
    const Texts prints = PrintsOf(drive, "type " + prefix + "*.txt");
    const std::string too_long = "Can't open file " + prefix + "LONGNAME.TXT\n";
    const Texts a_first = {"short\n", too_long};
    const Texts long_first = {too_long, "short\n"};
    EXPECT_TRUE(prints == a_first || prints == long_first) << testing::PrintToString(prints);
}

// A file another open holds with a share mode that denies reading.
TEST(TypeInProcess, CantOpenAFileHeldWithReadingDenied) {
    TempDir drive;
    drive.Write("held.txt", "locked\n");
    drive.Write("free.txt", "free\n");
    // Mounts belong to the whole process, so the test ends by removing its own.
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    e2e::LoadedCommand type("type");
    ASSERT_TRUE(type.loaded());
    const HFILE held = _lopen("C:\\HELD.TXT", OF_READ | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(held, HFILE_ERROR);
    // The result is 1 even though one of the files could not be opened; the failure shows only in
    // the prints.
    EXPECT_EQ(type.Run({"type", "held.txt", "free.txt"}), 1);
    EXPECT_EQ(type.TakePrints(), (Texts{"Can't open file HELD.TXT\n", "free\n"}));
    // The handle must be closed before the second run, which shows that the refusal came from the
    // share mode and not from the file.
    _lclose(held);
    EXPECT_EQ(type.Run({"type", "held.txt"}), 1);
    // Only the second run's text is expected here: the earlier TakePrints has already removed the
    // first run's.
    EXPECT_EQ(type.TakePrints(), (Texts{"locked\n"}));
    ombrel::dos::UnmountAll();
}

}  // namespace
