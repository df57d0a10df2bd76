// grep end to end: the name prefix rule, lowering, pieces, failures and yields.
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

// Files a.txt and b.txt, in host directory order, and sub\a.txt.
class GrepDrive : public testing::Test {
protected:
    void SetUp() override {
        drive.Write("a.txt", "Foo bar\nnothing\n");
        drive.Write("b.txt", "FOO\n");
        drive.Write("sub/a.txt", "foo in sub\n");
        // grep's wildcard output follows directory order, which differs between hosts, so the
        // expected order is read from the same directory. The check for regular files keeps sub
        // out of the list.
        for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
            if (entry.is_regular_file()) order.push_back(entry.path().filename().string());
    }
    // The prefixed lines of a.txt and b.txt, in directory order.
    Texts BothPrefixed(const std::string& prefix) const {
        Texts lines;
        // Every name other than a.txt is taken to be b.txt, so a third file in the root of the
        // fixture needs its own branch here.
        for (const auto& name : order)
            lines.push_back(name == "a.txt" ? prefix + "A.TXT - foo bar\n"
                                            : prefix + "B.TXT - foo\n");
        return lines;
    }
    TempDir drive;
    Texts order;
};

// A single name without wildcards prints bare lines. A wildcard or a second name puts a prefix
// before each line: the path part as it was typed, then the file name in upper case. The wildcard
// itself decides, not the number of matches: a?.txt matches only a.txt and still gets "A.TXT - ".
TEST_F(GrepDrive, PrefixRule) {
    struct Case {
        std::string line;
        Texts prints;
    };
    const Case cases[] = {
        {"grep Foo a.txt", {"foo bar\n"}},
        {"grep Foo sub\\a.txt", {"foo in sub\n"}},
        {"grep Foo a?.txt", {"A.TXT - foo bar\n"}},
        {"grep Foo a.txt b.txt", {"A.TXT - foo bar\n", "B.TXT - foo\n"}},
        {"grep Foo *.txt", BothPrefixed("")},
        {"grep Foo c:*.txt", BothPrefixed("c:")},
        {"grep foo sub\\*.txt", {"sub\\A.TXT - foo in sub\n"}},
        {"grep foo c:\\sub\\a*", {"File not found\n"}},  // "a*": names without extension
        {"grep foo c:\\sub\\a*.*", {"c:\\sub\\A.TXT - foo in sub\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintsOf(drive, c.line), c.prints) << c.line;
}

// Naming a directory gives no output at all, not even "File not found". A pattern without matches
// is reported in its place among the results and does not stop the search of the names after it.
TEST_F(GrepDrive, FailuresAndDirectories) {
    EXPECT_EQ(PrintsOf(drive, "grep x sub"), Texts{});
    EXPECT_EQ(PrintsOf(drive, "grep x nosuch.*"), Texts{"File not found\n"});
    EXPECT_EQ(PrintsOf(drive, "grep foo a.txt nosuch.* b.txt"),
              (Texts{"A.TXT - foo bar\n", "File not found\n", "B.TXT - foo\n"}));
}

TEST_F(GrepDrive, RootPrefixReadsTheRootWhateverTheCurrentDirectory) {
    // All three lines run in one process, so the cd still holds for both searches. The two a.txt
    // files differ in content, which shows which one was read.
    const auto run = OnDrive(drive, {"cd sub", "grep foo \\a.txt", "grep foo a.txt"});
    EXPECT_EQ(run.Prints(), (Texts{"foo bar\n", "foo in sub\n"}));
}

TEST_F(GrepDrive, YieldsOnceBeforeEachFileAndNowhereElse) {
    // Both lines of a.txt contain an "o" and b.txt has one such line, so the files give two prints
    // and one. Either file may come first in the directory, hence the two accepted sequences.
    const auto run = OnDrive(drive, {"grep o *.txt"});
    Texts events;
    for (const auto& name : run.Events())
        if (name == "yield" || name == "print") events.push_back(name);
    const Texts a_first = {"yield", "print", "print", "yield", "print"};
    const Texts b_first = {"yield", "print", "yield", "print", "print"};
    EXPECT_TRUE(events == a_first || events == b_first) << testing::PrintToString(events);
}

// Behind a prefix of 120 characters, A.TXT fits the path buffer (125 characters) and is
// searched; LONGNAME.TXT does not (132) and is reported with its whole path. A
// specification of 131 characters naming a.txt does not fit at all.
TEST(GrepLengths, RefusesOnlyWhatDoesNotFitThePathBuffer) {
    TempDir drive;
    drive.Write("a.txt", "foo here\n");
    drive.Write("longname.txt", "foo there\n");
    // Steps of ".\" lengthen the path without leaving the directory. The specification with *.txt
    // is itself 120 + 5 = 125 characters, so it still fits.
    const std::string prefix = e2e::DotSteps(60);
    const Texts prints = PrintsOf(drive, "grep foo " + prefix + "*.txt");
    const std::string found = prefix + "A.TXT - foo here\n";
    const std::string too_long = "Can't open file " + prefix + "LONGNAME.TXT\n";
    EXPECT_TRUE(prints == (Texts{found, too_long}) || prints == (Texts{too_long, found}))
        << testing::PrintToString(prints);
    // Three more steps and the name make 120 + 6 + 5 = 131 characters. The file exists, so the
    // message comes from the length and not from a missing name.
    EXPECT_EQ(PrintsOf(drive, "grep foo " + prefix + ".\\.\\.\\a.txt"),
              (Texts{"File not found\n"}));
}

struct ContentCase {
    std::string name;
    std::string bytes;
    std::string word;
    Texts prints;
};
TABLE_ROW_PRINTS(ContentCase, row.name)

class GrepContent : public testing::TestWithParam<ContentCase> {};

// The quotes let an empty word reach grep as an argument of its own. One plain file name means no
// prefix, so each expected print is exactly one piece.
TEST_P(GrepContent, SendsTheseLoweredPieces) {
    TempDir drive;
    drive.Write("t.txt", GetParam().bytes);
    EXPECT_EQ(PrintsOf(drive, "grep \"" + GetParam().word + "\" t.txt"), GetParam().prints);
}

const std::string kA129(129, 'a');

// A piece ends at a line feed or after 129 characters. In the second case 10 + 3 + 116 fill the
// first piece, the 129 b's form a second that does not match, and "key" opens the third. In the
// third case 127 a's leave room for "KE" only, so "Y" falls into the next piece. The explicit
// length 8 keeps the NUL and what follows it in the string. In the last case the file holds a
// Windows-1252 byte, while the word and the expected print are UTF-8.
const ContentCase kContentCases[] = {
    {"MatchIgnoresCaseAndOutputIsLowered", "Hello World\nother\n", "WORLD", {"hello world\n"}},
    {"PiecesAreSearchedOneByOne",
     std::string(10, 'a') + "KEY" + std::string(116, 'a') + std::string(129, 'b') + "key" +
         std::string(39, 'c') + "\n",
     "key",
     {std::string(10, 'a') + "key" + std::string(116, 'a'), "key" + std::string(39, 'c') + "\n"}},
    {"MatchAcrossTwoPiecesIsNotFound", std::string(127, 'a') + "KEY\n", "key", {}},
    {"LastLineWithoutLineFeed", "first\nlast key", "KEY", {"last key"}},
    {"TextAfterEndOfFileByteIsNeverSearched", "one\n\x1akey\n", "key", {}},
    {"NulEndsThePiece", std::string("abc\0key\n", 8), "key", {}},
    {"CrLfLines", "a key\r\nno\r\n", "key", {"a key\n"}},
    {"EmptyWordMatchesEveryPiece", "one\ntwo", "", {"one\n", "two"}},
    {"Windows1252LettersLowered", "CAF\xc9\n", "\xc3\xa9", {"caf\xc3\xa9\n"}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, GrepContent, testing::ValuesIn(kContentCases),
                         [](const auto& info) { return info.param.name; });

TEST(GrepPieces, EachMatchingPieceCarriesItsOwnPrefix) {
    TempDir drive;
    // The line of 260 k's splits into 129 + 129 + 2. Only the last piece carries the line feed, so
    // the first two prints end without one.
    drive.Write("p.txt", std::string(129, 'k') + std::string(129, 'k') + "kk\n");
    EXPECT_EQ(PrintsOf(drive, "grep k p*.txt"),
              (Texts{"P.TXT - " + std::string(129, 'k'), "P.TXT - " + std::string(129, 'k'),
                     "P.TXT - kk\n"}));
}

TEST(GrepInProcess, SearchWordIsLoweredInTheCallersArgument) {
    TempDir drive;
    drive.Write("a.txt", "MiXeD\n");
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    e2e::LoadedCommand grep("grep");
    ASSERT_TRUE(grep.loaded());
    // The words stay in a named vector because the test reads them again after the run, to see
    // that grep lowered the word in place.
    std::vector<std::string> words = {"grep", "MIXED", "a.txt"};
    EXPECT_EQ(grep.Run(words), 1);
    EXPECT_EQ(words[1], "mixed") << "argument 1 after the command";
    EXPECT_EQ(grep.TakePrints(), Texts{"mixed\n"});
    ombrel::dos::UnmountAll();
}

TEST(GrepInProcess, CantOpenAFileHeldWithReadingDenied) {
    TempDir drive;
    drive.Write("held.txt", "key\n");
    drive.Write("free.txt", "key\n");
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    e2e::LoadedCommand grep("grep");
    // The handle stays open during the whole run, so grep meets the sharing conflict when it opens
    // the file. held.txt comes first among the words to show that the search goes on to free.txt
    // and that the result is still 1.
    const HFILE held = _lopen("C:\\HELD.TXT", OF_READ | OF_SHARE_DENY_READ);
    ASSERT_NE(held, HFILE_ERROR);
    EXPECT_EQ(grep.Run({"grep", "key", "held.txt", "free.txt"}), 1);
    EXPECT_EQ(grep.TakePrints(), (Texts{"Can't open file HELD.TXT\n", "FREE.TXT - key\n"}));
    _lclose(held);
    ombrel::dos::UnmountAll();
}

}  // namespace
