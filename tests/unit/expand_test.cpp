// The expansion of file specifications that the file commands share, over real drives:
// the search pattern each command's words become, the paths every match gets, the
// variants of type/grep/del, copy, mv and comp, and the lengths that do and do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/module.h"
#include "tests/support/temp_drive.h"

namespace {

using ombrel::test::TempDrive;

// What the loop handed over for one match.
struct Seen {
    Seen(std::string p, std::string s = "", uint16_t t = 0)
        : path(std::move(p)), second(std::move(s)), too_long(t) {}
    std::string path;
    std::string second;  // "" without a pair
    uint16_t too_long = 0;
    bool operator==(const Seen&) const = default;
    bool operator<(const Seen& other) const {
        return path != other.path ? path < other.path : second < other.second;
    }
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{\"" << seen.path << "\", \"" << seen.second << "\", " << seen.too_long << "}";
}

struct Recorder {
    std::vector<Seen> seen;
    std::vector<int32_t> indexes;
    size_t stop_after = SIZE_MAX;
};

BOOL Record(HWND /*hwnd*/, const FileMatch* match, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    recorder->seen.push_back(
        {match->path, match->second != nullptr ? match->second : "", match->too_long});
    recorder->indexes.push_back(match->index);
    return recorder->seen.size() < recorder->stop_after;
}

std::vector<Seen> Sorted(std::vector<Seen> seen) {
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Drive C, current directory C:\WORK:
//   C:\R.TXT  C:\WORK\A.TXT  C:\WORK\M.C  C:\WORK\SUB\X.TXT  C:\WORK\DOCS\D.DAT
//   C:\SRC\S.C  C:\MANY\LONGNAME.TXT  C:\MANY\B.TXT
// Drive D: the directory D:\BAK. Drive A: A:\A.DAT. Drive Q is not mounted.
class Expand : public testing::Test {
protected:
    void SetUp() override {
        a_.WriteFile("a.dat", "a");
        d_.MakeDir("bak");
        c_ = std::make_unique<TempDrive>('C');
        c_->WriteFile("r.txt", "r");
        c_->WriteFile("work/a.txt", "a");
        c_->WriteFile("work/m.c", "m");
        c_->WriteFile("work/sub/x.txt", "x");
        c_->WriteFile("work/docs/d.dat", "d");
        c_->WriteFile("src/s.c", "s");
        c_->WriteFile("many/longname.txt", "l");
        c_->WriteFile("many/b.txt", "b");
        ASSERT_EQ(_chdir("C:\\WORK"), 0);
    }

    TempDrive a_{'A'};
    TempDrive d_{'D'};
    std::unique_ptr<TempDrive> c_;
};

// ---- copy, mv and comp: a source and a destination.

struct PairCase {
    const char* source;
    const char* destination;  // nullptr: none given
    uint16_t flags;
    std::string pattern;  // the search pattern, as reported when nothing matches
    int16_t status;       // of ForEachMatch
    std::vector<Seen> matches;
    std::string second_when_not_found = "";
};

constexpr uint16_t kCopy = EXPAND_DRIVE_RULES;
constexpr uint16_t kMv = 0;
constexpr uint16_t kComp = 0;

const PairCase kPairCases[] = {
    // The copy table: arguments, pattern, source and destination per entry.
    {"sub\\x.txt", nullptr, kCopy, "sub\\x.txt", EXPAND_FOUND, {{"sub\\x.txt", "X.TXT"}}},
    {"*.txt", "d:\\bak", kCopy, "*.txt", EXPAND_FOUND, {{"A.TXT", "d:\\bak\\A.TXT"}}},
    {"*.txt", "d:\\bak\\", kCopy, "*.txt", EXPAND_FOUND, {{"A.TXT", "d:\\bak\\A.TXT"}}},
    {"c:*.txt", "a:", kCopy, "c:*.txt", EXPAND_FOUND, {{"c:A.TXT", "a:A.TXT"}}},
    {"\\*.txt", "d:\\bak", kCopy, "\\*.txt", EXPAND_FOUND, {{"\\R.TXT", "d:\\bak\\R.TXT"}}},
    {"docs", "x.txt", kCopy, "docs\\*.*", EXPAND_FOUND, {{"docs\\D.DAT", "x.txt"}}},
    {"docs\\", "d:\\bak", kCopy, "docs\\*.*", EXPAND_FOUND, {{"docs\\D.DAT", "d:\\bak\\D.DAT"}}},
    {"a:", "d:\\bak", kCopy, "a:*.*", EXPAND_FOUND, {{"a:A.DAT", "d:\\bak\\A.DAT"}}},
    // copy's drive-only rules, on a drive ISDIRECTORY does not accept.
    {"a.txt", "q:", kCopy, "a.txt", EXPAND_FOUND, {{"a.txt", "q:A.TXT"}}},
    {"q:", "d:\\bak", kCopy, "q:*.*", EXPAND_NOT_FOUND, {}, "d:\\bak\\"},
    // A "?" without a "*"; a specification without wildcards stays as typed.
    {"?.txt", "d:\\bak", kCopy, "?.txt", EXPAND_FOUND, {{"A.TXT", "d:\\bak\\A.TXT"}}},
    {"A.tXt", "d:\\bak", kCopy, "A.tXt", EXPAND_FOUND, {{"A.tXt", "d:\\bak\\A.TXT"}}},
    {"c:\\work\\a.txt",
     nullptr,
     kCopy,
     "c:\\work\\a.txt",
     EXPAND_FOUND,
     {{"c:\\work\\a.txt", "A.TXT"}}},
    {"-v", nullptr, kCopy, "-v", EXPAND_NOT_FOUND, {}},
    {"docs\\*.txt", "d:\\bak", kCopy, "docs\\*.txt", EXPAND_NOT_FOUND, {}, "d:\\bak\\"},

    // mv: the same less the drive-only rules.
    {"a.txt", "q:", kMv, "a.txt", EXPAND_FOUND, {{"a.txt", "q:"}}},
    {"q:", "d:\\bak", kMv, "q:", EXPAND_NOT_FOUND, {}, "d:\\bak\\"},
    {"*.txt", "sub", kMv, "*.txt", EXPAND_FOUND, {{"A.TXT", "sub\\A.TXT"}}},
    {"sub\\x.txt", nullptr, kMv, "sub\\x.txt", EXPAND_FOUND, {{"sub\\x.txt", "X.TXT"}}},
    {"\\*.txt", "sub", kMv, "\\*.txt", EXPAND_FOUND, {{"\\R.TXT", "sub\\R.TXT"}}},
    {"docs", "sub", kMv, "docs\\*.*", EXPAND_FOUND, {{"docs\\D.DAT", "sub\\D.DAT"}}},
    {"a.txt", "new.txt", kMv, "a.txt", EXPAND_FOUND, {{"a.txt", "new.txt"}}},
    // A drive ISDIRECTORY accepts is a directory for mv too.
    {"c:*.txt", "a:", kMv, "c:*.txt", EXPAND_FOUND, {{"c:A.TXT", "a:A.TXT"}}},
    {"a:", "d:\\bak", kMv, "a:*.*", EXPAND_FOUND, {{"a:A.DAT", "d:\\bak\\A.DAT"}}},

    // The comp table.
    {"a.txt", "b.txt", kComp, "a.txt", EXPAND_FOUND, {{"a.txt", "b.txt"}}},
    {"*.c", "x.c", kComp, "*.c", EXPAND_FOUND, {{"M.C", "x.c"}}},
    {"*.c", "d:\\bak", kComp, "*.c", EXPAND_FOUND, {{"M.C", "d:\\bak\\M.C"}}},
    {"docs", "d:\\bak", kComp, "docs\\*.*", EXPAND_FOUND, {{"docs\\D.DAT", "d:\\bak\\D.DAT"}}},
    {"c:\\src\\*.c",
     "d:\\bak\\",
     kComp,
     "c:\\src\\*.c",
     EXPAND_FOUND,
     {{"c:\\src\\S.C", "d:\\bak\\S.C"}}},
    {"\\*.c", "d:\\bak", kComp, "\\*.c", EXPAND_NOT_FOUND, {}, "d:\\bak\\"},
    // Nothing matches: the pattern and the second path as they stand.
    {"nosuch.*", "x.c", kComp, "nosuch.*", EXPAND_NOT_FOUND, {}, "x.c"},
    {"nosuch.*", "d:\\bak", kComp, "nosuch.*", EXPAND_NOT_FOUND, {}, "d:\\bak\\"},
};

void PrintTo(const PairCase& c, std::ostream* out) {
    *out << "\"" << c.source << "\" \"" << (c.destination ? c.destination : "(none)") << "\" flags "
         << c.flags;
}

class ExpandPairs : public Expand, public testing::WithParamInterface<PairCase> {};

TEST_P(ExpandPairs, GiveThisPatternAndThesePaths) {
    const PairCase& c = GetParam();
    Expansion expansion;
    ASSERT_EQ(ExpandPair(&expansion, c.source, c.destination, c.flags), EXPAND_READY);
    EXPECT_EQ(std::string(expansion.first.text), c.pattern);
    Recorder recorder;
    EXPECT_EQ(ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder), c.status);
    EXPECT_EQ(recorder.seen, c.matches);
    if (c.status == EXPAND_NOT_FOUND) {
        EXPECT_EQ(std::string(expansion.first.text), c.pattern);
        EXPECT_EQ(std::string(expansion.second.text), c.second_when_not_found);
    }
}

std::string PairName(const testing::TestParamInfo<PairCase>& info) {
    const char* command = info.param.flags == kCopy ? "Copy" : "MvOrComp";
    return command + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Tables, ExpandPairs, testing::ValuesIn(kPairCases), PairName);

TEST_F(Expand, EachMatchReplacesTheNameBeforeItWhateverItsLength) {
    Expansion expansion;
    ASSERT_EQ(ExpandPair(&expansion, "\\many\\*.txt", "d:\\bak", kCopy), EXPAND_READY);
    Recorder recorder;
    EXPECT_EQ(ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder), EXPAND_FOUND);
    EXPECT_EQ(Sorted(recorder.seen), (std::vector<Seen>{
                                         {"\\many\\B.TXT", "d:\\bak\\B.TXT"},
                                         {"\\many\\LONGNAME.TXT", "d:\\bak\\LONGNAME.TXT"},
                                     }));
    EXPECT_EQ(recorder.indexes, (std::vector<int32_t>{0, 1}));
}

TEST_F(Expand, AProcedureThatReturnsZeroEndsTheSearch) {
    Expansion expansion;
    ASSERT_EQ(ExpandPair(&expansion, "\\many\\*.txt", "d:\\bak", kCopy), EXPAND_READY);
    Recorder recorder;
    recorder.stop_after = 1;
    EXPECT_EQ(ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder), EXPAND_FOUND);
    EXPECT_EQ(recorder.seen.size(), 1u);
}

// ---- type, grep and del: one specification, searched from its end.

struct SpecificationCase {
    const char* specification;
    uint16_t flags;
    int16_t status;  // of ForEachFile
    std::vector<Seen> matches;
};

constexpr uint16_t kTypeGrep = EXPAND_SKIP_DIRECTORY;
constexpr uint16_t kDel = 0;

const SpecificationCase kSpecificationCases[] = {
    {"*.txt", kTypeGrep, EXPAND_FOUND, {{"A.TXT"}}},
    {"a.txt", kTypeGrep, EXPAND_FOUND, {{"A.TXT"}}},
    {"c:*.txt", kTypeGrep, EXPAND_FOUND, {{"c:A.TXT"}}},
    {"\\*.txt", kTypeGrep, EXPAND_FOUND, {{"\\R.TXT"}}},
    {"sub\\x.txt", kTypeGrep, EXPAND_FOUND, {{"sub\\X.TXT"}}},
    {"c:\\work\\docs\\*.dat", kTypeGrep, EXPAND_FOUND, {{"c:\\work\\docs\\D.DAT"}}},
    {"a:*.*", kTypeGrep, EXPAND_FOUND, {{"a:A.DAT"}}},
    {"*", kTypeGrep, EXPAND_NOT_FOUND, {}},
    {"nosuch.*", kTypeGrep, EXPAND_NOT_FOUND, {}},
    {"nodir\\*.txt", kTypeGrep, EXPAND_NOT_FOUND, {}},
    {"q:*.txt", kTypeGrep, EXPAND_NOT_FOUND, {}},
    {"", kTypeGrep, EXPAND_NOT_FOUND, {}},
    {"docs", kTypeGrep, EXPAND_DIRECTORY, {}},
    {"docs\\", kTypeGrep, EXPAND_DIRECTORY, {}},
    // del: a directory stands for its files.
    {"docs", kDel, EXPAND_FOUND, {{"docs\\D.DAT"}}},
    {"docs\\", kDel, EXPAND_FOUND, {{"docs\\D.DAT"}}},
    {"a:", kDel, EXPAND_FOUND, {{"a:A.DAT"}}},
    {"\\src", kDel, EXPAND_FOUND, {{"\\src\\S.C"}}},
    {"*.c", kDel, EXPAND_FOUND, {{"M.C"}}},
};

void PrintTo(const SpecificationCase& c, std::ostream* out) {
    *out << "\"" << c.specification << "\" flags " << c.flags;
}

class ExpandSpecifications : public Expand,
                             public testing::WithParamInterface<SpecificationCase> {};

TEST_P(ExpandSpecifications, GiveTheseMatches) {
    const SpecificationCase& c = GetParam();
    Recorder recorder;
    EXPECT_EQ(ForEachFile(0, c.specification, c.flags, Record, &recorder), c.status)
        << c.specification;
    EXPECT_EQ(recorder.seen, c.matches) << c.specification;
}

INSTANTIATE_TEST_SUITE_P(Variants, ExpandSpecifications, testing::ValuesIn(kSpecificationCases));

TEST_F(Expand, ADirectoryBecomesTheSearchOfItsFiles) {
    Expansion expansion;
    ASSERT_EQ(ExpandSpecification(&expansion, "docs", kDel), EXPAND_READY);
    EXPECT_EQ(std::string(expansion.first.text), "docs\\*.*");
    EXPECT_EQ(expansion.first.name_position, expansion.first.text + 5);
    EXPECT_TRUE(expansion.directory);
    ASSERT_EQ(ExpandSpecification(&expansion, "c:", kDel), EXPAND_READY);
    EXPECT_EQ(std::string(expansion.first.text), "c:*.*");
    EXPECT_TRUE(expansion.directory);
    ASSERT_EQ(ExpandSpecification(&expansion, "*.*", kDel), EXPAND_READY);
    EXPECT_EQ(expansion.first.name_position, expansion.first.text);
    EXPECT_FALSE(expansion.directory);
    EXPECT_FALSE(expansion.paired);
}

TEST_F(Expand, NamePositionsOfAPair) {
    Expansion expansion;
    // The first wildcard is "*"; the "?" before an earlier separator does not count.
    ASSERT_EQ(ExpandPair(&expansion, "x?\\y\\*.c", "d:\\bak", kComp), EXPAND_READY);
    EXPECT_EQ(expansion.first.name_position, expansion.first.text + 5);
    EXPECT_EQ(expansion.second.name_position, expansion.second.text + 7);
    ASSERT_EQ(ExpandPair(&expansion, "a.txt", "b.txt", kComp), EXPAND_READY);
    EXPECT_EQ(expansion.first.name_position, nullptr);
    EXPECT_EQ(expansion.second.name_position, nullptr);
    ASSERT_EQ(ExpandPair(&expansion, "a.txt", nullptr, kMv), EXPAND_READY);
    EXPECT_EQ(std::string(expansion.second.text), "");
    EXPECT_EQ(expansion.second.name_position, expansion.second.text);
    EXPECT_TRUE(expansion.paired);
}

// ---- Lengths: refused only where they do not fit.

std::string Dots(int times) {
    std::string dots;
    for (int i = 0; i < times; ++i) dots += ".\\";
    return dots;
}

TEST_F(Expand, ASpecificationIsRefusedOnlyWhereItDoesNotFit) {
    Recorder recorder;
    // 129 characters fit; 131 do not.
    EXPECT_EQ(ForEachFile(0, (Dots(62) + "a.txt").c_str(), kTypeGrep, Record, &recorder),
              EXPAND_FOUND);
    EXPECT_EQ(ForEachFile(0, (Dots(63) + "a.txt").c_str(), kTypeGrep, Record, &recorder),
              EXPAND_TOO_LONG);
    EXPECT_EQ(recorder.seen, (std::vector<Seen>{{Dots(62) + "A.TXT"}}));

    // A directory of 126 characters fits, but not with "\*.*" behind it (130); one of
    // 125 does (129).
    Expansion expansion;
    const std::string directory = Dots(61) + "docs";
    EXPECT_EQ(ExpandSpecification(&expansion, directory.c_str(), kDel), EXPAND_TOO_LONG);
    EXPECT_EQ(ExpandSpecification(&expansion, directory.c_str(), kTypeGrep), EXPAND_DIRECTORY);
    EXPECT_EQ(ExpandPair(&expansion, directory.c_str(), "d:\\bak", kCopy), EXPAND_TOO_LONG);
    const std::string shorter = Dots(57) + "sub\\..\\docs";
    ASSERT_EQ(shorter.size(), 125u);
    EXPECT_EQ(ExpandSpecification(&expansion, shorter.c_str(), kDel), EXPAND_READY);
    EXPECT_EQ(std::string(expansion.first.text), shorter + "\\*.*");
    recorder = {};
    EXPECT_EQ(ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder), EXPAND_FOUND);
    // The pattern fits; D.DAT behind its 126-character prefix (131) does not.
    EXPECT_EQ(recorder.seen, (std::vector<Seen>{{shorter + "\\D.DAT", "", MATCH_PATH_TOO_LONG}}));
}

TEST_F(Expand, ADestinationIsRefusedOnlyWhereItDoesNotFit) {
    Expansion expansion;
    // A destination directory of 130 characters with its "\" does not fit; of 129 it does.
    EXPECT_EQ(ExpandPair(&expansion, "*.txt", ("d:\\" + Dots(62) + "bak").c_str(), kCopy),
              EXPAND_SECOND_TOO_LONG);
    EXPECT_EQ(ExpandPair(&expansion, "*.txt", ("d:\\" + Dots(61) + "bak").c_str(), kCopy),
              EXPAND_READY);
    EXPECT_EQ(std::string(expansion.second.text), "d:\\" + Dots(61) + "bak\\");
    // A single destination name: 129 characters fit, 130 do not.
    EXPECT_EQ(ExpandPair(&expansion, "*.txt", std::string(129, 'n').c_str(), kCopy), EXPAND_READY);
    EXPECT_EQ(ExpandPair(&expansion, "*.txt", std::string(130, 'n').c_str(), kCopy),
              EXPAND_SECOND_TOO_LONG);
    EXPECT_EQ(ExpandPair(&expansion, std::string(130, 's').c_str(), "d:\\bak", kCopy),
              EXPAND_TOO_LONG);
}

// Behind a prefix of 120 characters B.TXT fits (125) and LONGNAME.TXT does not (132):
// that match comes with its whole path and its bit, the next one is whole again.
TEST_F(Expand, AMatchThatDoesNotFitComesWholeWithItsBit) {
    const std::string prefix = Dots(56) + "..\\many\\";
    ASSERT_EQ(prefix.size(), 120u);
    Recorder recorder;
    EXPECT_EQ(ForEachFile(0, (prefix + "*.txt").c_str(), kTypeGrep, Record, &recorder),
              EXPAND_FOUND);
    EXPECT_EQ(Sorted(recorder.seen), (std::vector<Seen>{
                                         {prefix + "B.TXT", "", 0},
                                         {prefix + "LONGNAME.TXT", "", MATCH_PATH_TOO_LONG},
                                     }));

    // The same for a destination directory, and for both.
    const std::string bak = "d:\\" + Dots(57) + "bak";  // 120 with its "\"
    Expansion expansion;
    ASSERT_EQ(ExpandPair(&expansion, "\\many\\*.txt", bak.c_str(), kCopy), EXPAND_READY);
    recorder = {};
    ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder);
    EXPECT_EQ(Sorted(recorder.seen),
              (std::vector<Seen>{
                  {"\\many\\B.TXT", bak + "\\B.TXT", 0},
                  {"\\many\\LONGNAME.TXT", bak + "\\LONGNAME.TXT", MATCH_SECOND_TOO_LONG},
              }));
    ASSERT_EQ(ExpandPair(&expansion, (prefix + "*.txt").c_str(), bak.c_str(), kCopy), EXPAND_READY);
    recorder = {};
    ForEachMatch(0, &expansion, _A_NORMAL, Record, &recorder);
    EXPECT_EQ(Sorted(recorder.seen), (std::vector<Seen>{
                                         {prefix + "B.TXT", bak + "\\B.TXT", 0},
                                         {prefix + "LONGNAME.TXT", bak + "\\LONGNAME.TXT",
                                          MATCH_PATH_TOO_LONG | MATCH_SECOND_TOO_LONG},
                                     }));
}

}  // namespace
