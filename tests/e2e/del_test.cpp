// del end to end: what is deleted and what stays, entry by entry, the two questions,
// the messages and yields, the current directory a recursive delete leaves, links,
// other drives and directories swapped for links while the walk runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "ombkit/host.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/threads.h"
#include "platform/user/host.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"

namespace {

using e2e::FileTree;
using e2e::kDirectoryMark;
using e2e::OnDrive;
using e2e::TempDir;
using e2e::TreeOf;
using Texts = std::vector<std::string>;

constexpr char kUsage[] = "usage: del [-r] file(s)\n   -r : recursively delete subdirectories\n";
constexpr char kNoMatch[] = "No matching files found\n";
constexpr char kAskFiles[] = "Are you SURE that you really wanna do that?";
constexpr char kAskTree[] = "This will delete all subdirectories, ARE YOU SURE?";
constexpr int kQuestionYesNo = 0x24;  // MB_ICONQUESTION | MB_YESNO

const std::vector<std::string> kYes = {"--answers", "yes"};
const std::vector<std::string> kNo = {"--answers", "no"};

// The answers a question can get; only an explicit yes deletes. Without answers there is
// no terminal either, and the answer is No.
struct Answer {
    const char* label;
    std::vector<std::string> args;
    bool deletes;
};
const Answer kAnswers[] = {{"yes", kYes, true}, {"no", kNo, false}, {"no terminal", {}, false}};

// The message boxes of a run: their texts, after checking caption and style.
Texts Questions(const e2e::Run& run) {
    Texts texts;
    for (const auto& event : run.trace) {
        if (event.value("event", "") != "messagebox") continue;
        EXPECT_EQ("Delete File", event.value("caption", ""));
        EXPECT_EQ(kQuestionYesNo, event.value("style", 0));
        texts.push_back(event.value("text", ""));
    }
    return texts;
}

// Every yield and print of a run in order: "yield" or the printed text.
Texts YieldsAndPrints(const e2e::Run& run) {
    Texts events;
    for (const auto& event : run.trace) {
        const std::string name = event.value("event", "");
        if (name == "yield") events.push_back("yield");
        if (name == "print") events.push_back(event.value("text", ""));
    }
    return events;
}

// `tree` without the entries named and everything below them.
FileTree Without(FileTree tree, std::initializer_list<std::string_view> removed) {
    for (const std::string_view name : removed) {
        const std::string prefix = std::string(name) + "/";
        EXPECT_EQ(1u, tree.erase(std::string(name))) << name << " is not in the tree";
        for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix);)
            it = tree.erase(it);
    }
    return tree;
}

// What the host's cd printed: the lines of standard output that are not del's own.
std::string CdLines(const e2e::Run& run) {
    std::string lines;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        end = end == std::string::npos ? run.out.size() : end + 1;
        const std::string line = run.out.substr(start, end - start);
        if (line != kNoMatch) lines += line;
        start = end;
    }
    return lines;
}

// A directory of files and subdirectories that most tests start from.
void MakeSample(const TempDir& c) {
    c.Write("a.txt", "a");
    c.Write("b.txt", "b");
    c.Write("notes.doc", "notes");
    c.Write("noext", "noext");
    c.Write("sub/inner.txt", "inner");
    c.Write("sub/deeper/deep.txt", "deep");
}

// ---- Words and options.

TEST(Del, UsageAndUnknownOptionsDeleteNothing) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    struct Case {
        const char* line;
        Texts prints;
    };
    const Case cases[] = {
        {"del", {kUsage}},
        {"del -r", {kUsage}},
        {"del -x a.txt", {"del: Unknown option\n", kUsage}},
        {"del -R sub", {"del: Unknown option\n", kUsage}},
        {"del - a.txt", {"del: Unknown option\n", kUsage}},
    };
    for (const Case& test : cases) {
        const e2e::Run run = OnDrive(c, {test.line}, kYes);
        EXPECT_EQ(test.prints, run.Prints()) << test.line;
        EXPECT_EQ(Texts{}, Questions(run)) << test.line;
        EXPECT_EQ(before, TreeOf(c.path())) << test.line;
    }
}

TEST(Del, AnOptionIsKnownByItsSecondCharacterAlone) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del -rf sub"}, kYes);
    EXPECT_EQ(Texts{kAskTree}, Questions(run));
    EXPECT_EQ(Without(before, {"sub"}), TreeOf(c.path()));
}

TEST(Del, WordsAfterTheFirstSpecificationAreSpecificationsEvenWithADash) {
    TempDir c;
    c.Write("a.txt", "a");
    c.Write("-r", "dash");
    const e2e::Run run = OnDrive(c, {"del a.txt -r"});
    EXPECT_EQ(Texts{}, run.Prints());
    EXPECT_EQ(FileTree{}, TreeOf(c.path()));
}

// ---- Plain deletes and the question.

TEST(Del, FilesByNameAndByPatternGoWithoutAQuestion) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del a.txt notes.doc", "del *"});
    EXPECT_EQ(Texts{}, run.Prints());
    EXPECT_EQ(Texts{}, Questions(run));
    EXPECT_EQ(Without(before, {"a.txt", "notes.doc", "noext"}), TreeOf(c.path()))
        << "\"*\" takes only the names without an extension";

    const e2e::Run txt = OnDrive(c, {"del *.TXT"});
    EXPECT_EQ(Texts{}, Questions(txt));
    EXPECT_EQ(Without(before, {"a.txt", "b.txt", "notes.doc", "noext"}), TreeOf(c.path()));
}

TEST(Del, AllFilesAsksFirstAndOnlyYesDeletes) {
    for (const Answer& test : kAnswers) {
        TempDir c;
        MakeSample(c);
        const FileTree before = TreeOf(c.path());
        const e2e::Run run = OnDrive(c, {"del *.*"}, test.args);
        EXPECT_EQ(Texts{kAskFiles}, Questions(run)) << test.label;
        EXPECT_EQ(Texts{}, run.Prints()) << test.label;
        const FileTree expected =
            test.deletes ? Without(before, {"a.txt", "b.txt", "notes.doc", "noext"}) : before;
        EXPECT_EQ(expected, TreeOf(c.path())) << test.label;
    }
}

// Asked only for a directory or a specification that holds "*.*": "*.?*" matches as
// much here and goes without a question.
TEST(Del, OnlyADirectoryOrAStarDotStarAsks) {
    struct Case {
        const char* line;
        bool asks;
    };
    for (const Case& test : {Case{"del *.?*", false}, Case{"del n*.*", true}, Case{"del *.*", true},
                             Case{"del sub\\*.*", true}, Case{"del sub", true}}) {
        TempDir c;
        MakeSample(c);
        const FileTree before = TreeOf(c.path());
        const e2e::Run run = OnDrive(c, {test.line}, kNo);
        EXPECT_EQ(test.asks ? Texts{kAskFiles} : Texts{}, Questions(run)) << test.line;
        const FileTree expected =
            test.asks ? before : Without(before, {"a.txt", "b.txt", "notes.doc", "noext"});
        EXPECT_EQ(expected, TreeOf(c.path())) << test.line;
    }
}

// With no terminal and no answer left, each question is said on standard error with the
// No it got, once: the run does not pass over it unseen.
TEST(Del, WithoutATerminalEachQuestionAndItsAnswerAreSaid) {
    const std::string files =
        std::string("ombrel: Delete File: ") + kAskFiles + " -> No (no terminal; see --answers)\n";
    const std::string tree =
        std::string("ombrel: Delete File: ") + kAskTree + " -> No (no terminal; see --answers)\n";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
        bool deletes;  // the files of the root, after the one yes
    };
    const Case cases[] = {
        {"no answers", {}, files + files + tree, false},
        {"one yes, then none", kYes, files + tree, true},
        {"every answer given", {"--answers", "no,no,no"}, "", false},
    };
    for (const Case& test : cases) {
        TempDir c;
        MakeSample(c);
        const FileTree before = TreeOf(c.path());
        const e2e::Run run = OnDrive(c, {"del *.* sub", "del -r sub"}, test.args);
        EXPECT_EQ(run.err, test.err) << test.label;
        EXPECT_EQ(run.out, "") << test.label;
        EXPECT_EQ((Texts{kAskFiles, kAskFiles, kAskTree}), Questions(run)) << test.label;
        const FileTree expected =
            test.deletes ? Without(before, {"a.txt", "b.txt", "notes.doc", "noext"}) : before;
        EXPECT_EQ(expected, TreeOf(c.path())) << test.label;
        EXPECT_EQ(run.status, 0) << test.label;
    }
}

TEST(Del, ARefusalSkipsOnlyItsOwnSpecification) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del sub *.* a.txt"}, {"--answers", "no,no"});
    EXPECT_EQ((Texts{kAskFiles, kAskFiles}), Questions(run));
    EXPECT_EQ(Without(before, {"a.txt"}), TreeOf(c.path()));
}

TEST(Del, ADirectoryNameDeletesItsFilesOnlyAfterTheQuestion) {
    for (const char* word : {"sub", "sub\\", "C:\\SUB", "C:sub\\"}) {
        TempDir c;
        MakeSample(c);
        const FileTree before = TreeOf(c.path());
        const e2e::Run run = OnDrive(c, {std::string("del ") + word}, kYes);
        EXPECT_EQ(Texts{kAskFiles}, Questions(run)) << word;
        EXPECT_EQ(Texts{}, run.Prints()) << word;
        EXPECT_EQ(Without(before, {"sub/inner.txt"}), TreeOf(c.path()))
            << word << ": its subdirectories and the directory itself stay";
    }
}

TEST(Del, ADriveAloneIsItsCurrentDirectory) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del C:"}, {"--answers", "yes", "--cd", "\\SUB"});
    EXPECT_EQ(Texts{kAskFiles}, Questions(run));
    EXPECT_EQ(Without(before, {"sub/inner.txt"}), TreeOf(c.path()));
}

TEST(Del, ALeadingSeparatorMeansTheRootNeverTheCurrentDirectory) {
    TempDir c;
    c.Write("old.bak", "root");
    c.Write("sub/old.bak", "sub");
    c.Write("sub/keep.txt", "keep");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del \\*.bak"}, {"--cd", "\\SUB"});
    EXPECT_EQ(Texts{}, run.Prints());
    EXPECT_EQ(Without(before, {"old.bak"}), TreeOf(c.path()));
}

TEST(Del, NoMatchIsReportedOncePerSpecification) {
    TempDir c;
    c.Write("a.txt", "a");
    c.Mkdir("empty");
    c.Write(".hidden.txt", "hidden");
    c.Write("hidden.txt", "hidden by attribute");
    c.SetDosAttrib("hidden.txt", "0x2");
    c.Write("system.txt", "system");
    c.SetDosAttrib("system.txt", "0x4");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del nosuch.txt *.bak nodir\\*.* q:*.* a.txt *.txt empty"},
                                 {"--answers", "yes,yes,yes"});
    EXPECT_EQ((Texts{kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch}), run.Prints());
    EXPECT_EQ((Texts{kAskFiles, kAskFiles, kAskFiles}), Questions(run))
        << "nodir\\*.*, q:*.* and empty";
    EXPECT_EQ(Without(before, {"a.txt"}), TreeOf(c.path()))
        << "hidden and system files are never found";
}

TEST(Del, AllFilesOfADirectoryWithoutFilesAsksThenFindsNothing) {
    TempDir c;
    c.Mkdir("only/dirs");
    const e2e::Run run = OnDrive(c, {"del *.*"}, {"--answers", "yes", "--cd", "\\ONLY"});
    EXPECT_EQ(Texts{kAskFiles}, Questions(run));
    EXPECT_EQ(Texts{kNoMatch}, run.Prints());
    EXPECT_TRUE(c.Exists("only/dirs"));
}

TEST(Del, AReadOnlyFileIsPassedOverSilently) {
    TempDir c;
    c.Write("a.txt", "a");
    c.Write("locked.txt", "locked");
    c.Chmod("locked.txt", 0444);
    c.Write("marked.txt", "marked");
    c.SetDosAttrib("marked.txt", "0x1");
    c.Write("z.txt", "z");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del *.txt"});
    EXPECT_EQ(Texts{}, run.Prints());
    EXPECT_EQ(4u, run.Count("yield")) << "one yield for each file found, deleted or not";
    EXPECT_EQ(Without(before, {"a.txt", "z.txt"}), TreeOf(c.path()));
}

// A path that fits the working path only without the appended or found name is never
// cut to one that fits: a cut path names other files.
TEST(Del, APathThatDoesNotFitIsNeverCut) {
    TempDir c;
    c.Write("a.txt", "a");
    c.Write("x.txt", "x");
    c.Write("longname.txt", "long");
    const FileTree before = TreeOf(c.path());
    // 128 characters of prefix: "a.txt" behind it needs 133.
    const std::string too_long = e2e::DotSteps(64) + "a.txt";
    const e2e::Run refused = OnDrive(c, {"del " + too_long});
    EXPECT_EQ(Texts{kNoMatch}, refused.Prints());
    EXPECT_EQ(before, TreeOf(c.path()));

    // The pattern fits, and so do the short found names; LONGNAME.TXT behind the same
    // prefix does not, and is passed over like a file that cannot be deleted.
    const std::string pattern = e2e::DotSteps(59) + "*.txt";
    ASSERT_EQ(123u, pattern.size());
    const e2e::Run partly = OnDrive(c, {"del " + pattern});
    EXPECT_EQ(Texts{}, partly.Prints());
    EXPECT_EQ(3u, partly.Count("yield"));
    EXPECT_EQ(Without(before, {"a.txt", "x.txt"}), TreeOf(c.path()));
}

TEST(Del, LinksAreDeletedNeverWhatTheyPointTo) {
    TempDir outside;
    outside.Write("out.txt", "outside");
    TempDir c;
    c.Write("real/data.txt", "data");
    c.Write("links/plain.txt", "plain");
    c.MakeSymlink("links/alias.txt", "../real/data.txt");
    c.MakeSymlink("links/out.txt", (outside / "out.txt").string());
    c.MakeSymlink("links/gone.txt", "nowhere.txt");
    const FileTree before = TreeOf(c.path());
    const FileTree outside_before = TreeOf(outside.path());
    const e2e::Run run = OnDrive(c, {"del links\\*.txt"});
    EXPECT_EQ(Texts{}, run.Prints());
    EXPECT_EQ(Without(before, {"links/plain.txt", "links/alias.txt"}), TreeOf(c.path()))
        << "links that point out or to nothing are not in the DOS view at all";
    EXPECT_EQ(outside_before, TreeOf(outside.path()));
}

// ---- The recursive delete.

TEST(Del, RecursiveAsksOnceAndOnlyYesDeletes) {
    for (const Answer& test : kAnswers) {
        TempDir c;
        MakeSample(c);
        c.Write("sub/more/x.txt", "x");
        const FileTree before = TreeOf(c.path());
        const e2e::Run run = OnDrive(c, {"del -r sub", "cd"}, test.args);
        EXPECT_EQ(Texts{kAskTree}, Questions(run)) << test.label << ": no question inside";
        EXPECT_EQ(Texts{}, run.Prints()) << test.label;
        EXPECT_EQ("C:\\\n", CdLines(run)) << test.label;
        EXPECT_EQ(test.deletes ? Without(before, {"sub"}) : before, TreeOf(c.path())) << test.label;
    }
}

TEST(Del, RecursiveOfWhatIsNotADirectoryDoesNothingAndSaysNothing) {
    TempDir c;
    MakeSample(c);
    const FileTree before = TreeOf(c.path());
    for (const char* line : {"del -r a.txt", "del -r nosuch", "del -r su*", "del -r q:\\sub"}) {
        const e2e::Run run = OnDrive(c, {line}, kYes);
        EXPECT_EQ(Texts{}, run.Prints()) << line;
        EXPECT_EQ(Texts{}, Questions(run)) << line;
        EXPECT_EQ(before, TreeOf(c.path())) << line;
    }
}

TEST(Del, RecursiveTakesOnlyTheFirstDirectory) {
    TempDir c;
    c.Write("one/a.txt", "a");
    c.Write("two/b.txt", "b");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del -r one two"}, {"--answers", "yes,yes"});
    EXPECT_EQ(Texts{kAskTree}, Questions(run));
    EXPECT_EQ(Without(before, {"one"}), TreeOf(c.path()));
}

// Depth first: each directory's subdirectories are emptied and removed before its own
// files go, a yield for each directory entered and each file found, and the report of
// no files for every directory that holds none, the top one included.
TEST(Del, RecursiveWalksDepthFirstWithItsYieldsAndReports) {
    TempDir c;
    c.Write("top/f1.txt", "1");
    c.Write("top/f2.txt", "2");
    c.Mkdir("top/only/empty");
    const e2e::Run run = OnDrive(c, {"del -r top"}, kYes);
    EXPECT_EQ((Texts{"yield",             // TOP entered
                     "yield",             // ONLY entered
                     "yield", kNoMatch,   // EMPTY entered, no files
                     kNoMatch,            // ONLY holds no files
                     "yield", "yield"}),  // the two files of TOP
              YieldsAndPrints(run));
    EXPECT_EQ(FileTree{}, TreeOf(c.path()));
}

TEST(Del, RecursiveOfOnlyEmptyDirectoriesReportsEachAndRemovesThemAll) {
    TempDir c;
    c.Mkdir("top/a/b");
    c.Mkdir("top/c");
    c.Write("keep.txt", "keep");
    const e2e::Run run = OnDrive(c, {"del -r top"}, kYes);
    EXPECT_EQ((Texts{kNoMatch, kNoMatch, kNoMatch, kNoMatch}), run.Prints());
    EXPECT_EQ((FileTree{{"keep.txt", "keep"}}), TreeOf(c.path()));
}

// What the walk cannot delete keeps its directory and every directory above it; the
// rest of the subtree still goes.
TEST(Del, WhatCannotGoKeepsTheDirectoriesAboveIt) {
    TempDir c;
    c.Write("top/a.txt", "a");
    c.Write("top/one/two/three/locked.txt", "locked");
    c.Chmod("top/one/two/three/locked.txt", 0444);
    c.Write("top/one/two/three/free.txt", "free");
    c.Write("top/one/two/sibling/s.txt", "s");
    c.Write("top/one/x.txt", "x");
    c.Write("top/hid/h.txt", "in a hidden directory");
    c.SetDosAttrib("top/hid", "0x2");
    c.Write("top/sys/s.txt", "in a system directory");
    c.SetDosAttrib("top/sys", "0x4");
    c.Write("top/other/.dotfile", "hidden by its name");
    c.Write("top/other/o.txt", "o");
    c.Write("top/rodir/r.txt", "r");
    c.SetDosAttrib("top/rodir", "0x1");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run = OnDrive(c, {"del -r top", "cd"}, kYes);
    EXPECT_EQ("C:\\\n", CdLines(run));
    EXPECT_EQ(Without(before, {"top/a.txt", "top/one/two/three/free.txt", "top/one/two/sibling",
                               "top/one/x.txt", "top/other/o.txt", "top/rodir/r.txt"}),
              TreeOf(c.path()));
}

// The directory removed is the one that was emptied, whatever the path that named it;
// the current directory is left at its parent.
TEST(Del, RecursiveRemovesTheDirectoryItEmptiedAndLeavesItsParentCurrent) {
    struct Case {
        const char* cd;      // the current directory at the start
        const char* word;    // what del -r is given
        const char* gone;    // the host directory that must be gone
        const char* parent;  // what cd shows afterwards
    };
    const Case cases[] = {
        {"\\", "a\\b", "a/b", "C:\\A"},         {"\\", "a\\b\\", "a/b", "C:\\A"},
        {"\\", "\\a\\b", "a/b", "C:\\A"},       {"\\", "C:\\A\\B", "a/b", "C:\\A"},
        {"\\A", "b", "a/b", "C:\\A"},           {"\\A", "C:b", "a/b", "C:\\A"},
        {"\\A\\B", ".", "a/b", "C:\\A"},        {"\\A\\B", "..\\b", "a/b", "C:\\A"},
        {"\\A\\A", "..\\b\\.", "a/b", "C:\\A"}, {"\\A\\B", "..", "a", "C:\\"},
        {"\\", "a\\a\\b\\..", "a/a", "C:\\A"},
    };
    for (const Case& test : cases) {
        TempDir c;
        // a\b and a\a\b: resolved from the parent, "a\b" would name the second.
        c.Write("a/b/f.txt", "f");
        c.Write("a/b/deep/g.txt", "g");
        c.Mkdir("a/a/b");
        c.Write("a/keep.txt", "keep");
        c.Write("keep.txt", "keep");
        const FileTree before = TreeOf(c.path());
        const std::string label = std::string(test.cd) + " del -r " + test.word;
        const e2e::Run run = OnDrive(c, {std::string("del -r ") + test.word, "cd"},
                                     {"--answers", "yes", "--cd", test.cd});
        EXPECT_EQ(Texts{kAskTree}, Questions(run)) << label;
        EXPECT_EQ(std::string(test.parent) + "\n", CdLines(run)) << label;
        EXPECT_EQ(Without(before, {test.gone}), TreeOf(c.path())) << label;
    }
}

TEST(Del, RecursiveOfTheRootEmptiesTheDriveAndStaysThere) {
    TempDir c;
    MakeSample(c);
    const e2e::Run run = OnDrive(c, {"del -r \\", "cd"}, {"--answers", "yes", "--cd", "\\SUB"});
    EXPECT_EQ("C:\\\n", CdLines(run));
    EXPECT_EQ(FileTree{}, TreeOf(c.path()));
}

TEST(Del, RecursiveOfAPathLongerThanTheWorkingPathIsNotCut) {
    TempDir c;
    c.Write("sub/deeper/deep.txt", "deep");
    c.Write("s/keep.txt", "keep");
    const std::string word = e2e::DotSteps(70) + "sub";
    const e2e::Run run = OnDrive(c, {"del -r " + word, "cd"}, kYes);
    EXPECT_EQ(Texts{kAskTree}, Questions(run));
    EXPECT_EQ("C:\\\n", CdLines(run));
    EXPECT_EQ((FileTree{{"s", kDirectoryMark}, {"s/keep.txt", "keep"}}), TreeOf(c.path()));
}

// On a drive that is not the current one, every step acts on that drive: the files of
// the current drive's current directory, of the same names, stay.
TEST(Del, RecursiveOnAnotherDriveActsOnThatDrive) {
    struct Case {
        const char* word;
        const char* d_cd;  // the current directory of D at the start
        const char* gone;
        const char* d_after;
    };
    const Case cases[] = {
        {"D:\\SUB", "\\", "sub", "D:\\"},
        {"D:sub", "\\", "sub", "D:\\"},
        {"D:sub\\deeper", "\\", "sub/deeper", "D:\\SUB"},
        {"d:.", "\\SUB", "sub", "D:\\"},
    };
    for (const Case& test : cases) {
        TempDir c;
        TempDir d;
        for (const TempDir* drive : {&c, &d}) MakeSample(*drive);
        const FileTree c_before = TreeOf(c.path());
        const FileTree d_before = TreeOf(d.path());
        const e2e::Run run =
            e2e::OnDrives({{'C', c.path().string()}, {'D', d.path().string()}},
                          {"cd", std::string("del -r ") + test.word, "cd", "D:", "cd"},
                          {"--answers", "yes", "--cd", std::string("D:") + test.d_cd});
        EXPECT_EQ("C:\\\nC:\\\n" + std::string(test.d_after) + "\n", CdLines(run)) << test.word;
        EXPECT_EQ(c_before, TreeOf(c.path())) << test.word;
        EXPECT_EQ(Without(d_before, {test.gone}), TreeOf(d.path())) << test.word;
    }
}

// Links in the subtree are removed, never followed: what they point to stays, inside
// the mount or out of it. Links that leave the mount or lead nowhere are not in the DOS
// view, so they and the directories above them stay.
TEST(Del, RecursiveRemovesLinksAndNeverWalksThroughThem) {
    TempDir outside;
    outside.Write("dir/o.txt", "outside");
    outside.Write("file.txt", "outside file");
    TempDir c;
    c.Write("keep/k.txt", "keep");
    c.Write("keep/sub/s.txt", "keep too");
    c.Write("tree/a.txt", "a");
    c.MakeSymlink("tree/dirlink", "../keep");
    c.MakeSymlink("tree/filelink.txt", "../keep/k.txt");
    c.Write("tree/inner/i.txt", "i");
    c.MakeSymlink("tree/inner/back", "..");
    c.MakeSymlink("tree/inner/loop", "../inner");
    c.Write("tree/out/x.txt", "x");
    c.MakeSymlink("tree/out/outdir", (outside / "dir").string());
    c.MakeSymlink("tree/out/outfile.txt", (outside / "file.txt").string());
    c.MakeSymlink("tree/out/dangling", "nothing");
    const FileTree before = TreeOf(c.path());
    const FileTree outside_before = TreeOf(outside.path());
    const e2e::Run run = OnDrive(c, {"del -r tree", "cd"}, kYes);
    EXPECT_EQ("C:\\\n", CdLines(run));
    EXPECT_EQ(Without(before, {"tree/a.txt", "tree/dirlink", "tree/filelink.txt", "tree/inner",
                               "tree/out/x.txt"}),
              TreeOf(c.path()));
    EXPECT_EQ(outside_before, TreeOf(outside.path()));
}

TEST(Del, RecursiveOfALinkRemovesTheLinkOnly) {
    TempDir c;
    c.Write("keep/k.txt", "keep");
    c.Write("keep/sub/s.txt", "keep too");
    c.MakeSymlink("link", "keep");
    c.Write("dir/x.txt", "x");
    c.MakeSymlink("dir/inner", "../keep/sub");
    const FileTree before = TreeOf(c.path());
    const e2e::Run run =
        OnDrive(c, {"del -r link", "cd", "del -r dir\\inner", "cd"}, {"--answers", "yes,yes"});
    EXPECT_EQ((Texts{kAskTree, kAskTree}), Questions(run));
    EXPECT_EQ("C:\\\nC:\\\n", CdLines(run)) << "a link never becomes current";
    EXPECT_EQ(Without(before, {"link", "dir/inner"}), TreeOf(c.path()));
}

// ---- In process, through the layer's hooks: directories swapped for links at the very
// moment the walk enters them, and a cancel at a chosen yield.

class DelInProcess : public testing::Test {
protected:
    void SetUp() override {
        ombrel::user::SetMessageBoxHandler(
            [](HWND, std::string_view, std::string_view, UINT) -> int16_t { return IDYES; });
    }
    void TearDown() override {
        ombrel::dos::SetBeforeEnterHook({});
        ombrel::ombkit::SetYieldHook({});
        ombrel::dos::ClearCancel();
        ombrel::user::SetMessageBoxHandler(nullptr);
    }

    ombrel::test::TempDrive drive_{'C'};
};

class SwappedDuringTheWalk : public DelInProcess {
protected:
    // When the walk is about to enter `when`, `swapped` (a host path) is renamed to
    // `swapped`.old and a link to `target` takes its name.
    void SwapWhenEntering(const std::string& when, const std::string& swapped,
                          const std::string& target) {
        ombrel::dos::SetBeforeEnterHook([this, when, swapped, target](const std::string& name) {
            if (name != when || done_) return;
            done_ = true;
            ASSERT_EQ(0, std::rename(drive_.Host(swapped).c_str(),
                                     drive_.Host(swapped + ".old").c_str()));
            drive_.MakeSymlink(swapped, target);
        });
    }

    bool done_ = false;
};

TEST_F(SwappedDuringTheWalk, ADirectorySwappedAsItIsEnteredIsNeverFollowed) {
    drive_.WriteFile("other/o.txt", "other");
    drive_.WriteFile("other/deep/d.txt", "other deep");
    drive_.WriteFile("tree/a.txt", "a");
    drive_.WriteFile("tree/sub/s.txt", "s");
    drive_.WriteFile("tree/sub/deeper/x.txt", "x");
    const FileTree before = TreeOf(drive_.path());
    SwapWhenEntering("sub", "tree/sub", "../other");
    e2e::LoadedCommand del("del");
    ASSERT_TRUE(del.loaded());
    del.Run({"del", "-r", "C:\\TREE"});
    EXPECT_TRUE(done_);
    // The walk found SUB as a directory; as it went in, SUB became a link. It did not
    // go in, and the link is not the entry it listed, so it stays too.
    FileTree expected = Without(before, {"tree/a.txt", "tree/sub"});
    expected["tree/sub"] = "-> ../other";
    expected["tree/sub.old"] = kDirectoryMark;
    expected["tree/sub.old/s.txt"] = "s";
    expected["tree/sub.old/deeper"] = kDirectoryMark;
    expected["tree/sub.old/deeper/x.txt"] = "x";
    EXPECT_EQ(expected, TreeOf(drive_.path()));
    EXPECT_EQ("C:\\", ombrel::dos::CurrentDirectory('C'));
}

// A directory above the one being emptied is swapped for a link while the walk is
// inside: nothing below it becomes current any more, ".." is refused, and the walk stops
// where it is instead of going on with bare names in a directory they were not listed in.
TEST_F(SwappedDuringTheWalk, AnAncestorSwappedWhileInsideStopsTheWalk) {
    drive_.WriteFile("other/b/keep.txt", "other");
    drive_.WriteFile("other/c/keep.txt", "other c");
    drive_.WriteFile("tree/a/b/f.txt", "f");
    drive_.WriteFile("tree/a/b/deep/d.txt", "d");
    drive_.WriteFile("tree/a/c/g.txt", "g");
    drive_.WriteFile("tree/a/h.txt", "h");
    const FileTree before = TreeOf(drive_.path());
    std::vector<std::string> entered;
    ombrel::dos::SetBeforeEnterHook([&](const std::string& name) {
        entered.push_back(name);
        if (name != "deep" || done_) return;
        done_ = true;
        ASSERT_EQ(0, std::rename(drive_.Host("tree/a").c_str(), drive_.Host("tree/a.old").c_str()));
        drive_.MakeSymlink("tree/a", "../other");
    });
    e2e::LoadedCommand del("del");
    ASSERT_TRUE(del.loaded());
    del.Run({"del", "-r", "C:\\TREE"});
    ASSERT_TRUE(done_);
    // DEEP was not entered and B's own files went; then ".." was refused. C went before
    // B only if the listing held it first; A's own file stays either way.
    const bool c_first = std::find(entered.begin(), entered.end(), "c") <
                         std::find(entered.begin(), entered.end(), "b");
    FileTree expected;
    for (const auto& [path, kind] : before) {
        if (path.starts_with("other")) expected[path] = kind;
    }
    expected["tree"] = kDirectoryMark;
    expected["tree/a"] = "-> ../other";
    expected["tree/a.old"] = kDirectoryMark;
    expected["tree/a.old/h.txt"] = "h";
    expected["tree/a.old/b"] = kDirectoryMark;
    expected["tree/a.old/b/deep"] = kDirectoryMark;
    expected["tree/a.old/b/deep/d.txt"] = "d";
    if (!c_first) {
        expected["tree/a.old/c"] = kDirectoryMark;
        expected["tree/a.old/c/g.txt"] = "g";
    }
    EXPECT_EQ(expected, TreeOf(drive_.path()));
    EXPECT_EQ("C:\\TREE\\A\\B", ombrel::dos::CurrentDirectory('C'))
        << "the walk stopped in the directory it had emptied";
}

// Each file is judged as it is deleted, never by what its search read: the search has
// read every attribute ahead, and at the yield of the first file deleted the host makes
// the next files of that directory read-only (by mode and by DOSATTRIB), renames one
// and adds another. Those stay, and so do the directories above them.
TEST_F(DelInProcess, EachFileIsJudgedAsItIsDeletedNotAsItsSearchSawIt) {
    drive_.WriteFile("tree/other/o.txt", "o");
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"})
        drive_.WriteFile(std::string("tree/sub/") + name, name);
    std::vector<std::string> changed;  // host paths, in the order of the changes
    ombrel::ombkit::SetYieldHook([&] {
        if (!changed.empty()) return;
        std::vector<std::string> left;
        for (const auto& [path, kind] : TreeOf(drive_.path())) {
            if (path.starts_with("tree/sub/")) left.push_back(path);
        }
        if (left.size() == 6) return;  // no file of SUB deleted yet
        ASSERT_EQ(5u, left.size());
        drive_.Chmod(left[0], 0444);
        drive_.SetDosAttrib(left[1], "0x1");
        ASSERT_EQ(0, std::rename(drive_.Host(left[2]).c_str(),
                                 drive_.Host("tree/sub/renamed.txt").c_str()));
        drive_.WriteFile("tree/sub/new.txt", "new");
        changed = {left[0], left[1], left[3], left[4]};
    });
    ombrel::dos::ForceReadAhead(true);
    e2e::LoadedCommand del("del");
    ASSERT_TRUE(del.loaded());
    del.Run({"del", "-r", "C:\\TREE"});
    ombrel::dos::ForceReadAhead(false);
    ASSERT_EQ(4u, changed.size()) << "the host changed nothing";
    const FileTree after = TreeOf(drive_.path());
    FileTree expected;
    expected["tree"] = kDirectoryMark;
    expected["tree/sub"] = kDirectoryMark;
    expected[changed[0]] = drive_.ReadFile(changed[0]);
    expected[changed[1]] = drive_.ReadFile(changed[1]);
    expected["tree/sub/renamed.txt"] = drive_.ReadFile("tree/sub/renamed.txt");
    expected["tree/sub/new.txt"] = "new";
    EXPECT_EQ(expected, after) << "read-only, renamed and new files stay; the rest goes";
}

// A file another process holds open is refused, and keeps its directories; a hard link
// goes as a name of its own, and once the command is back nothing of the delete holds
// its other name: it opens exclusively at once.
TEST_F(DelInProcess, AFileOpenInAnotherProcessStaysAndAHardLinkGoesAlone) {
    drive_.WriteFile("keep/k.txt", "kept");
    drive_.WriteFile("tree/a.txt", "a");
    drive_.WriteFile("tree/held/held.txt", "held");
    drive_.WriteFile("tree/held/free.txt", "free");
    drive_.MakeHardLink("keep/k.txt", "tree/hard.txt");
    drive_.MakeSymlink("tree/link.txt", "../keep/k.txt");
    const FileTree before = TreeOf(drive_.path());
    int opened[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(opened));
    ASSERT_EQ(0, ::pipe(release));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        const HFILE held = _lopen("C:\\TREE\\HELD\\HELD.TXT", OF_READ | OF_SHARE_DENY_NONE);
        const char answer = held == HFILE_ERROR ? 'n' : 'y';
        (void)::write(opened[1], &answer, 1);
        char end = 0;
        (void)::read(release[0], &end, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(opened[1]);
    ::close(release[0]);
    char answer = 0;
    ASSERT_EQ(1, ::read(opened[0], &answer, 1));
    ::close(opened[0]);
    EXPECT_EQ('y', answer) << "the child could not open the file";
    e2e::LoadedCommand del("del");
    ASSERT_TRUE(del.loaded());
    del.Run({"del", "-r", "C:\\TREE"});
    const FileTree after = TreeOf(drive_.path());
    const HFILE exclusive = _lopen("C:\\KEEP\\K.TXT", OF_READWRITE | OF_SHARE_EXCLUSIVE);
    ::close(release[1]);
    int status = 0;
    EXPECT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_NE(HFILE_ERROR, exclusive) << "the hard link's other name is still claimed";
    if (exclusive != HFILE_ERROR) _lclose(exclusive);
    EXPECT_EQ(Without(before, {"tree/a.txt", "tree/held/free.txt", "tree/hard.txt", "tree/link.txt"}),
              after);
}

// Ctrl-C while the walk runs: from the yield at which it comes, nothing more is deleted
// (what went before stays gone), and the walk winds down to the parent it started from.
// The directories a walk removes are closed once the command has returned and nothing
// holds them (the drive is mounted afresh, which forgets the cached views), whichever
// thread closes them; and a directory made again under a removed one's name is a new
// directory to the next walk: its files go, and nothing else does.
TEST_F(DelInProcess, RemovedDirectoriesAreClosedAndTheirNamesCanComeBack) {
    const auto open_descriptors = [] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
            ++count;
        return count;
    };
    drive_.WriteFile("keep/k.txt", "k");
    const FileTree expected = TreeOf(drive_.path());
    e2e::LoadedCommand del("del");
    ASSERT_TRUE(del.loaded());
    size_t open_after_first = 0;
    for (int round = 0; round < 3; ++round) {
        drive_.WriteFile("tree/a/f.txt", "f");
        drive_.WriteFile("tree/a/b/g.txt", "g");
        drive_.WriteFile("tree/a/b/c/h.txt", "h");
        drive_.WriteFile("tree/d/i.txt", "i");
        del.Run({"del", "-r", "C:\\TREE"});
        EXPECT_EQ(expected, TreeOf(drive_.path())) << "round " << round;
        ombrel::dos::UnmountAll();
        // The first round may open what the layer keeps for the process.
        if (round == 0) open_after_first = open_descriptors();
        EXPECT_EQ(open_after_first, open_descriptors())
            << "round " << round << ": descriptors of removed directories left open";
        ASSERT_EQ("", ombrel::dos::Mount('C', drive_.path(), "").error());
        ombrel::dos::SelectDrive('C');
    }
}

TEST_F(DelInProcess, ACancelDeletesNothingMore) {
    drive_.WriteFile("keep.txt", "keep");
    for (const int cancel_at : {1, 2, 3, 5, 8}) {
        const std::string top = "t" + std::to_string(cancel_at);
        drive_.WriteFile(top + "/a/f1.txt", "1");
        drive_.WriteFile(top + "/a/f2.txt", "2");
        drive_.WriteFile(top + "/a/deep/d.txt", "d");
        drive_.WriteFile(top + "/b/g.txt", "g");
        drive_.WriteFile(top + "/x.txt", "x");
        FileTree at_cancel;
        int yields = 0;
        ombrel::ombkit::SetYieldHook([&] {
            if (++yields != cancel_at) return;
            at_cancel = TreeOf(drive_.path());
            ombrel::dos::RequestCancel();
        });
        e2e::LoadedCommand del("del");
        ASSERT_TRUE(del.loaded());
        del.Run({"del", "-r", top});
        ombrel::dos::ClearCancel();
        EXPECT_TRUE(at_cancel.count(top)) << "cancelled at yield " << cancel_at;
        EXPECT_EQ(at_cancel, TreeOf(drive_.path())) << "cancelled at yield " << cancel_at;
        EXPECT_EQ("C:\\", ombrel::dos::CurrentDirectory('C')) << "cancelled at yield " << cancel_at;
    }
}

}  // namespace
