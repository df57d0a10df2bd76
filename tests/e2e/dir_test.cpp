// dir end to end: the long form's lines, labels, drives and totals; the wide form's
// columns and order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>

#include "platform/dos/paths/drives.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"

namespace {

using e2e::OnDrive;
using e2e::PrintsOf;
using e2e::TempDir;
using Texts = std::vector<std::string>;

// Sets a file's modification time to this local time.
void SetLocalTime(const std::filesystem::path& file, int year, int month, int day, int hour,
                  int minute, int second) {
    std::tm local{};
    // struct tm counts years from 1900 and months from 0, so June 1999 is stored as year 99, month
    // 5.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative tm_isdst leaves it to mktime to find out whether summer time held on that date. A
    // fixed 0 would shift summer dates by an hour in zones that have it, and the listing would not
    // show the hour asked for.
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    // Sets access and modification time alike. A failed ASSERT in this helper returns only from
    // the helper; the calling test goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The value is stored as text without its terminating null. The file must already exist, and its
// file system must support user extended attributes.
void SetDosAttributes(const std::filesystem::path& file, const char* value) {
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0), 0);
}

void SetSize(const std::filesystem::path& file, off_t size) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data, so on file systems with sparse files even a
    // 5,000,000,000-byte file takes next to no disk space.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// "    Total space free for drive C is: <digits>, or <1 to 3 digits>% of disk\n"
bool IsFreeLine(const std::string& line) {
    const std::string head = "    Total space free for drive C is: ";
    if (line.rfind(head, 0) != 0) return false;
    size_t at = head.size();
    // Moves the shared position past a run of digits and accepts it when it holds 1 to `most` of
    // them. The whole run is consumed even when it is too long, so a fourth percent digit fails
    // the check instead of being left for the next comparison.
    auto digits = [&](size_t most) {
        const size_t start = at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        return at > start && at - start <= most;
    };
    // The order matters: digits() must move `at` to the end of the number before the separator is
    // compared there. Twenty digits are enough for the largest unsigned 64-bit number.
    if (!digits(20) || line.compare(at, 5, ", or ") != 0) return false;
    at += 5;
    // Comparing the entire rest of the line also rejects trailing text. The percentage is checked
    // for its digit count only, so 999 would pass.
    return digits(3) && line.substr(at) == "% of disk\n";
}

TEST(DirLong, AFileLineAndTheTotals) {
    TempDir drive;
    drive.Write("Readme.txt", "hello");
    // An even second is used because times are shown in two-second steps: 58 comes back unchanged,
    // where 59 would be listed as 58.
    SetLocalTime(drive / "Readme.txt", 1999, 6, 15, 13, 45, 58);
    const auto prints = PrintsOf(drive, "dir");
    ASSERT_EQ(prints.size(), 5u) << testing::PrintToString(prints);
    EXPECT_EQ(prints[0], " Volume on drive C is unlabled\n");
    EXPECT_EQ(prints[1], " Directory of *.*\n");
    // The name is lowered and padded to 16 characters, and the size is right-aligned in 8.
    EXPECT_EQ(prints[2], "readme.txt      \t       5\t06-15-99\t13:45:58\n");
    EXPECT_EQ(prints[3], "    Total space used for drive C is: 5\n");
    EXPECT_TRUE(IsFreeLine(prints[4])) << prints[4];
}

TEST(DirLong, DatesAndTimes) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::string date, time;
    };
    // The year is printed as years since 1900 and not cut to two digits, so 2000 gives 100 and
    // 2026 gives 126. Odd seconds round down: 3 becomes 02 and 59 becomes 58.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, "01-01-100", "00:00:00"},
        {1980, 1, 1, 9, 5, 3, "01-01-80", "09:05:02"},  // two-second steps
        {2026, 12, 22, 23, 59, 59, "12-22-126", "23:59:58"},
        {1970, 6, 1, 12, 0, 0, "01-01-80", "00:00:00"},  // before 1980: the first DOS date
    };
    TempDir drive;
    for (const auto& c : cases) {
        drive.Write("t.txt", "");
        SetLocalTime(drive / "t.txt", c.year, c.month, c.day, c.hour, c.minute, c.second);
        const auto prints = PrintsOf(drive, "dir t.txt");
        ASSERT_EQ(prints.size(), 5u);
        EXPECT_EQ(prints[2], "t.txt           \t       0\t" + c.date + "\t" + c.time + "\n")
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DirLong, DirectoriesUpperFilesLowerDotEntriesFirst) {
    TempDir drive;
    drive.Write("sub/File.Txt", "abc");
    drive.Mkdir("sub/Inner");
    const auto prints = PrintsOf(drive, "dir sub");
    // Eight messages: two headers, the two dot entries, the directory, the file and two totals.
    ASSERT_EQ(prints.size(), 8u) << testing::PrintToString(prints);
    EXPECT_EQ(prints[1], " Directory of sub\\*.*\n");
    // 23 characters cover the padded name, a tab, <DIR> and another tab. The date and time behind
    // them are left out because the test does not set them for directories.
    EXPECT_EQ(prints[2].substr(0, 23), ".               \t<DIR>\t");
    EXPECT_EQ(prints[3].substr(0, 23), "..              \t<DIR>\t");
    // The long form does not sort, so the two entries may come in either order. Only the dot
    // entries have fixed places.
    const Texts entries = {prints[4].substr(0, 17), prints[5].substr(0, 17)};
    const Texts a = {"INNER           \t", "file.txt        \t"};
    const Texts b = {"file.txt        \t", "INNER           \t"};
    EXPECT_TRUE(entries == a || entries == b) << testing::PrintToString(entries);
    // Only the three bytes of file.txt count; directories add nothing to the total.
    EXPECT_EQ(prints[6], "    Total space used for drive C is: 3\n");
}

TEST(DirLong, TheSpecificationIsCompletedForADirectory) {
    TempDir drive;
    drive.Mkdir("sub");
    struct Case {
        std::string argument, shown;
    };
    // A directory, with or without its trailing backslash, gets \*.* in the header, and a bare
    // drive gets its root. Letter case stays as typed, and a pattern such as *.txt is left alone.
    for (const Case& c :
         {Case{"sub", "sub\\*.*"}, Case{"sub\\", "sub\\*.*"}, Case{"c:\\sub", "c:\\sub\\*.*"},
          Case{"c:", "c:\\*.*"}, Case{"\\", "\\*.*"}, Case{"*.txt", "*.txt"}}) {
        const auto prints = PrintsOf(drive, "dir " + c.argument);
        // How many entries follow differs from case to case, so only the presence of both headers
        // is required.
        ASSERT_GE(prints.size(), 2u);
        EXPECT_EQ(prints[1], " Directory of " + c.shown + "\n") << c.argument;
    }
}

TEST(DirLong, AHeaderOfALongWordIsOneMessage) {
    TempDir drive;
    // The word has 144 characters and names no existing file. The header must still arrive whole
    // in a single message, not split or cut.
    const std::string word = std::string(140, 'w') + ".txt";
    const auto prints = PrintsOf(drive, "dir " + word);
    ASSERT_GE(prints.size(), 2u);
    EXPECT_EQ(prints[1], " Directory of " + word + "\n");
}

TEST(DirLong, HiddenAndSystemFilesAreNotListedNorCounted) {
    TempDir drive;
    drive.Write("shown.txt", "12");
    drive.Write("hidden.txt", "1234");
    drive.Write("system.txt", "123456");
    drive.Write(".dotfile", "12345678");
    // One file has the hidden bit alone; the other has the system bit (4) together with the
    // archive bit (0x20), so the attributes must be tested bit by bit. The dot file gets no
    // attribute and is left out because of its name.
    SetDosAttributes(drive / "hidden.txt", "0x2");
    SetDosAttributes(drive / "system.txt", "0x24");
    const auto prints = PrintsOf(drive, "dir");
    ASSERT_EQ(prints.size(), 5u) << testing::PrintToString(prints);
    EXPECT_EQ(prints[2].substr(0, 10), "shown.txt ");
    // The sizes are 2, 4, 6 and 8 bytes, so counting any file besides shown.txt would raise the
    // total above 2.
    EXPECT_EQ(prints[3], "    Total space used for drive C is: 2\n");
}

TEST(DirLong, LargeSizesAndTotalsPrintInFull) {
    TempDir drive;
    SetSize(drive / "nine.dat", 123456789);
    SetSize(drive / "huge.dat", 5'000'000'000);  // beyond 32 bits
    const auto prints = PrintsOf(drive, "dir");
    ASSERT_EQ(prints.size(), 6u) << testing::PrintToString(prints);
    // The size starts at column 17, after the 16-character name and a tab, and runs to the next
    // tab. Both sizes are wider than the usual 8 columns, so no leading spaces remain.
    Texts sizes = {prints[2].substr(17, prints[2].find('\t', 17) - 17),
                   prints[3].substr(17, prints[3].find('\t', 17) - 17)};
    // Host directory order is not fixed, so the sizes are sorted as text before they are compared.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (Texts{"123456789", "5000000000"}));
    EXPECT_EQ(prints[4], "    Total space used for drive C is: 5123456789\n");
}

TEST(DirLong, NothingMatchedStillSendsTheHeadersAndTotals) {
    TempDir drive;
    const auto prints = PrintsOf(drive, "dir nosuch.*");
    // Two headers and two totals, with no message in between to say that nothing was found.
    ASSERT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    EXPECT_EQ(prints[1], " Directory of nosuch.*\n");
    EXPECT_EQ(prints[2], "    Total space used for drive C is: 0\n");
}

TEST(DirLong, OptionsThenOneSpecificationFurtherWordsIgnored) {
    TempDir drive;
    drive.Write("a.txt", "1");
    drive.Write("b.txt", "22");
    const auto prints = PrintsOf(drive, "dir a.txt b.txt");
    ASSERT_EQ(prints.size(), 5u);
    EXPECT_EQ(prints[2].substr(0, 6), "a.txt ");
    // Five messages prove the long form: in the wide form this one file would give a single line.
    EXPECT_EQ(PrintsOf(drive, "dir a.txt -w").size(), 5u) << "a later -w is not an option";
}

TEST(DirLong, Labels) {
    TempDir drive;
    // Labels of more than eight characters must appear whole, with no dot between the eighth and
    // ninth as in a file name.
    for (const auto& [label, shown] : {std::pair<std::string, std::string>{"DOCS", "DOCS"},
                                       {"ABCDEFGHIJK", "ABCDEFGHIJK"},
                                       {"ABCDEFGHI", "ABCDEFGHI"}}) {
        const auto run = OnDrive(drive, {"dir"}, {"--label", "C=" + label});
        ASSERT_FALSE(run.Prints().empty());
        EXPECT_EQ(run.Prints()[0], " Volume on drive C is " + shown + "\n");
    }
}

TEST(DirDrives, AnotherDriveIsSelectedOnlyForItsLabel) {
    TempDir c, d;
    d.Write("on-d.txt", "x");
    for (const char* argument : {"d:", "D:", "d:*.*"}) {
        // Both commands run in one session, so the cd after dir reveals which drive is current
        // once dir has returned.
        const auto run =
            e2e::Ombrel({"--mount", "C=" + c.path().string(), "--mount", "D=" + d.path().string(),
                         "--label", "D=DATA", "-c", std::string("dir ") + argument, "-c", "cd"});
        const auto prints = run.Prints();
        // All five messages belong to dir. The answer of cd is looked for in the whole output
        // instead.
        ASSERT_EQ(prints.size(), 5u) << argument << ": " << testing::PrintToString(prints);
        EXPECT_EQ(prints[0], " Volume on drive D is DATA\n") << argument;
        EXPECT_EQ(prints[2].substr(0, 9), "on-d.txt ") << argument;
        EXPECT_EQ(prints[3], "    Total space used for drive D is: 1\n") << argument;
        EXPECT_EQ(prints[4].rfind("    Total space free for drive D is: ", 0), 0u)
            << argument << ": " << prints[4];
        EXPECT_NE(run.out.find("C:\\\n"), std::string::npos) << "the current drive is still C";
    }
}

TEST(DirDrives, ADriveThatDoesNotExist) {
    TempDir c;
    c.Write("on-c.txt", "x");
    // Drive C has a label and a file so that falling back to it would show. For a missing drive
    // the argument is not completed to \*.* and the free space line is left out.
    const auto prints = e2e::OnDrive(c, {"dir q:"}, {"--label", "C=CDRIVE"}).Prints();
    EXPECT_EQ(prints, (Texts{" Volume on drive Q is unlabled\n", " Directory of q:\n",
                             "    Total space used for drive Q is: 0\n"}));
}

// ---- Wide form.

std::string Padded(const std::string& name) {
    // Names may have at most 16 characters: the subtraction is unsigned and would wrap to a huge
    // count for a longer one.
    return name + std::string(16 - name.size(), ' ');
}

std::string Line(const Texts& names) {
    std::string line;
    // Tabs stand only between names, but the last name is padded too. Line({"a", "b"}) is a, 15
    // spaces, a tab, b, 15 spaces and a line feed.
    for (size_t i = 0; i < names.size(); ++i) line += (i ? "\t" : "") + Padded(names[i]);
    return line + "\n";
}

TEST(DirWide, SortedNamesInColumnsWithoutDotEntries) {
    TempDir drive;
    for (const char* file : {"b.txt", "a.txt", "1.txt", "_.txt", ".hidden"}) drive.Write(file, "");
    drive.Mkdir("sub/C");
    drive.Mkdir("sub/B");
    drive.Write("sub/a.txt", "");
    drive.Write("sub/_.txt", "");
    drive.Write("sub/1.txt", "");
    // The order is not that of the character codes: the underscore comes before digits, and digits
    // before letters. Case is ignored and directories are mixed in with files, so B follows a.txt
    // in the second listing.
    EXPECT_EQ(PrintsOf(drive, "dir -w"),
              (Texts{Line({"_.txt", "1.txt", "a.txt", "b.txt"}), Line({"SUB"})}));
    EXPECT_EQ(PrintsOf(drive, "dir -wide sub"),
              (Texts{Line({"_.txt", "1.txt", "a.txt", "B"}), Line({"C"})}));
}

TEST(DirWide, ColumnsAskedBeforeEveryName) {
    TempDir drive;
    for (const char* file : {"a", "b", "c", "d", "e"}) drive.Write(file, "");
    const auto run = OnDrive(drive, {"dir -w"}, {"--columns", "2"});
    EXPECT_EQ(run.Prints(), (Texts{Line({"a", "b"}), Line({"c", "d"}), Line({"e"})}));
    // The width is asked for once per name, not once per line: five names, five questions.
    EXPECT_EQ(run.Count("getcolumns"), 5u);
    EXPECT_EQ(PrintsOf(drive, "dir -w"), (Texts{Line({"a", "b", "c", "d"}), Line({"e"})}));
}

TEST(DirWide, NothingIsSentForAnEmptyListing) {
    TempDir drive;
    drive.Mkdir("empty");
    // Unlike the long form, the wide form has no headers or totals that would be sent without
    // entries.
    EXPECT_EQ(PrintsOf(drive, "dir -w nosuch.*"), Texts{});
    EXPECT_EQ(PrintsOf(drive, "dir -w empty"), Texts{}) << "only . and ..";
}

TEST(DirWide, ManyNamesListCompletelyInOrder) {
    TempDir drive;
    constexpr int kNames = 40000;  // beyond 16-bit counts and the 14024-byte heap
    for (int i = 0; i < kNames; ++i) {
        char name[16];
        // Files are created in descending order, from f39999 to f00000, so a listing in creation
        // order would fail.
        std::snprintf(name, sizeof name, "f%05d", kNames - 1 - i);
        close(open((drive / name).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    const auto run = OnDrive(drive, {"dir -w"}, {"--columns", "7"});
    const auto prints = run.Prints();
    // Division rounded up: 40006 / 7 gives 5715 lines. The first 5714 hold 39998 names, which
    // leaves two for the last.
    ASSERT_EQ(prints.size(), static_cast<size_t>((kNames + 6) / 7));
    EXPECT_EQ(prints.front(),
              Line({"f00000", "f00001", "f00002", "f00003", "f00004", "f00005", "f00006"}));
    EXPECT_EQ(prints.back(), Line({"f39998", "f39999"}));
    // This is a lower bound, not an exact count: at least 40015 yields.
    EXPECT_GE(run.Count("yield"), static_cast<size_t>(kNames) + 15) << "a yield per sort pass";
}

TEST(DirWideInProcess, ColumnAnswersOutsideOneToSevenAreHeldToIt) {
    TempDir drive;
    for (const char* file : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) drive.Write(file, "");
    ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
    e2e::LoadedCommand dir("dir");
    ASSERT_TRUE(dir.loaded());
    struct Case {
        int16_t answer;
        Texts lines;
    };
    const Case cases[] = {
        {9, {Line({"a", "b", "c", "d", "e", "f", "g"}), Line({"h", "i"})}},
        {0,
         {Line({"a"}), Line({"b"}), Line({"c"}), Line({"d"}), Line({"e"}), Line({"f"}), Line({"g"}),
          Line({"h"}), Line({"i"})}},
        {-3,
         {Line({"a"}), Line({"b"}), Line({"c"}), Line({"d"}), Line({"e"}), Line({"f"}), Line({"g"}),
          Line({"h"}), Line({"i"})}},
    };
    for (const auto& c : cases) {
        // An answer of 9 is held to 7, giving lines of seven and two names; 0 and -3 are held to
        // 1, giving nine lines.
        e2e::LoadedCommand::columns = c.answer;
        EXPECT_EQ(dir.Run({"dir", "-w"}), 1);
        EXPECT_EQ(dir.TakePrints(), c.lines) << "columns answered " << c.answer;
    }
    // The answer is a static member and the mount outlives the command object, so both are put
    // back for later tests in the same process.
    e2e::LoadedCommand::columns = 4;
    ombrel::dos::UnmountAll();
}

}  // namespace
