// The word rules of all nine commands: usage texts, unknown options, and a result of 1
// on every path, through the real host.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;
using Texts = std::vector<std::string>;

// These texts are compared for exact equality, so each blank and newline counts. The usages of
// dir, whereis and del span two lines but arrive as one message, so each is one string and one
// entry in a row's prints.
const std::string kTypeUsage = "usage: type file(s)\n";
const std::string kGrepUsage = "usage: grep spec file(s)\n";
const std::string kLcUsage = "usage: lc filename(s)\n";
const std::string kDirUsage = "usage: dir [-w] [filespec]\n   -w : wide format (like UNIX)\n";
const std::string kWhereisUsage =
    "usage: whereis [-s] file(s)\n   -s : search in subdirectories only\n";
const std::string kCopyUsage = "usage: copy <sourcefile> <destfile>\n";
const std::string kMvUsage = "usage: mv <sourcefile> <destfile>\n";
const std::string kCompUsage = "usage: comp <file1> <file2>\n";
const std::string kDelUsage =
    "usage: del [-r] file(s)\n   -r : recursively delete subdirectories\n";

// One command line and the full list of messages it must print, in order. An empty list is a real
// expectation: the command prints nothing and still returns 1.
struct WordCase {
    std::string line;
    Texts prints;
};
TABLE_ROW_PRINTS(WordCase, row.line)

class WordRules : public testing::TestWithParam<WordCase> {};

TEST_P(WordRules, SendsExactlyTheseMessagesAndReturnsOne) {
    TempDir drive;
    // The drive starts empty, so a name such as nosuch.txt is certain to be missing, and rows
    // cannot affect one another through files.
    const auto run = OnDrive(drive, {GetParam().line});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Prints(), GetParam().prints) << "for: " << GetParam().line;
    // The count comes before the loop because the loop alone would pass on a trace without a
    // return event.
    ASSERT_EQ(run.Count("return"), 1u) << "for: " << GetParam().line;
    for (const auto& event : run.trace) {
        if (event["event"] == "return") {
            EXPECT_EQ(event["result"], 1) << "MODULEPROC result for: " << GetParam().line;
        }
    }
}

// Near pairs mark the limits. "grep word" lacks a file and gets the usage, while an added pair of
// quotes counts as an empty file name and gets "File not found". The command word ignores case
// (TYPE), the options do not (-W, -S and -R are unknown). "del -r" without a file prints the
// usage, "whereis -s" prints nothing. The array copies the usage strings, so it has to stay below
// them: globals in one source file are initialised in order.
const WordCase kWordCases[] = {
    {"type", {kTypeUsage}},
    {"TYPE", {kTypeUsage}},
    {"grep", {kGrepUsage}},
    {"grep word", {kGrepUsage}},
    {"grep word nosuch.txt", {"File not found\n"}},
    {"grep word \"\"", {"File not found\n"}},
    {"type \"\"", {"File not found\n"}},
    {"lc", {kLcUsage}},
    {"lc -x", {}},
    {"lc nosuch.txt", {}},
    {"dir -x", {"dir: Unknown option\n", kDirUsage}},
    {"dir -W", {"dir: Unknown option\n", kDirUsage}},
    {"dir -", {"dir: Unknown option\n", kDirUsage}},
    {"dir -w -x", {"dir: Unknown option\n", kDirUsage}},
    {"whereis", {kWhereisUsage}},
    {"whereis -s", {}},
    {"whereis -x foo", {"whereis: Unknown option\n", kWhereisUsage}},
    {"whereis -s -q foo", {"whereis: Unknown option\n", kWhereisUsage}},
    {"whereis -S foo", {"whereis: Unknown option\n", kWhereisUsage}},
    {"copy", {kCopyUsage}},
    {"mv", {kMvUsage}},
    {"comp", {kCompUsage}},
    {"comp a", {kCompUsage}},
    {"comp a b c", {kCompUsage}},
    {"del", {kDelUsage}},
    {"del -r", {kDelUsage}},
    {"del -rf", {kDelUsage}},
    {"del -x file", {"del: Unknown option\n", kDelUsage}},
    {"del -R file", {"del: Unknown option\n", kDelUsage}},
};

INSTANTIATE_TEST_SUITE_P(AllNine, WordRules, testing::ValuesIn(kWordCases));

// The word count reaches a module in 16 bits: a line it cannot hold is refused whole.
TEST(Modules, ALineOfMoreWordsThanACountCanHoldIsRefused) {
    TempDir drive;
    std::string longest = "lc", too_long = "lc";
    // The loop adds 32766 words to "lc", which makes 32767, the largest signed 16-bit number; the
    // next line makes it 32768, one too many.
    for (int i = 1; i < 32767; ++i) longest += " x";
    too_long = longest + " x";
    const auto run =
        e2e::Ombrel({"--mount", "C=" + drive.path().string()}, longest + "\n" + too_long + "\n");
    EXPECT_EQ(run.Count("call"), 1u) << "the line of 32767 words runs, the next does not";
    EXPECT_NE(run.err.find("more words than a command can take"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1) << "a line refused";
}

TEST(Modules, EachLoadsOnFirstUseOnceAndUnloadsAtExit) {
    TempDir drive;
    // "type" is used twice so that a second load of it would show up in the list of loads.
    const auto run = OnDrive(drive, {"type", "type", "lc"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> loads, unloads;
    for (const auto& event : run.trace) {
        if (event["event"] == "load") {
            loads.push_back(event["module"]);
            EXPECT_EQ(event["result"], 1) << "LIBMAIN of " << event["module"];
        }
        if (event["event"] == "unload") {
            unloads.push_back(event["module"]);
            EXPECT_NE(event["result"], 0) << "WEP of " << event["module"];
        }
    }
    EXPECT_EQ(loads, (Texts{"TYPE", "LC"}));
    // Loads are compared in order of first use; unloads are sorted first, so their order is left
    // open.
    std::sort(unloads.begin(), unloads.end());
    EXPECT_EQ(unloads, (Texts{"LC", "TYPE"}));
    EXPECT_EQ(run.Events().back(), "unload");
}

TEST(Modules, CallCarriesEveryWordWithTheCommandWord) {
    TempDir drive;
    const auto run = OnDrive(drive, {"type \"a b.txt\" c.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& event : run.trace) {
        if (event["event"] == "call") {
            EXPECT_EQ(event["module"], "TYPE");
            // The quotes are gone, the blank inside them is kept, and the command word comes
            // first, as in a C program's argv.
            EXPECT_EQ(event["argv"], nlohmann::json::array({"type", "a b.txt", "c.txt"}));
        }
    }
}

TEST(Modules, ListModulesShowsTheNineWithTheirOrdinals) {
    const auto run = e2e::Ombrel({"--list-modules"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each piece ends in a tab, so the description has to match up to the end of its column.
    for (const char* line : {
             "comp\tCOMP\tCommand for use with Varnick\t",
             "copy\tCOPY\tCommand for use with Varnick\t",
             "del\tDEL\tDelete Command for use with Varnick\t",
             "dir\tDIR\tCommand for use with Varnick\t",
             "grep\tGREP\tDelete Command for use with Varnick\t",
             "lc\tLC\tGeneric Command for use with Varnick\t",
             "mv\tMV\tCommand for use with Varnick\t",
             "type\tTYPE\tDelete Command for use with Varnick\t",
             "whereis\tWHEREIS\tCommand for use with Varnick\t",
         })
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n"
                                                         << run.out;
    EXPECT_NE(run.out.find("LIBMAIN@1 WEP@2 MODULEPROC@3 SHOWOPTIONS@4 SHOWABOUT@5 OPTIONSDLG@6 "
                           "ABOUTDLG@7"),
              std::string::npos)
        << run.out;
}

}  // namespace
