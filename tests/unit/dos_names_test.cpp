// 8.3 names and the DOS wildcard rules: which host names show as themselves, the
// generated names of the others, and what each pattern matches in a real directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/text/charset.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::FindAll;
using test::TempDrive;

// Comparing as sets makes the order of a search irrelevant. A name listed twice also collapses
// into one here, so a test that counts entries has to do so on the vector.
std::set<std::string> AsSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

struct MatchCase {
    const char* pattern;
    std::set<std::string> expected;
};

TEST(DosMatch, PatternsSelectTheDosSetOfNames) {
    TempDrive drive;
    for (const char* name : {"A", "AB", "ABC", "A.TXT", "AB.TXT", "README.TXT", "READMEX.TXT",
                             "LONGNAME1.DAT", "NOEXT", "X.T", "X.TX"}) {
        drive.WriteFile(name, "x");
    }
    // "LONGNAME1.DAT" is not 8.3, so it shows under a generated name ending in .DAT.
    const std::set<std::string> all = AsSet(FindAll("C:\\*.*", 0));
    // Ten of the eleven files have plain 8.3 names, so eleven distinct names mean that the
    // generated one coincides with none of them. None of the ten contains a tilde, which is how
    // the search below picks out the name of LONGNAME1.DAT.
    ASSERT_EQ(11u, all.size());
    const std::string generated = *std::find_if(all.begin(), all.end(), [](const std::string& n) {
        return n.find('~') != std::string::npos;
    });
    const MatchCase cases[] = {
        {"*.*", all},
        {"*", {"A", "AB", "ABC", "NOEXT"}},
        {"*.TXT", {"A.TXT", "AB.TXT", "README.TXT", "READMEX.TXT"}},
        {"*.txt", {"A.TXT", "AB.TXT", "README.TXT", "READMEX.TXT"}},
        {"A?", {"A", "AB"}},  // "?" at the end also matches nothing
        {"A?.TXT", {"A.TXT", "AB.TXT"}},
        {"?", {"A"}},
        {"A?C", {"ABC"}},                             // inside a name "?" needs a character
        {"R*ME.TXT", {"README.TXT", "READMEX.TXT"}},  // after "*" the rest of the part is ignored
        {"READMEXYZ.TXT", {}},                        // no wildcard: cut to READMEXY.TXT
        {"READMEX??.TXT", {"READMEX.TXT"}},           // name part truncated to 8
        {"X.T?", {"X.T", "X.TX"}},
        {"AB.TXTZ?", {"AB.TXT"}},  // extension truncated to 3: "TXT"
        {"*.D*", {generated}},
        {"rEaDmE.tXt", {"README.TXT"}},
        {"*.TXT.BAK", {"A.TXT", "AB.TXT", "README.TXT", "READMEX.TXT"}},  // first dot splits
        {"A.*.*", {"A", "A.TXT"}},  // extension "*.*" is all wildcards
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(c.expected, AsSet(FindAll(std::string("C:\\") + c.pattern, 0)))
            << "pattern " << c.pattern;
    }
}

TEST(DosMatch, FcbFormsPadWithBlanksAndFillStars) {
    // The result has eleven characters and no dot: "AB", six "?" from the star, then one "?" and
    // two blanks for the extension.
    const FcbName pattern = FcbPattern("ab*.?");
    EXPECT_EQ(std::string("AB???????  "), std::string(pattern.begin(), pattern.end()));
    // The dots of ".." are the name itself and do not split it, so the extension stays blank. That
    // is why "*" matches a dot entry below and "*.TXT" does not.
    const FcbName dot = FcbForm("..");
    EXPECT_EQ(std::string("..         "), std::string(dot.begin(), dot.end()));
    EXPECT_TRUE(FcbMatches(FcbPattern("*"), FcbForm(".")));
    EXPECT_FALSE(FcbMatches(FcbPattern("*.TXT"), FcbForm("..")));
}

struct PlainCase {
    const char* cp1252;
    const char* shown;  // nullptr: needs a generated name
};

TEST(DosNames, ValidEightDotThreeNamesShowAsThemselvesUpperCased) {
    // The last eight cases each break one rule: nine characters in the name, four in the
    // extension, a second dot, a blank, a plus sign, nothing before the dot, nothing after it, and
    // no name at all.
    const PlainCase cases[] = {
        {"readme.txt", "README.TXT"},
        {"A", "A"},
        {"12345678.123", "12345678.123"},
        {"!#$%&'()", "!#$%&'()"},
        {"-@^_`{}~.x", "-@^_`{}~.X"},
        {"caf\xE9.txt", "CAF\xC9.TXT"},  // Windows-1252 upper casing
        {"\x9a\x9c\x9e\xff", "\x8a\x8c\x8e\x9f"},
        {"\xf7", "\xf7"},  // the division sign has no upper case
        {"123456789", nullptr},
        {"a.1234", nullptr},
        {"a.b.c", nullptr},
        {"a b", nullptr},
        {"a+b", nullptr},
        {".profile", nullptr},
        {"name.", nullptr},
        {"", nullptr},
    };
    for (const PlainCase& c : cases) {
        const auto shown = PlainShortName(c.cp1252);
        if (c.shown == nullptr) {
            EXPECT_FALSE(shown.has_value()) << c.cp1252 << " showed as " << shown.value_or("");
        } else {
            // Wrapping the expected text in an optional lets a missing result fail the comparison
            // instead of being dereferenced.
            EXPECT_EQ(std::optional<std::string>(c.shown), shown) << c.cp1252;
        }
    }
}

TEST(DosNames, GeneratedNamesAreValidStableAndSaltable) {
    // The last two hosts cannot be converted to Windows-1252: one is not valid UTF-8, the other
    // holds characters the code page lacks. Both must still get a name.
    for (const char* host : {"A very long file name.text", ".bashrc", "archive.tar.gz", "+++",
                             "\xff\xfe invalid utf8", "\xe6\x97\xa5\xe6\x9c\xac.txt"}) {
        const std::string name = GeneratedShortName(host, 0);
        // A generated name has to pass the plain-name check itself, unchanged in form, since
        // programs will use it as an ordinary 8.3 name.
        EXPECT_TRUE(PlainShortName(name).has_value()) << host << " -> " << name;
        EXPECT_EQ(name, GeneratedShortName(host, 0)) << host;
        // The second argument is a salt: another value must give the same host name another short
        // name, so that there is an alternative when the first is taken.
        EXPECT_NE(name, GeneratedShortName(host, 1)) << host;
        EXPECT_NE(std::string::npos, name.find('~')) << name;
        EXPECT_TRUE(HasGeneratedForm(name)) << name;
    }
    // Near misses of the generated form. AB~1234 is one character short after the tilde and
    // AB~123456 one too long, AB~1234G ends in a letter the form does not take, and others have an
    // empty, overlong or tilde-bearing extension.
    for (const char* other : {"README.TXT", "ABC~12345", "AB~1234", "AB~1234G", "AB~123456",
                              "AB~12345.", "AB~12345.TEXT", "A.B~12345", "AB~12345.T~"}) {
        EXPECT_FALSE(HasGeneratedForm(other)) << other;
    }
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // blank in "A very" is skipped, which makes the two leading letters A and V.
    EXPECT_EQ(0u, GeneratedShortName("A very long file name.text", 0).rfind("AV~", 0));
    // A host name takes its extension from the last dot, whereas a search pattern splits at the
    // first.
    const std::string gz = GeneratedShortName("archive.tar.gz", 0);
    EXPECT_EQ(".GZ", gz.substr(gz.size() - 3)) << gz;
}

// The hex digits of a generated name: from its "~" to its extension.
size_t HexDigitsOf(std::string_view name) {
    const size_t tilde = name.find('~');
    const size_t dot = name.find('.');
    return (dot == std::string_view::npos ? name.size() : dot) - tilde - 1;
}

// Sixteen salts of the five-digit form, sixteen of the six-digit one with one leading
// character, then the seven-digit form without any: each a valid 8.3 name of the
// generated shape, the extension kept, no two salts alike.
TEST(DosNames, GeneratedNamesWidenAfterSixteenSaltsOfEachForm) {
    struct Host {
        const char* name;
        const char* lead;  // the leading characters of the five-digit form
        const char* extension;
    };
    const Host hosts[] = {
        {"A very long file name.text", "AV", ".TEX"},
        {"file0000001.dat", "FI", ".DAT"},
        {"x+y.tar.gz", "XY", ".GZ"},
        {"+++", "", ""},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "", ".TXT"},
        {"q.+", "Q", ""},
    };
    for (const Host& host : hosts) {
        std::set<std::string> seen;
        for (uint32_t salt = 0; salt < 3 * kSaltsPerForm; ++salt) {
            const std::string name = GeneratedShortName(host.name, salt);
            const std::string label = std::string(host.name) + " salt " + std::to_string(salt);
            const size_t digits = salt < kSaltsPerForm ? 5 : salt < 2 * kSaltsPerForm ? 6 : 7;
            const std::string lead = std::string(host.lead).substr(0, 7 - digits);
            EXPECT_EQ(lead + "~", name.substr(0, lead.size() + 1)) << label << " -> " << name;
            EXPECT_EQ(digits, HexDigitsOf(name)) << label << " -> " << name;
            EXPECT_EQ(host.extension, name.substr(lead.size() + 1 + digits)) << label;
            EXPECT_TRUE(HasGeneratedForm(name)) << label << " -> " << name;
            EXPECT_EQ(std::optional<std::string>(name), PlainShortName(name)) << label;
            EXPECT_EQ(name, GeneratedShortName(host.name, salt)) << label;
            EXPECT_TRUE(seen.insert(name).second) << label << ": " << name << " came before";
        }
    }
    // The same names in every process: these are what any build gives.
    EXPECT_EQ("AV~08FA0.TEX", GeneratedShortName("averyveryverylongfilename.text", 0));
    EXPECT_EQ("A~EA1B12.TEX", GeneratedShortName("averyveryverylongfilename.text", 16));
    EXPECT_EQ("~5AE0CA8.TEX", GeneratedShortName("averyveryverylongfilename.text", 32));
}

TEST(DosNames, EveryWidthOfTheGeneratedShapeIsKnownForOne) {
    for (const char* name : {"AB~12345.DAT", "A~12345", "~12345.D", "F~1A2B3C.DAT", "~123456",
                             "~1A2B3C4.DAT", "~FFFFFFF"}) {
        EXPECT_TRUE(HasGeneratedForm(name)) << name;
    }
    for (const char* name : {"AB~123456.DAT", "F~1234567", "~12345678", "ABC~1234.DAT", "A~1234",
                             "F~12345G.DAT", "~1234567.", "~1234567.ABCD"}) {
        EXPECT_FALSE(HasGeneratedForm(name)) << name;
    }
}

// Failures come back as text in angle brackets, so a failed comparison prints the error in place
// of the content.
std::string ReadAll(const std::string& dos_path) {
    const HFILE file = _lopen(dos_path.c_str(), OF_READ);
    if (file == HFILE_ERROR) return "<error " + std::to_string(_doserrno()) + ">";
    char buffer[64] = {};
    const UINT got = _lread(file, buffer, sizeof buffer - 1);
    _lclose(file);
    return got == 0xFFFF ? "<read error>" : std::string(buffer, got);
}

struct ArrivalCase {
    const char* first;     // on the drive and listed before the newcomer arrives
    const char* newcomer;  // wants the same 8.3 name
    bool through_layer;    // created by _lcreat, else behind the layer's back
};

// A name once handed out stays with its file when a newcomer wants it too, whichever of
// the two sorts first, in this process and in a fresh one.
TEST(DosNames, NamesStayWithTheirFilesWhenOthersArrive) {
    // Guards the premise of the cases below: if the two names stopped colliding, those cases would
    // pass without testing anything.
    ASSERT_EQ(GeneratedShortName("longname_729.txt", 0), GeneratedShortName("longname_1167.txt", 0))
        << "the cases need two long names whose generated names collide";
    const ArrivalCase cases[] = {
        {"Readme.txt", "README.TXT", false},
        {"README.TXT", "Readme.txt", false},
        {"longname_729.txt", "longname_1167.txt", false},
        {"longname_1167.txt", "longname_729.txt", false},
        {"longname_729.txt", "longname_1167.txt", true},
        {"longname_1167.txt", "longname_729.txt", true},
    };
    for (const ArrivalCase& a : cases) {
        const std::string label = std::string(a.first) + " then " + a.newcomer +
                                  (a.through_layer ? " by _lcreat" : " on the host");
        TempDrive c('C');
        c.WriteFile(a.first, "first");
        // This listing is what hands out the first name; the rest of the case checks that the
        // promise made here is kept.
        const auto before = FindAll("C:\\*.*", 0);
        ASSERT_EQ(1u, before.size()) << label;
        const std::string kept = before[0];
        // Keeps the two files from sharing a birth time, which a scan that has no memory of the
        // first listing may need to tell them apart by age.
        c.AwaitLaterBirthThan(a.first);
        if (a.through_layer) {
            const HFILE file = _lcreat((std::string("C:\\") + a.newcomer).c_str(), 0);
            ASSERT_NE(HFILE_ERROR, file) << label;
            EXPECT_EQ(8, _lwrite(file, "newcomer", 8));
            _lclose(file);
        } else {
            c.WriteFile(a.newcomer, "newcomer");
        }
        const auto after = FindAll("C:\\*.*", 0);
        ASSERT_EQ(2u, after.size()) << label;
        EXPECT_EQ(1, std::count(after.begin(), after.end(), kept))
            << label << ": " << kept << " was given away";
        EXPECT_EQ("first", ReadAll("C:\\" + kept)) << label;
        const std::string& other = after[0] == kept ? after[1] : after[0];
        // Reading the contents shows which file each name reaches. Two swapped names would leave
        // the listing itself unchanged.
        EXPECT_EQ("newcomer", ReadAll("C:\\" + other)) << label;

        ASSERT_EQ("", Mount('C', c.path()).error());  // a fresh cache scans as another process does
        EXPECT_EQ(AsSet(after), AsSet(FindAll("C:\\*.*", 0))) << label;
        EXPECT_EQ("first", ReadAll("C:\\" + kept)) << label << ", from a fresh scan";
    }
}

struct BadName {
    const char* name;
    int16_t error;  // what _lcreat of it in the root reports
};

TEST(DosNames, CreatableNamesRejectWhatNoDosNameHolds) {
    // Behind "C:\" the names "", "." and ".." mean the root itself, and "a/b" and "a\b" mean b in
    // a directory a that does not exist.
    const BadName bad_names[] = {
        {"", DOSERR_PATH_NOT_FOUND},     {".", DOSERR_PATH_NOT_FOUND},
        {"..", DOSERR_PATH_NOT_FOUND},   {"a*b", DOSERR_PATH_NOT_FOUND},
        {"a?b", DOSERR_PATH_NOT_FOUND},  {"a\"b", DOSERR_PATH_NOT_FOUND},
        {"a<b", DOSERR_PATH_NOT_FOUND},  {"a>b", DOSERR_PATH_NOT_FOUND},
        {"a|b", DOSERR_PATH_NOT_FOUND},  {"a/b", DOSERR_PATH_NOT_FOUND},
        {"a\\b", DOSERR_PATH_NOT_FOUND}, {"a:b", DOSERR_PATH_NOT_FOUND},
        {"a\tb", DOSERR_PATH_NOT_FOUND}, {"a\x01", DOSERR_PATH_NOT_FOUND},
    };
    TempDrive c('C');
    for (const BadName& bad : bad_names) {
        EXPECT_FALSE(IsCreatableName(bad.name)) << "accepted \"" << bad.name << "\"";
        // All cases expect the same code, so one left over from the previous case would satisfy
        // the check below if the error were not reset first.
        ArmDosError();
        EXPECT_EQ(HFILE_ERROR, _lcreat((std::string("C:\\") + bad.name).c_str(), 0))
            << "created \"" << bad.name << "\"";
        EXPECT_EQ(bad.error, _doserrno()) << "\"" << bad.name << "\"";
    }
    EXPECT_EQ(0u, FindAll("C:\\*.*", _A_SUBDIR | _A_HIDDEN | _A_SYSTEM).size())
        << "a refused name leaves nothing behind";
    // Creatable is wider than 8.3: these may be long, hold blanks or start with a dot, and names
    // of that kind show under a generated name.
    for (const char* good : {"a", "long name with spaces.text", ".hidden", "caf\xe9"}) {
        EXPECT_TRUE(IsCreatableName(good)) << "rejected \"" << good << "\"";
    }
}

TEST(DosCharset, ConvertsBetweenUtf8AndWindows1252) {
    // The euro sign is the single byte 0x80 in Windows-1252 but three bytes in UTF-8, so copying
    // code points below 256 would not be enough.
    EXPECT_EQ(std::optional<std::string>("caf\xe9 \x80"), Utf8ToCp1252("caf\xc3\xa9 \xe2\x82\xac"));
    EXPECT_EQ(std::optional<std::string>("\xc5\xa1"), Cp1252ToUtf8("\x9a"));
    EXPECT_FALSE(Utf8ToCp1252("\xe6\x97\xa5").has_value()) << "a CJK character is not in 1252";
    EXPECT_FALSE(Utf8ToCp1252("\xc3").has_value()) << "truncated sequence";
    // Taken at face value, C0 AF would decode to 0x2F, the slash, which has a one-byte form and
    // must not be accepted in two.
    EXPECT_FALSE(Utf8ToCp1252("\xc0\xaf").has_value()) << "overlong sequence";
    EXPECT_FALSE(Cp1252ToUtf8("\x81").has_value()) << "0x81 is undefined in 1252";
}

}  // namespace
}  // namespace ombrel::dos
