// comp end to end: how the two words pair up, the verdicts block by block, the reads and
// yields each comparison takes, every failure report, the true lengths of large files,
// and the buffers and files each path leaves as it found them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ombkit/host.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"
#include "platform/support/faults.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/inprocess.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;
using Texts = std::vector<std::string>;
// One entry's line: its heading, then its verdict.
using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

const std::string kOk = "Files compare OK\n";
const std::string kDiffer = "Files DIFFER!\n";
const std::string kSizes = "Files are different sizes\n";

std::string Heading(const std::string& first, const std::string& second) {
    return first + " AND " + second + "...\t";
}
std::string CantOpen(const std::string& path) {
    return "Can't open/find file " + path + "\n";
}
std::string CantRead(const std::string& path) {
    return "Can't read file " + path + "\n";
}

// The prints of a run as heading/verdict pairs, sorted: matches come in directory order.
Pairs SortedPairs(const Texts& prints) {
    Pairs pairs;
    EXPECT_EQ(prints.size() % 2, 0u) << testing::PrintToString(prints);
    for (size_t i = 0; i + 1 < prints.size(); i += 2) pairs.emplace_back(prints[i], prints[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Bytes that differ from block to block, so that a block compared with the wrong one
// never passes.
std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// Drive C and drive D, and the lines run with C current.
e2e::Run OnTwoDrives(const TempDir& c, const TempDir& d, const std::vector<std::string>& lines,
                     std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--mount", "D=" + d.path().string()});
    return OnDrive(c, lines, extra);
}

// Sets an environment variable for the runs in one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// ---- How the words pair up.
//
// C:  A.TXT = B.TXT; M.C = X.C; DOCS\D.DAT; SRC\M.C the same as D:\BAK\M.C, which has the
//     length of C:\M.C but not its bytes; D:\BAK\D.DAT one byte longer than DOCS\D.DAT;
//     no X.C in D:\BAK.
void LayOutPairs(const TempDir& c, const TempDir& d) {
    c.Write("a.txt", "alpha");
    c.Write("b.txt", "alpha");
    c.Write("m.c", "main 1");
    c.Write("x.c", "main 1");
    c.Write("docs/d.dat", "data");
    c.Write("src/m.c", "main 2");
    d.Write("bak/m.c", "main 2");
    d.Write("bak/d.dat", "data!");
}

struct PairCase {
    std::string name;
    std::string line;
    std::string cwd;  // the current directory of C, "" for the root
    Pairs pairs;      // sorted
};
TABLE_ROW_PRINTS(PairCase, row.name)

class CompPairing : public testing::TestWithParam<PairCase> {};

TEST_P(CompPairing, ComparesThesePairs) {
    TempDir c, d;
    LayOutPairs(c, d);
    std::vector<std::string> extra;
    if (!GetParam().cwd.empty()) extra = {"--cd", GetParam().cwd};
    const auto run = OnTwoDrives(c, d, {GetParam().line}, extra);
    Pairs expected = GetParam().pairs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedPairs(run.Prints()), expected) << GetParam().line;
}

const PairCase kPairCases[] = {
    {"TwoFiles", "comp a.txt b.txt", "", {{Heading("a.txt", "b.txt"), kOk}}},
    {"EveryMatchWithOneFile",
     "comp *.c x.c",
     "",
     {{Heading("M.C", "x.c"), kOk}, {Heading("X.C", "x.c"), kOk}}},
    {"EveryMatchWithItsNameInADirectoryOfAnotherDrive",
     "comp *.c d:\\bak",
     "",
     {{Heading("M.C", "d:\\bak\\M.C"), kDiffer},
      {Heading("X.C", "d:\\bak\\X.C"), CantOpen("d:\\bak\\X.C")}}},
    {"DirectoryWithDirectory",
     "comp docs d:\\bak",
     "",
     {{Heading("docs\\D.DAT", "d:\\bak\\D.DAT"), kSizes}}},
    {"DirectoryWithItsSeparatorWithDirectory",
     "comp docs\\ d:\\bak",
     "",
     {{Heading("docs\\D.DAT", "d:\\bak\\D.DAT"), kSizes}}},
    {"PrefixAsTypedWithDirectoryWithItsSeparator",
     "comp c:\\src\\*.c d:\\bak\\",
     "",
     {{Heading("c:\\src\\M.C", "d:\\bak\\M.C"), kOk}}},
    {"RootPrefixTakesTheFirstFilesFromTheRoot",
     "comp \\*.c d:\\bak",
     "\\src",
     {{Heading("\\M.C", "d:\\bak\\M.C"), kDiffer},
      {Heading("\\X.C", "d:\\bak\\X.C"), CantOpen("d:\\bak\\X.C")}}},
    {"SecondDriveFirstWithTheCurrentDirectoryOfTheFirstDrive",
     "comp d:\\bak\\*.* c:",
     "\\src",
     {{Heading("d:\\bak\\D.DAT", "c:D.DAT"), CantOpen("c:D.DAT")},
      {Heading("d:\\bak\\M.C", "c:M.C"), kOk}}},
    {"AFileWithItself", "comp x.c x.c", "", {{Heading("x.c", "x.c"), kOk}}},
};

INSTANTIATE_TEST_SUITE_P(Table, CompPairing, testing::ValuesIn(kPairCases),
                         [](const auto& info) { return info.param.name; });

// ---- Verdicts, block by block.

struct ContentCase {
    std::string name;
    std::string first;
    std::string second;
    std::string verdict;
    size_t yields;   // the equal block pairs and the one after the entry
    uint32_t reads;  // _lread calls: any further read would fail
};
TABLE_ROW_PRINTS(ContentCase, row.name)

class CompContents : public testing::TestWithParam<ContentCase> {};

// The reads after the expected ones are made to fail: a comparison that reads beyond the
// first differing block, or reads at all when the lengths differ, reports a read failure.
TEST_P(CompContents, GivesThisVerdictWithTheseReadsAndYields) {
    TempDir c;
    c.Write("a.bin", GetParam().first);
    c.Write("b.bin", GetParam().second);
    const ScopedEnv fail("OMBREL_FAIL_IO", "read@" + std::to_string(GetParam().reads) + "x99");
    const auto run = OnDrive(c, {"comp a.bin b.bin"});
    EXPECT_EQ(run.Prints(), (Texts{Heading("a.bin", "b.bin"), GetParam().verdict}));
    EXPECT_EQ(run.Count("yield"), GetParam().yields);
}

const size_t kLong = 70000;  // blocks of 32,768, 32,768 and 4,464 bytes
const std::string kBytes = Pattern(kLong);

const ContentCase kContentCases[] = {
    {"EqualInThreeBlocks", kBytes, kBytes, kOk, 4, 7},
    {"EmptyFiles", "", "", kOk, 1, 1},
    {"EqualInExactlyOneBlock", kBytes.substr(0, 32768), kBytes.substr(0, 32768), kOk, 2, 3},
    {"EqualInExactlyTwoBlocks", kBytes.substr(0, 65536), kBytes.substr(0, 65536), kOk, 3, 5},
    {"OneByteAtTheStart", kBytes, Flipped(kBytes, 0), kDiffer, 1, 2},
    {"OneByteInTheMiddle", kBytes, Flipped(kBytes, kLong / 2), kDiffer, 2, 4},
    {"LastByteOfTheFirstBlock", kBytes, Flipped(kBytes, 32767), kDiffer, 1, 2},
    {"FirstByteOfTheSecondBlock", kBytes, Flipped(kBytes, 32768), kDiffer, 2, 4},
    {"LastByteOfTheFile", kBytes, Flipped(kBytes, kLong - 1), kDiffer, 3, 6},
    {"LastByteOfAOneByteFile", "a", "b", kDiffer, 1, 2},
    {"FirstIsTheStartOfTheSecond", kBytes.substr(0, 100), kBytes, kSizes, 1, 0},
    {"SecondIsTheStartOfTheFirst", kBytes, kBytes.substr(0, 100), kSizes, 1, 0},
    {"EmptyAndNot", "", "x", kSizes, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CompContents, testing::ValuesIn(kContentCases),
                         [](const auto& info) { return info.param.name; });

TEST(Comp, EachEntryYieldsAfterItsVerdictAndEachEqualBlockPairAfterItsComparison) {
    TempDir c, d;
    c.Write("a.bin", kBytes);
    d.Write("a.bin", kBytes);
    c.Write("e.bin", "");
    d.Write("e.bin", "");
    const auto run = OnTwoDrives(c, d, {"comp *.bin d:"});
    Texts events;
    for (const auto& event : run.trace) {
        const std::string name = event.value("event", "");
        if (name == "yield") events.push_back("yield");
        if (name == "print") events.push_back(event.value("text", ""));
    }
    const Texts long_pair = {Heading("A.BIN", "d:A.BIN"), "yield", "yield", "yield", kOk, "yield"};
    const Texts empty_pair = {Heading("E.BIN", "d:E.BIN"), kOk, "yield"};
    Texts long_first = long_pair, empty_first = empty_pair;
    long_first.insert(long_first.end(), empty_pair.begin(), empty_pair.end());
    empty_first.insert(empty_first.end(), long_pair.begin(), long_pair.end());
    EXPECT_TRUE(events == long_first || events == empty_first) << testing::PrintToString(events);
}

// ---- What is sent when there is nothing to compare.

struct NothingCase {
    std::string name;
    std::string line;
    std::string print;
};
TABLE_ROW_PRINTS(NothingCase, row.name)

class CompNothing : public testing::TestWithParam<NothingCase> {};

TEST_P(CompNothing, SendsOneReport) {
    TempDir c, d;
    LayOutPairs(c, d);
    c.Mkdir("empty/inner");
    c.Write(".hidden.c", "hidden");
    const auto run = OnTwoDrives(c, d, {GetParam().line});
    EXPECT_EQ(run.Prints(), (Texts{GetParam().print})) << GetParam().line;
    EXPECT_EQ(run.Count("yield"), 0u);
}

const std::string kTooLong = e2e::DotSteps(63) + "a.txt";  // 131 characters

const NothingCase kNothingCases[] = {
    {"NoMatch", "comp nosuch.* x.c", "couldn't compare nosuch.* to x.c\n"},
    {"NoMatchSecondADirectoryShowsItsSeparator", "comp nosuch.* d:\\bak",
     "couldn't compare nosuch.* to d:\\bak\\\n"},
    {"NoSuchFile", "comp nosuch.txt b.txt", "couldn't compare nosuch.txt to b.txt\n"},
    {"ADirectoryWithoutOrdinaryFiles", "comp empty x.c", "couldn't compare empty\\*.* to x.c\n"},
    {"HiddenFilesAreNotFound", "comp .hidden.c x.c", "couldn't compare .hidden.c to x.c\n"},
    {"AMissingDirectory", "comp nodir\\*.c x.c", "couldn't compare nodir\\*.c to x.c\n"},
    {"FirstTooLongForThePathBuffer", "comp " + kTooLong + " b.txt",
     "couldn't compare " + kTooLong + " to b.txt\n"},
    {"SecondTooLongForThePathBuffer", "comp a.txt " + kTooLong,
     "couldn't compare a.txt to " + kTooLong + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, CompNothing, testing::ValuesIn(kNothingCases),
                         [](const auto& info) { return info.param.name; });

TEST(Comp, PathsThatJustFitTheBufferAreCompared) {
    TempDir c;
    c.Write("a.txt", "alpha");
    c.Write("b.txt", "alpha");
    const std::string first = e2e::DotSteps(62) + "a.txt";  // 129 characters
    EXPECT_EQ(OnDrive(c, {"comp " + first + " b.txt"}).Prints(),
              (Texts{Heading(first, "b.txt"), kOk}));
}

// Behind a prefix of 120 characters A.TXT fits the path buffer and LONGNAME.TXT does
// not: that match is reported with its whole path as a file that cannot be opened.
TEST(Comp, AMatchWhoseFirstPathDoesNotFitCannotBeOpenedAndTheOthersAreCompared) {
    TempDir c, d;
    c.Write("a.txt", "alpha");
    c.Write("longname.txt", "long");
    d.Write("a.txt", "alpha");
    d.Write("longname.txt", "long");
    const std::string prefix = e2e::DotSteps(60);
    const auto run = OnTwoDrives(c, d, {"comp " + prefix + "*.txt d:\\"});
    const Pairs expected = {
        {Heading(prefix + "A.TXT", "d:\\A.TXT"), kOk},
        {Heading(prefix + "LONGNAME.TXT", "d:\\LONGNAME.TXT"), CantOpen(prefix + "LONGNAME.TXT")}};
    EXPECT_EQ(SortedPairs(run.Prints()), expected);
}

TEST(Comp, AMatchWhoseSecondPathDoesNotFitCannotBeOpenedAndTheOthersAreCompared) {
    TempDir c;
    c.Write("a.txt", "alpha");
    c.Write("longname.txt", "long");
    const std::string directory = e2e::DotSteps(60);  // the current directory, 120 characters
    const auto run = OnDrive(c, {"comp *.txt " + directory});
    const Pairs expected = {{Heading("A.TXT", directory + "A.TXT"), kOk},
                            {Heading("LONGNAME.TXT", directory + "LONGNAME.TXT"),
                             CantOpen(directory + "LONGNAME.TXT")}};
    EXPECT_EQ(SortedPairs(run.Prints()), expected);
}

// ---- Reads that fail: reported for the file whose read failed, then the next entry.

struct ReadFailureCase {
    std::string name;
    std::string rule;  // OMBREL_FAIL_IO
    std::string failed;
    size_t yields;
};
TABLE_ROW_PRINTS(ReadFailureCase, row.name)

class CompReadFailure : public testing::TestWithParam<ReadFailureCase> {};

TEST_P(CompReadFailure, IsReportedAndNeverTakenForData) {
    TempDir c;
    c.Write("a.bin", kBytes);
    c.Write("b.bin", kBytes);
    const ScopedEnv fail("OMBREL_FAIL_IO", GetParam().rule);
    const auto run = OnDrive(c, {"comp a.bin b.bin"});
    EXPECT_EQ(run.Prints(), (Texts{Heading("a.bin", "b.bin"), CantRead(GetParam().failed)}));
    EXPECT_EQ(run.Count("yield"), GetParam().yields);
}

const ReadFailureCase kReadFailureCases[] = {
    {"FirstFilesFirstBlock", "read", "a.bin", 1},
    {"SecondFilesFirstBlock", "read@1", "b.bin", 1},
    {"FirstFilesSecondBlock", "read@2", "a.bin", 2},
    {"SecondFilesLastBlock", "read@5", "b.bin", 3},
    {"FirstFilesEndOfFile", "read@6", "a.bin", 4},
};

INSTANTIATE_TEST_SUITE_P(Table, CompReadFailure, testing::ValuesIn(kReadFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST(Comp, AReadFailureEndsThatEntryOnly) {
    TempDir c, d;
    for (const char* name : {"a.bin", "b.bin"}) {
        c.Write(name, kBytes);
        d.Write(name, kBytes);
    }
    const ScopedEnv fail("OMBREL_FAIL_IO", "read");
    const auto prints = OnTwoDrives(c, d, {"comp *.bin d:\\"}).Prints();
    ASSERT_EQ(prints.size(), 4u) << testing::PrintToString(prints);
    // The first entry found meets the failing read; the second compares as usual.
    const std::string first = prints[0].substr(0, prints[0].find(' '));
    EXPECT_EQ(prints[1], CantRead(first));
    EXPECT_EQ(prints[3], kOk);
    EXPECT_NE(prints[2], prints[0]);
}

// ---- Files past 2 GiB and 4 GiB, sparse: the lengths are the true ones.

struct LargeCase {
    std::string name;
    int64_t first;
    int64_t second;
    std::string verdict;
};
TABLE_ROW_PRINTS(LargeCase, row.name)

class CompLarge : public testing::TestWithParam<LargeCase> {};

TEST_P(CompLarge, LengthsAreTheTrueSizes) {
    TempDir c;
    c.Write("a.bin", "");
    c.Write("b.bin", "x");  // the first byte differs; the rest are holes
    ASSERT_EQ(0, ::truncate((c / "a.bin").c_str(), GetParam().first));
    ASSERT_EQ(0, ::truncate((c / "b.bin").c_str(), GetParam().second));
    EXPECT_EQ(OnDrive(c, {"comp a.bin b.bin"}).Prints(),
              (Texts{Heading("a.bin", "b.bin"), GetParam().verdict}));
}

constexpr int64_t kGiB = int64_t{1} << 30;

const LargeCase kLargeCases[] = {
    {"ThreeAndFiveGiB", 3 * kGiB, 5 * kGiB, kSizes},
    {"FourGiBAndOneByteAndOneByte", 4 * kGiB + 1, 1, kSizes},
    {"TwoGiBAndSixGiB", 2 * kGiB, 6 * kGiB, kSizes},
    {"EqualLengthsPastFourGiBAreRead", 5 * kGiB + 7, 5 * kGiB + 7, kDiffer},
    {"EqualLengthsPastTwoGiBAreRead", 3 * kGiB, 3 * kGiB, kDiffer},
};

INSTANTIATE_TEST_SUITE_P(Table, CompLarge, testing::ValuesIn(kLargeCases),
                         [](const auto& info) { return info.param.name; });

// ---- In process: what each path leaves behind.

// The handles the next load of comp gives its two buffers: freed handles are handed out
// again, the last one freed first.
std::pair<HGLOBAL, HGLOBAL> HandlesOfTheNextBuffers() {
    const HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 1);
    const HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 1);
    GlobalFree(second);
    GlobalFree(first);
    return {first, second};
}

class CompInProcess : public testing::Test {
protected:
    void SetUp() override {
        c_.Write("a.bin", kBytes);
        c_.Write("b.bin", kBytes);
        c_.Write("d.bin", Flipped(kBytes, kLong - 1));
        c_.Write("s.bin", "short");
        ASSERT_EQ(ombrel::dos::Mount('C', c_.path().string()).error(), "");
    }
    void TearDown() override {
        ombrel::dos::ClearFileIoFailures();
        ombrel::ombkit::SetYieldHook(nullptr);
        ombrel::dos::UnmountAll();
    }

    // Neither file is still open: each can be had with every other open denied.
    static void ExpectClosed(const char* path, const std::string& context) {
        const HFILE file = _lopen(path, OF_READ | OF_SHARE_EXCLUSIVE);
        EXPECT_NE(file, HFILE_ERROR) << path << " left open by " << context;
        if (file != HFILE_ERROR) _lclose(file);
    }

    TempDir c_;
};

TEST_F(CompInProcess, TheBuffersAreUnlockedBetweenCommandsAndLockedWhileOneRuns) {
    const auto [probe1, probe2] = HandlesOfTheNextBuffers();
    e2e::LoadedCommand comp("comp");
    ASSERT_TRUE(comp.loaded());
    ASSERT_EQ(GlobalSize(probe1), 32768u);
    ASSERT_EQ(GlobalSize(probe2), 32768u);

    // A lock of our own on top: still locked after its unlock while the command holds one.
    int locked_yields = 0, yields = 0;
    ombrel::ombkit::SetYieldHook([&] {
        ++yields;
        bool both = true;
        for (const HGLOBAL block : {probe1, probe2}) {
            GlobalLock(block);
            both = GlobalUnlock(block) && both;
        }
        locked_yields += both;
    });
    const std::vector<std::vector<std::string>> commands = {
        {"comp"},
        {"comp", "a.bin", "b.bin"},
        {"comp", "a.bin", "d.bin"},
        {"comp", "a.bin", "s.bin"},
        {"comp", "a.bin", "nosuch.bin"},
        {"comp", "nosuch.*", "b.bin"},
        {"comp", e2e::DotSteps(63) + "a.bin", "b.bin"},
    };
    for (const auto& words : commands) {
        EXPECT_EQ(comp.Run(std::vector<std::string>(words)), 1);
        const std::string line = testing::PrintToString(words);
        EXPECT_EQ(yields, locked_yields) << line << ": a yield with the buffers unlocked";
        EXPECT_FALSE(GlobalUnlock(probe1)) << line << " left the first buffer locked";
        EXPECT_FALSE(GlobalUnlock(probe2)) << line << " left the second buffer locked";
    }
    EXPECT_GT(yields, 0);
}

TEST_F(CompInProcess, EveryPathClosesBothFiles) {
    e2e::LoadedCommand comp("comp");
    ASSERT_TRUE(comp.loaded());
    struct Case {
        std::vector<std::string> words;
        Texts prints;
        int read_fails_after;  // -1: no read fails
    };
    const Case cases[] = {
        {{"comp", "a.bin", "b.bin"}, {Heading("a.bin", "b.bin"), kOk}, -1},
        {{"comp", "a.bin", "d.bin"}, {Heading("a.bin", "d.bin"), kDiffer}, -1},
        {{"comp", "a.bin", "s.bin"}, {Heading("a.bin", "s.bin"), kSizes}, -1},
        {{"comp", "a.bin", "nosuch.bin"},
         {Heading("a.bin", "nosuch.bin"), CantOpen("nosuch.bin")},
         -1},
        {{"comp", "a.bin", "b.bin"}, {Heading("a.bin", "b.bin"), CantRead("a.bin")}, 2},
        {{"comp", "a.bin", "b.bin"}, {Heading("a.bin", "b.bin"), CantRead("b.bin")}, 3},
    };
    for (const Case& k : cases) {
        if (k.read_fails_after >= 0)
            ombrel::dos::FailFileIo({ombrel::dos::IoOperation::kRead,
                                     static_cast<uint32_t>(k.read_fails_after), 1, EIO});
        EXPECT_EQ(comp.Run(std::vector<std::string>(k.words)), 1);
        const std::string line = testing::PrintToString(k.words);
        EXPECT_EQ(comp.TakePrints(), k.prints) << line;
        ombrel::dos::ClearFileIoFailures();
        for (const char* path : {"C:\\A.BIN", "C:\\B.BIN", "C:\\D.BIN", "C:\\S.BIN"})
            ExpectClosed(path, line);
    }
}

// Both opens deny writing: a file another open may write to cannot be compared, a file
// others only read can, and whichever open fails, the other file is closed again.
TEST_F(CompInProcess, AFileHeldByAnotherOpenCannotBeOpened) {
    e2e::LoadedCommand comp("comp");
    ASSERT_TRUE(comp.loaded());
    struct Case {
        const char* held;
        int16_t mode;
        Texts prints;
    };
    const Case cases[] = {
        {"C:\\A.BIN", OF_READ | OF_SHARE_EXCLUSIVE, {Heading("a.bin", "b.bin"), CantOpen("a.bin")}},
        {"C:\\B.BIN", OF_READ | OF_SHARE_EXCLUSIVE, {Heading("a.bin", "b.bin"), CantOpen("b.bin")}},
        {"C:\\A.BIN",
         OF_WRITE | OF_SHARE_DENY_NONE,
         {Heading("a.bin", "b.bin"), CantOpen("a.bin")}},
        {"C:\\B.BIN",
         OF_READWRITE | OF_SHARE_DENY_NONE,
         {Heading("a.bin", "b.bin"), CantOpen("b.bin")}},
        {"C:\\B.BIN", OF_READ | OF_SHARE_DENY_WRITE, {Heading("a.bin", "b.bin"), kOk}},
        {"C:\\A.BIN", OF_READ | OF_SHARE_DENY_NONE, {Heading("a.bin", "b.bin"), kOk}},
    };
    for (const Case& k : cases) {
        const HFILE held = _lopen(k.held, k.mode);
        ASSERT_NE(held, HFILE_ERROR) << k.held;
        EXPECT_EQ(comp.Run({"comp", "a.bin", "b.bin"}), 1);
        EXPECT_EQ(comp.TakePrints(), k.prints) << k.held << " held in mode " << k.mode;
        _lclose(held);
        ExpectClosed("C:\\A.BIN", k.held);
        ExpectClosed("C:\\B.BIN", k.held);
    }
}

// A file whose length changes while it is compared: the yield after the first block pair
// sets its length on the host, as another process may (the opens deny writing only to
// opens through the layer). Its reads then deliver fewer or more bytes than comp measured:
// it is a file comp cannot read as measured, never a verdict, and comp writes nothing.
TEST_F(CompInProcess, AFileWhoseLengthChangesDuringTheCompareCannotBeRead) {
    e2e::LoadedCommand comp("comp");
    ASSERT_TRUE(comp.loaded());
    struct Case {
        const char* name;
        size_t length;        // of both files when comp measures them
        const char* changed;  // as typed, and its host name
        off_t new_length;
    };
    const Case cases[] = {
        {"the first shrinks to the block already read", kLong, "a.bin", 32768},
        {"the first shrinks within its next block", kLong, "a.bin", 40000},
        {"the second shrinks to the block already read", kLong, "b.bin", 32768},
        {"the second shrinks within its last block", kLong, "b.bin", kLong - 1},
        {"the first grows past a length of whole blocks", 65536, "a.bin", 65537},
        {"the second grows within its last block", kLong, "b.bin", kLong + 1},
        {"the second grows past a length of whole blocks", 65536, "b.bin", 65537},
    };
    for (const Case& k : cases) {
        c_.Write("a.bin", kBytes.substr(0, k.length));
        c_.Write("b.bin", kBytes.substr(0, k.length));
        e2e::FileTree expected = e2e::TreeOf(c_.path());
        expected[k.changed].resize(static_cast<size_t>(k.new_length), '\0');
        int yields = 0;
        ombrel::ombkit::SetYieldHook([&] {
            if (++yields == 1) {
                ASSERT_EQ(::truncate((c_ / k.changed).c_str(), k.new_length), 0) << k.name;
            }
        });
        EXPECT_EQ(comp.Run({"comp", "a.bin", "b.bin"}), 1);
        ombrel::ombkit::SetYieldHook(nullptr);
        EXPECT_GE(yields, 1) << k.name << ": no yield after the first block pair";
        EXPECT_EQ(comp.TakePrints(), (Texts{Heading("a.bin", "b.bin"), CantRead(k.changed)}))
            << k.name;
        EXPECT_EQ(e2e::TreeOf(c_.path()), expected) << k.name << ": the files are not as left";
        ExpectClosed("C:\\A.BIN", k.name);
        ExpectClosed("C:\\B.BIN", k.name);
    }
}

// ---- Loading and unloading.

TEST(CompLoad, DoesNotLoadWhenTheSecondBufferFailsAndGivesTheFirstBack) {
    const HGLOBAL probe = HandlesOfTheNextBuffers().first;
    ombrel::kernel::FailAllocations(32768, 1, /*skip=*/1);
    {
        e2e::LoadedCommand comp("comp");
        EXPECT_FALSE(comp.loaded()) << "the second compare buffer failed";
        EXPECT_EQ(comp.entry_result(), 0);
    }
    ombrel::kernel::ClearAllocationFailures();
    EXPECT_EQ(GlobalSize(probe), 0u) << "the first buffer is not kept";
}

TEST(CompLoad, UnloadingGivesBothBuffersBack) {
    const auto [probe1, probe2] = HandlesOfTheNextBuffers();
    {
        e2e::LoadedCommand comp("comp");
        ASSERT_TRUE(comp.loaded());
        EXPECT_EQ(GlobalSize(probe1), 32768u);
        EXPECT_EQ(GlobalSize(probe2), 32768u);
    }
    EXPECT_EQ(GlobalSize(probe1), 0u);
    EXPECT_EQ(GlobalSize(probe2), 0u);
}

TEST(CompLoad, TheHostGoesOnWhenTheSecondBufferFails) {
    TempDir c;
    const ScopedEnv fail("OMBREL_FAIL_ALLOC", "32768@1");
    EXPECT_EQ(OnDrive(c, {"comp a b"}).status, 1) << "the comp line could not be run";
    const auto run = OnDrive(c, {"comp a b", "type"});
    EXPECT_EQ(run.status, 0) << "the status is the last line's, which ran";
    ASSERT_GE(run.trace.size(), 1u);
    EXPECT_EQ(run.trace[0]["event"], "load");
    EXPECT_EQ(run.trace[0]["module"], "COMP");
    EXPECT_EQ(run.trace[0]["result"], 0);
    EXPECT_EQ(run.Prints(), (Texts{"usage: type file(s)\n"}));
}

}  // namespace
