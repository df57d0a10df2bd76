// lc end to end: counts and pages, totals, bare names in the current directory.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

using e2e::OnDrive;
using e2e::PrintsOf;
using e2e::TempDir;
using Texts = std::vector<std::string>;

// Every line written ends in a newline, so `Lines(n)` holds n complete lines and `Lines(0)` is an
// empty file.
std::string Lines(int count, const std::string& line = "x") {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\n";
    return text;
}

// Nothing is computed here: the caller supplies the page counts, and the name in the upper case lc
// prints.
std::string Report(const std::string& name, long lines, long at60, long at80) {
    return name + " has " + std::to_string(lines) + " lines, for " + std::to_string(at60) +
           " pages at 60 lpp, or " + std::to_string(at80) + " at 80 lpp\n";
}

TEST(Lc, CountsAndPages) {
    struct Case {
        int reads;
        long shown, at60, at80;
    };
    // The shown count is one more than the lines read, and pages round up from the shown count. 59
    // lines show as 60 and fill one page at 60 lpp; 60 show as 61 and need two.
    const Case cases[] = {{0, 1, 1, 1},   {10, 11, 1, 1}, {59, 60, 1, 1},  {60, 61, 2, 1},
                          {79, 80, 2, 1}, {80, 81, 2, 2}, {120, 121, 3, 2}};
    TempDir drive;
    for (const auto& c : cases) {
        drive.Write("f.txt", Lines(c.reads));
        EXPECT_EQ(PrintsOf(drive, "lc f.txt"), (Texts{Report("F.TXT", c.shown, c.at60, c.at80)}))
            << c.reads << " lines in the file";
    }
}

TEST(Lc, ALongLineIsOneLineAndTextModeRulesApply) {
    TempDir drive;
    // Three lines are read, the last without a newline, so 4 is shown; neither 300 nor 1000
    // characters split a line.
    drive.Write("long.txt", std::string(300, 'z') + "\n" + std::string(1000, 'y') + "\nlast");
    // The \x1a ends the text after "c", so three lines are read and d, e and f are not counted.
    // The literal is split because "\x1ad" would be read as one hex escape.
    drive.Write("crlf.txt",
                "a\r\nb\r\nc\x1a"
                "d\ne\nf\n");
    EXPECT_EQ(PrintsOf(drive, "lc long.txt"), (Texts{Report("LONG.TXT", 4, 1, 1)}));
    EXPECT_EQ(PrintsOf(drive, "lc crlf.txt"), (Texts{Report("CRLF.TXT", 4, 1, 1)}));
}

TEST(Lc, CountsBeyondSixteenBits) {
    TempDir drive;
    drive.Write("big.txt", Lines(100000));
    drive.Write("half.txt", Lines(20000));
    EXPECT_EQ(PrintsOf(drive, "lc big.txt"), (Texts{Report("BIG.TXT", 100001, 1667, 1251)}));
    // Naming a file twice counts it twice: 20001 + 20001 = 40002, which is above the signed 16-bit
    // limit of 32767.
    const auto prints = PrintsOf(drive, "lc half.txt half.txt");
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[2], "\nTotal lines is: 40002\n");
}

TEST(Lc, TotalOnlyWhenMoreThanOneFileWasFound) {
    TempDir drive;
    drive.Write("a.txt", Lines(2));
    drive.Write("b.dat", Lines(4));
    EXPECT_EQ(PrintsOf(drive, "lc a.txt"), (Texts{Report("A.TXT", 3, 1, 1)}));
    EXPECT_EQ(PrintsOf(drive, "lc *.txt"), (Texts{Report("A.TXT", 3, 1, 1)}));
    EXPECT_EQ(PrintsOf(drive, "lc a.txt nosuch.txt"), (Texts{Report("A.TXT", 3, 1, 1)}));
    // The total adds the shown counts, 3 + 5 = 8, so each file's extra line is in it.
    EXPECT_EQ(PrintsOf(drive, "lc a.txt b.dat"),
              (Texts{Report("A.TXT", 3, 1, 1), Report("B.DAT", 5, 1, 1), "\nTotal lines is: 8\n"}));
    EXPECT_EQ(PrintsOf(drive, "lc nosuch.txt"), Texts{});
}

TEST(Lc, BareNameIsOpenedInTheCurrentDirectory) {
    TempDir drive;
    drive.Write("sub/x.txt", Lines(5));
    drive.Write("sub/y.txt", Lines(5));
    drive.Write("y.txt", Lines(9));
    const auto prints = PrintsOf(drive, "lc sub\\*.txt");
    ASSERT_EQ(prints.size(), 3u) << testing::PrintToString(prints);
    // The total is last and is left out of the sort; the reports are sorted because the order in
    // which the search finds files is not fixed.
    Texts reports(prints.begin(), prints.end() - 1);
    std::sort(reports.begin(), reports.end());
    // The search matches both names in sub, but Y.TXT is the nine-line file in the current
    // directory, hence 10 and not 6.
    EXPECT_EQ(reports, (Texts{Report("Y.TXT", 10, 1, 1), "couldn't open X.TXT\n"}));
    EXPECT_EQ(prints.back(), "\nTotal lines is: 10\n") << "a failed open adds nothing";
}

TEST(Lc, YieldsOncePerEntryFoundAndNotForHiddenFiles) {
    TempDir drive;
    drive.Write("a.txt", Lines(1));
    drive.Write("b.txt", Lines(1));
    drive.Write(".c.txt", Lines(1));
    const auto run = OnDrive(drive, {"lc *.txt"});
    EXPECT_EQ(run.Count("yield"), 2u);
    EXPECT_EQ(run.Prints().size(), 3u);
}

}  // namespace
