// whereis end to end: the walk's order from the root and from the current directory,
// one walk per pattern, the matcher's table, hidden and system entries, deep and wide
// trees, links inside the drive (loops included), and the yield at each directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/paths/paths.h"
#include "platform/support/faults.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"

namespace {

using e2e::OnDrive;
using e2e::PrintsOf;
using e2e::TempDir;
using Texts = std::vector<std::string>;

Texts Sorted(Texts texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(Whereis, FromTheRootTheRootsOwnFilesComeFirstThenEachSubtreeWhole) {
    TempDir drive;
    drive.Write("main.c", "");
    drive.Write("src/a.c", "");
    drive.Write("src/lib/b.c", "");
    drive.Write("src/lib/deep/c.c", "");
    drive.Write("src/z.c", "");
    drive.Write("doc/d.c", "");
    drive.Write("doc/notes.txt", "");
    const auto prints = PrintsOf(drive, "whereis *.c");
    ASSERT_EQ(prints.size(), 6u) << testing::PrintToString(prints);
    EXPECT_EQ(prints[0], "\\MAIN.C\n");
    // Within a directory its files come before any subdirectory's, and a subdirectory's
    // subtree is sent whole before the next subdirectory's.
    const Texts src = {"\\SRC\\A.C\n", "\\SRC\\Z.C\n"};
    const auto at = std::find(prints.begin(), prints.end(), "\\SRC\\A.C\n") - prints.begin();
    const auto z = std::find(prints.begin(), prints.end(), "\\SRC\\Z.C\n") - prints.begin();
    ASSERT_LT(std::max(at, z), 6);
    EXPECT_EQ(std::abs(at - z), 1) << "the files of \\SRC one after the other";
    EXPECT_EQ(prints[std::max(at, z) + 1], "\\SRC\\LIB\\B.C\n");
    EXPECT_EQ(prints[std::max(at, z) + 2], "\\SRC\\LIB\\DEEP\\C.C\n");
    EXPECT_EQ(Sorted(prints),
              Sorted({"\\MAIN.C\n", "\\SRC\\A.C\n", "\\SRC\\Z.C\n", "\\SRC\\LIB\\B.C\n",
                      "\\SRC\\LIB\\DEEP\\C.C\n", "\\DOC\\D.C\n"}));
}

TEST(Whereis, TheRootWhateverTheCurrentDirectoryAndWithSTheCurrentOne) {
    TempDir drive;
    drive.Write("top.c", "");
    drive.Write("src/main.c", "");
    drive.Write("src/sub/x.c", "");
    const auto run = OnDrive(drive, {"cd src", "whereis *.c", "whereis -s *.c"});
    EXPECT_EQ(run.Prints(), (Texts{"\\TOP.C\n", "\\SRC\\MAIN.C\n", "\\SRC\\SUB\\X.C\n",
                                   ".\\MAIN.C\n", ".\\SUB\\X.C\n"}));
}

TEST(Whereis, EachPatternIsAWholeWalkInTheOrderGiven) {
    TempDir drive;
    drive.Write("a.h", "");
    drive.Write("a.c", "");
    drive.Write("sub/b.h", "");
    drive.Write("sub/b.c", "");
    const auto prints = PrintsOf(drive, "whereis *.c *.h");
    ASSERT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    EXPECT_EQ(Texts(prints.begin(), prints.begin() + 2), (Texts{"\\A.C\n", "\\SUB\\B.C\n"}));
    EXPECT_EQ(Texts(prints.begin() + 2, prints.end()), (Texts{"\\A.H\n", "\\SUB\\B.H\n"}));
    EXPECT_EQ(PrintsOf(drive, "whereis a.c a.c"), (Texts{"\\A.C\n", "\\A.C\n"}));
}

TEST(Whereis, OptionWordsAndWordsThatOnlyLookLikeOptions) {
    TempDir drive;
    drive.Write("-s", "");
    drive.Write("sub/x.c", "");
    EXPECT_EQ(PrintsOf(drive, "whereis -sx x.c"), Texts{".\\SUB\\X.C\n"}) << "-sx is -s";
    EXPECT_EQ(PrintsOf(drive, "whereis - x.c"),
              (Texts{"whereis: Unknown option\n",
                     "usage: whereis [-s] file(s)\n   -s : search in subdirectories only\n"}));
    EXPECT_EQ(PrintsOf(drive, "whereis x.c -s"), (Texts{"\\SUB\\X.C\n", "\\-S\n"}))
        << "after the first pattern -s is a pattern";
    EXPECT_EQ(PrintsOf(drive, "whereis nothing.here"), Texts{});
}

TEST(Whereis, HiddenAndSystemEntriesAreNeitherListedNorWalked) {
    TempDir drive;
    drive.Write("seen.c", "");
    drive.Write(".dot.c", "");
    drive.Write("hidden.c", "");
    drive.SetDosAttrib("hidden.c", "0x2");
    drive.Write("system.c", "");
    drive.SetDosAttrib("system.c", "0x4");
    drive.Write("ro.c", "");
    drive.SetDosAttrib("ro.c", "0x21");
    drive.Write("hid/in.c", "");
    drive.SetDosAttrib("hid", "0x12");
    drive.Write("sys/in.c", "");
    drive.SetDosAttrib("sys", "0x14");
    drive.Write(".git/in.c", "");
    drive.Write("open/in.c", "");
    EXPECT_EQ(Sorted(PrintsOf(drive, "whereis *.c")),
              (Texts{"\\OPEN\\IN.C\n", "\\RO.C\n", "\\SEEN.C\n"}));
}

TEST(Whereis, AWalkThatMeetsNoFileSendsNothing) {
    TempDir drive;
    drive.Mkdir("empty");
    drive.Mkdir("a/b/c");
    EXPECT_EQ(PrintsOf(drive, "whereis *.*"), Texts{});
    EXPECT_EQ(PrintsOf(drive, "whereis *"), Texts{}) << "directories are never sent";
}

// Deeper than the 63 characters of one level's text and than any table of searches:
// every level is walked and every match is sent whole.
TEST(Whereis, EveryDepthIsWalkedAndEveryPathSentWhole) {
    TempDir drive;
    std::string host;
    std::string dos;
    std::string middle;
    for (int level = 0; level < 300; ++level) {
        host += (level == 0 ? "" : "/") + std::string(level % 2 ? "longname.ext" : "d");
        dos += level % 2 ? "\\LONGNAME.EXT" : "\\D";
        if (level == 39) {
            drive.Write(host + "/middle.c", "");
            middle = dos + "\\MIDDLE.C\n";
        }
        // Beside the chain near its top, where a walk that ran out of searches would
        // lose the rest of a directory once the chain below it is walked.
        if (level == 2 || level == 4 || level == 6) {
            for (const char* beside : {"p", "q", "r", "s", "t"})
                drive.Write(host + "/" + beside + "/x.c", "");
        }
    }
    drive.Write(host + "/bottom.c", "");
    const auto prints = PrintsOf(drive, "whereis *.c");
    const std::string bottom = dos + "\\BOTTOM.C\n";
    ASSERT_GT(bottom.size(), 2000u);
    ASSERT_GT(middle.size(), 80u);
    EXPECT_EQ(std::count(prints.begin(), prints.end(), middle), 1);
    EXPECT_EQ(std::count(prints.begin(), prints.end(), bottom), 1);
    EXPECT_EQ(prints.size(), 17u) << "the fifteen beside the chain too";
}

TEST(Whereis, AWideTreeIsWalkedWhole) {
    TempDir drive;
    Texts expected;
    for (int d = 0; d < 60; ++d) {
        const std::string dir = "w" + std::to_string(d);
        for (int f = 0; f < 40; ++f) drive.Write(dir + "/f" + std::to_string(f) + ".txt", "");
        drive.Write(dir + "/hit.c", "");
        expected.push_back("\\W" + std::to_string(d) + "\\HIT.C\n");
    }
    for (int f = 0; f < 3000; ++f) drive.Write("flat/n" + std::to_string(f) + ".txt", "");
    drive.Write("flat/hit.c", "");
    expected.push_back("\\FLAT\\HIT.C\n");
    EXPECT_EQ(Sorted(PrintsOf(drive, "whereis hit.c")), Sorted(expected));
    EXPECT_EQ(PrintsOf(drive, "whereis n2999.txt"), Texts{"\\FLAT\\N2999.TXT\n"});
}

// From the root every directory is reached through its own path, so a link to a
// directory adds nothing; a link to a file is a file of its directory.
TEST(WhereisLinks, FromTheRootEachDirectoryIsWalkedOnceThroughItsOwnPath) {
    TempDir drive;
    drive.Write("real/x.c", "");
    drive.Write("real/inner/y.c", "");
    drive.MakeSymlink("alias", "real");
    drive.MakeSymlink("real/inner/up", "../..");  // a loop back to the root
    drive.MakeSymlink("real/again", ".");         // and one to itself
    drive.MakeSymlink("file.c", "real/x.c");
    EXPECT_EQ(Sorted(PrintsOf(drive, "whereis *.c")),
              (Texts{"\\FILE.C\n", "\\REAL\\INNER\\Y.C\n", "\\REAL\\X.C\n"}));
}

// Below the current directory a link may lead out of it: what it leads to is walked
// once, through the first link met, and nothing is walked twice or without end.
TEST(WhereisLinks, WithSALinkOutOfTheCurrentDirectoryIsWalkedOnce) {
    TempDir drive;
    drive.Write("here/own.c", "");
    drive.Write("there/t.c", "");
    drive.Write("there/below/b.c", "");
    drive.MakeSymlink("here/one", "../there");
    drive.MakeSymlink("here/two", "../there");
    drive.MakeSymlink("here/part", "../there/below");
    drive.MakeSymlink("there/back", "../here");  // back into the current directory
    drive.MakeSymlink("there/self", ".");
    const auto run = OnDrive(drive, {"cd here", "whereis -s *.c"});
    const auto prints = run.Prints();
    ASSERT_TRUE(std::count(prints.begin(), prints.end(), ".\\OWN.C\n") == 1)
        << testing::PrintToString(prints);
    // t.c comes once, through one of the two links; b.c once, through that link or "part".
    const auto count_ending = [&](const std::string& tail) {
        return std::count_if(prints.begin(), prints.end(), [&](const std::string& line) {
            return line.size() >= tail.size() &&
                   line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    EXPECT_EQ(count_ending("\\T.C\n"), 1) << testing::PrintToString(prints);
    EXPECT_EQ(count_ending("\\B.C\n"), 1) << testing::PrintToString(prints);
    EXPECT_EQ(prints.size(), 3u) << testing::PrintToString(prints);
}

TEST(WhereisLinks, WithSALinkToAnAncestorDoesNotWalkTheCurrentDirectoryAgain) {
    TempDir drive;
    drive.Write("top.c", "");
    drive.Write("a/mine.c", "");
    drive.Write("b/other.c", "");
    drive.MakeSymlink("a/root", "..");
    const auto run = OnDrive(drive, {"cd a", "whereis -s *.c"});
    EXPECT_EQ(Sorted(run.Prints()),
              (Texts{".\\MINE.C\n", ".\\ROOT\\B\\OTHER.C\n", ".\\ROOT\\TOP.C\n"}));
}

// Links out of the current directory, each to a directory of its own: the walk
// records every one it has walked, however many there are.
TEST(WhereisLinks, WithSEveryLinkOutOfTheCurrentDirectoryIsWalkedHoweverMany) {
    constexpr int kLinks = 300;
    TempDir drive;
    drive.Mkdir("here");
    Texts expected;
    for (int k = 0; k < kLinks; ++k) {
        const std::string n = std::to_string(k);
        drive.Write("out/d" + n + "/f" + n + ".c", "");
        drive.MakeSymlink("here/l" + n, "../out/d" + n);
        expected.push_back(".\\L" + n + "\\F" + n + ".C\n");
    }
    const auto prints = OnDrive(drive, {"cd here", "whereis -s *.c"}).Prints();
    EXPECT_EQ(prints.size(), expected.size());
    EXPECT_EQ(Sorted(prints), Sorted(expected));
    // A second link to two of them and one back to the start: however large the set
    // of walked directories has grown, each is still walked once.
    drive.MakeSymlink("here/again0", "../out/d0");
    drive.MakeSymlink("here/again299", "../out/d299");
    drive.MakeSymlink("out/d150/back", "../../here");
    const auto again = OnDrive(drive, {"cd here", "whereis -s *.c"}).Prints();
    ASSERT_EQ(again.size(), expected.size()) << testing::PrintToString(again);
    for (int k = 0; k < kLinks; ++k) {
        const std::string tail = "\\F" + std::to_string(k) + ".C\n";
        EXPECT_EQ(std::count_if(again.begin(), again.end(),
                                [&](const std::string& line) {
                                    return line.size() > tail.size() &&
                                           line.compare(line.size() - tail.size(), tail.size(),
                                                        tail) == 0;
                                }),
                  1)
            << tail;
    }
}

TEST(Whereis, OneYieldAtTheStartOfEachDirectoryAndNowhereElse) {
    TempDir drive;
    drive.Write("one.c", "");
    drive.Write("two.c", "");
    drive.Write("a/three.c", "");
    drive.Write("a/b/four.c", "");
    drive.Mkdir("c");
    drive.Write(".hidden/five.c", "");
    const auto run = OnDrive(drive, {"whereis *.c"});
    Texts events;
    for (const auto& name : run.Events())
        if (name == "yield" || name == "print") events.push_back(name);
    // root: yield, two files; then a, a\b and c in directory order, each with its yield.
    ASSERT_EQ(run.Count("yield"), 4u) << testing::PrintToString(events);
    ASSERT_EQ(run.Count("print"), 4u);
    EXPECT_EQ(Texts(events.begin(), events.begin() + 3), (Texts{"yield", "print", "print"}));
    const Texts a_first = {"yield", "print", "yield", "print", "yield"};
    const Texts c_first = {"yield", "yield", "print", "yield", "print"};
    const Texts rest(events.begin() + 3, events.end());
    EXPECT_TRUE(rest == a_first || rest == c_first) << testing::PrintToString(events);
    EXPECT_EQ(OnDrive(drive, {"whereis *.c *.h"}).Count("yield"), 8u) << "a walk per pattern";
}

// ---- In process, through the layer's hook: the host renames a directory of the walk and
// puts a link out of the drive in its place at the very moment the walk enters a
// directory. Each search of the walk goes on from the directory the search of the level
// above holds, also after many searches in the levels below it have ended; a name that
// no longer reaches what it reached is never walked on.

class WhereisSwapped : public testing::Test {
protected:
    void SetUp() override {
        outside_.Write("d5/secret.c", "");
        outside_.Write("d6/secret.c", "");
        outside_.Write("secret.c", "");
        for (int k = 1; k <= 6; ++k) drive_.Write("tree/d" + std::to_string(k) + "/f.c", "");
        ASSERT_EQ(ombrel::dos::Mount('C', drive_.path().string()).error(), "");
    }
    void TearDown() override {
        ombrel::dos::SetBeforeEnterHook({});
        ombrel::dos::UnmountAll();
    }

    // When the walk is about to enter the fifth of TREE's subdirectories, after the
    // searches of four have ended, the host directory `swapped` ("tree", or that
    // subdirectory when empty) becomes its name with ".old" and a link out of the
    // drive takes its name. `entered_` gets the subdirectories entered, in order.
    void SwapAtTheFifth(const std::string& swapped) {
        ombrel::dos::SetBeforeEnterHook([this, swapped](const std::string& name) {
            if (name == "tree") return;
            entered_.push_back(name);
            if (entered_.size() != 5) return;
            const std::string relative = swapped.empty() ? "tree/" + name : swapped;
            const std::string host = (drive_ / relative).string();
            ASSERT_EQ(0, std::rename(host.c_str(), (host + ".old").c_str()));
            drive_.MakeSymlink(relative, outside_.path().string());
        });
    }

    Texts Walk(std::vector<std::string> words) {
        e2e::LoadedCommand whereis("whereis");
        EXPECT_TRUE(whereis.loaded());
        EXPECT_EQ(whereis.Run(words), 1);
        return Sorted(whereis.TakePrints());
    }

    // The lines for TREE's subdirectories `names`, from the root or with -s from TREE.
    static Texts LinesOf(const Texts& names, const std::string& before) {
        Texts lines;
        for (std::string name : names) {
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            lines.push_back(before + name + "\\F.C\n");
        }
        return Sorted(lines);
    }

    TempDir drive_;
    TempDir outside_;
    Texts entered_;
    const Texts all_ = {"d1", "d2", "d3", "d4", "d5", "d6"};
};

// TREE, which the walk holds, was renamed and a link took its name while the walk was
// in it: the search after that finds the name leads elsewhere, and the walk goes no
// further into it than the directory it was entering.
TEST_F(WhereisSwapped, AnAncestorSwappedForALinkIsWalkedNoFurther) {
    SwapAtTheFifth("tree");
    const Texts lines = Walk({"whereis", "*.c"});
    ASSERT_EQ(entered_.size(), 5u) << "the sixth is never entered";
    EXPECT_EQ(lines, LinesOf(entered_, "\\TREE\\"));
}

// The current directory is held, not named: renamed on the host while the walk is in
// it, it is still the directory walked, to its end, and the link that took its name is
// never followed.
TEST_F(WhereisSwapped, TheCurrentDirectoryIsWalkedWholeWhateverTakesItsName) {
    ASSERT_EQ(_chdir("C:\\TREE"), 0);
    SwapAtTheFifth("tree");
    EXPECT_EQ(Walk({"whereis", "-s", "*.c"}), LinesOf(all_, ".\\"));
    EXPECT_EQ(entered_.size(), 6u);
}

// The directory about to be entered becomes a link: it is not entered, and nothing of
// where the link leads is sent; its siblings are walked as before.
TEST_F(WhereisSwapped, ADirectorySwappedAsItIsEnteredIsNotEntered) {
    SwapAtTheFifth("");
    const Texts lines = Walk({"whereis", "*.c"});
    ASSERT_EQ(entered_.size(), 6u);
    Texts walked = all_;
    std::erase(walked, entered_[4]);
    EXPECT_EQ(lines, LinesOf(walked, "\\TREE\\"));
}

// The matcher, through the module: one file on the drive, one pattern.
struct MatchCase {
    std::string pattern;
    std::string name;  // the entry's 8.3 name, in the Windows character set
    bool matches;
};

const MatchCase kMatchCases[] = {
    {"*.*", "MAIN.C", true},
    {"*.*", "README", false},
    {"*", "README", true},
    {"*", "MAIN.C", false},
    {"*.c", "MAIN.C", true},
    {"m*x.c", "MAIN.C", true},
    {"?ain.c", "MAIN.C", true},
    {"main?c", "MAIN.C", true},
    {"*.c*", "MAIN.CPP", true},
    {"main", "MAIN.C", false},
    {"main.*", "MAIN", false},
    {"sub\\*.c", "MAIN.C", false},
    {"\\main.c", "MAIN.C", false},
    {"MAIN.C", "MAIN.C", true},
    {"main.cp", "MAIN.CPP", false},
    {"*.", "README", false},
    {"readme", "README", true},
    {"readme", "README.TXT", false},
    // "?" where the name has ended takes nothing; what follows it must end there too.
    {"readme?", "README", true},
    {"main.c??", "MAIN.C", true},
    {"read?e", "READ", false},
    {"rea?", "README", false},
    // Only ASCII letters are folded: bytes above 0x7F match themselves alone.
    {"\xC4.TXT", "\xC4.TXT", true},
    {"\xE4.txt", "\xC4.TXT", false},
    {"?.txt", "\xC4.TXT", true},
};

TEST(WhereisInProcess, TheMatcherTable) {
    e2e::LoadedCommand whereis("whereis");
    ASSERT_TRUE(whereis.loaded());
    for (const MatchCase& c : kMatchCases) {
        TempDir drive;
        // The host holds names in UTF-8; 0xC4 is "Ä".
        std::string host = c.name;
        if (host[0] == '\xC4') host = "\xC3\x84" + host.substr(1);
        drive.Write(host, "");
        ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
        EXPECT_EQ(whereis.Run({"whereis", c.pattern}), 1);
        const Texts expected = c.matches ? Texts{"\\" + c.name + "\n"} : Texts{};
        EXPECT_EQ(whereis.TakePrints(), expected) << c.pattern << " against " << c.name;
        ombrel::dos::UnmountAll();
    }
}

// When the roots cannot be recorded (the first block, or its first growth, is refused)
// every link is walked all the same: each match comes at least once, the walk's own
// files once, no loop is walked round, and no block is kept. The module's first block
// holds 16 roots, its first growth 32.
struct GrowthFailureCase {
    const char* what;
    uint32_t bytes;  // the size of the refused requests, 0 for none
};

const GrowthFailureCase kGrowthFailureCases[] = {
    {"no failure", 0},
    {"no first block", 16 * sizeof(DirIdentity)},
    {"no first growth", 32 * sizeof(DirIdentity)},
};

TEST(WhereisInProcess, ARootSetThatCannotGrowLeavesNoMatchOut) {
    constexpr int kLinks = 40;
    TempDir drive;
    drive.Write("here/own.c", "");
    std::map<std::string, int> expected = {{".\\OWN.C\n", 1}};
    for (int k = 0; k < kLinks; ++k) {
        const std::string n = std::to_string(k);
        drive.Write("out/d" + n + "/f" + n + ".c", "");
        drive.MakeSymlink("here/l" + n, "../out/d" + n);
        expected["\\F" + n + ".C\n"] = 1;
    }
    drive.MakeSymlink("here/again0", "../out/d0");
    drive.MakeSymlink("out/d5/back", "../../here");
    drive.MakeSymlink("out/d7/self", ".");
    drive.MakeSymlink("out/d9/up", "..");
    e2e::LoadedCommand whereis("whereis");
    ASSERT_TRUE(whereis.loaded());
    for (const GrowthFailureCase& c : kGrowthFailureCases) {
        ASSERT_EQ(ombrel::dos::Mount('C', drive.path().string()).error(), "");
        ASSERT_EQ(_chdir("C:\\HERE"), 0);
        const std::vector<HGLOBAL> probes = e2e::NextGlobalHandles();
        if (c.bytes != 0) ombrel::kernel::FailAllocations(c.bytes, 1000000);
        EXPECT_EQ(whereis.Run({"whereis", "-s", "*.c"}), 1) << c.what;
        ombrel::kernel::ClearAllocationFailures();
        for (const HGLOBAL probe : probes)
            EXPECT_EQ(GlobalSize(probe), 0u) << c.what << ": a global block was kept";
        // Each line by the file it names: the path before it is the link met first.
        std::map<std::string, int> got;
        for (const std::string& line : whereis.TakePrints()) {
            // A loop is never walked round: not through a link back into the
            // directory it is in or into the start, nor twice up through "up".
            EXPECT_EQ(line.find("\\SELF\\"), std::string::npos) << c.what << ": " << line;
            EXPECT_EQ(line.find("\\BACK\\"), std::string::npos) << c.what << ": " << line;
            const auto up = line.find("\\UP\\");
            EXPECT_TRUE(up == std::string::npos || line.find("\\UP\\", up + 1) == std::string::npos)
                << c.what << ": " << line;
            const auto file = line.rfind('\\');
            got[line == ".\\OWN.C\n" ? line : line.substr(file)] += 1;
        }
        if (c.bytes == 0) {
            EXPECT_EQ(got, expected) << c.what << ": each file once";
        } else {
            EXPECT_EQ(got[".\\OWN.C\n"], 1) << c.what << ": the walk's own file once";
            for (auto& [file, count] : got) count = count > 0 ? 1 : 0;
            EXPECT_EQ(got, expected) << c.what << ": each file at least once";
        }
        ombrel::dos::UnmountAll();
    }
}

}  // namespace
