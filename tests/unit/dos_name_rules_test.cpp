// The rules that keep every DOS name on its own file: generated names only as listed,
// host 8.3 names before generated ones, names taken the DOS way, running searches keyed
// by inode, and directories held by descriptor while their names change on the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "ombkit/ombkit.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/paths/paths.h"
#include "platform/dos/text/charset.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::FindAll;
using test::ReadDosFile;
using test::TempDir;
using test::TempDrive;

constexpr char kLong[] = "averyveryverylongfilename.text";  // generates AV~08FA0.TEX first
// Two long names whose first generated names collide.
constexpr char kCollideA[] = "longname_729.txt";
constexpr char kCollideB[] = "longname_1167.txt";

const std::string kNotFound = "<error 2>";

std::set<std::string> Listing(const std::string& pattern = "C:\\*.*") {
    const auto names = FindAll(pattern, _A_SUBDIR);
    return {names.begin(), names.end()};
}

std::string Lower(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return name;
}

// Every listed name opens the file listed under it (each file holds its own host name),
// no two names reach one file, every 8.3 host name is listed as itself unless an older
// case variant holds it, no generated name equals a host name in any case, and no name a
// listing leaves out (the other salts of each name) opens anything.
void ExpectNamesReachOnlyTheirOwnFiles(const std::vector<std::string>& hosts,
                                       const std::string& label) {
    const std::set<std::string> listed = Listing();
    EXPECT_EQ(hosts.size(), listed.size()) << label;
    std::set<std::string> upper_hosts;
    for (const std::string& host : hosts) upper_hosts.insert(UpperCp1252(*Utf8ToCp1252(host)));
    std::set<std::string> reached;
    for (const std::string& name : listed) {
        const std::string content = ReadDosFile("C:\\" + name);
        EXPECT_EQ(1, std::count(hosts.begin(), hosts.end(), content))
            << label << ": " << name << " read " << content;
        EXPECT_TRUE(reached.insert(content).second) << label << ": two names reach " << content;
        const bool own = PlainShortName(*Utf8ToCp1252(content)) == name;
        EXPECT_TRUE(own || upper_hosts.count(name) == 0)
            << label << ": generated name " << name << " is a host name of the directory";
    }
    for (const std::string& host : hosts) {
        if (const auto own = PlainShortName(*Utf8ToCp1252(host))) {
            EXPECT_EQ(1u, listed.count(*own))
                << label << ": " << host << " is not listed as itself";
        }
        for (uint32_t salt = 0; salt < 6; ++salt) {
            const std::string generated = GeneratedShortName(host, salt);
            if (listed.count(generated) != 0) continue;
            EXPECT_EQ(kNotFound, ReadDosFile("C:\\" + generated))
                << label << ": " << generated << " is listed by nobody, yet opens";
        }
    }
}

struct NameSet {
    const char* label;
    std::vector<std::string> older;    // on the host first
    std::vector<std::string> younger;  // born strictly later
};

// The listing after every arrival, in this process and from a fresh scan.
TEST(DosNameRules, EveryNameSetListsAndResolvesEachFileUnderItsOwnName) {
    ASSERT_EQ("AV~08FA0.TEX", GeneratedShortName(kLong, 0));
    ASSERT_EQ(GeneratedShortName(kCollideA, 0), GeneratedShortName(kCollideB, 0));
    const std::string literal = Lower(GeneratedShortName(kLong, 0));
    const std::string literal_b = Lower(GeneratedShortName(kCollideB, 0));
    const std::string case_loser = Lower(GeneratedShortName("Readme.txt", 0));
    const NameSet sets[] = {
        {"one long name", {kLong}, {}},
        {"colliding hashes", {kCollideA}, {kCollideB}},
        {"colliding hashes, the other first", {kCollideB}, {kCollideA}},
        {"a literal name in the generated form, younger", {kLong}, {literal}},
        {"a literal name in the generated form, older", {literal}, {kLong}},
        {"a literal taking a collision's first name", {kCollideA, kCollideB}, {literal_b}},
        {"case clash", {"README.TXT"}, {"Readme.txt"}},
        {"case clash, lower first", {"readme.txt"}, {"README.TXT"}},
        {"a literal of the case loser's generated name",
         {"README.TXT", "Readme.txt"},
         {case_loser}},
        {"everything", {kLong, kCollideA, "README.TXT"}, {kCollideB, literal, "Readme.txt"}},
    };
    for (const NameSet& set : sets) {
        TempDrive c('C');
        std::vector<std::string> hosts;
        for (const std::string& name : set.older) {
            c.WriteFile(name, name);
            hosts.push_back(name);
        }
        ExpectNamesReachOnlyTheirOwnFiles(hosts, std::string(set.label) + ", before");
        if (!set.younger.empty()) c.AwaitLaterBirthThan(set.older.back());
        for (const std::string& name : set.younger) {
            c.WriteFile(name, name);
            hosts.push_back(name);
        }
        ExpectNamesReachOnlyTheirOwnFiles(hosts, std::string(set.label) + ", after");
        ASSERT_EQ("", Mount('C', c.path()).error());  // a fresh scan, as another process makes it
        ExpectNamesReachOnlyTheirOwnFiles(hosts, std::string(set.label) + ", fresh");
    }
}

// The listing by what each name opens: every file holds its own host name.
std::map<std::string, std::string> NameOfEachFile() {
    std::map<std::string, std::string> names;
    for (const std::string& name : Listing()) names[ReadDosFile("C:\\" + name)] = name;
    return names;
}

// Host files named as the generated names of `host` from salt `from` up to `to`: each
// holds its own name, and leaves `host` none of those names.
void TakeGeneratedNames(TempDrive& c, std::vector<std::string>& hosts, const std::string& host,
                        uint32_t from, uint32_t to) {
    for (uint32_t salt = from; salt < to; ++salt) {
        const std::string name = GeneratedShortName(host, salt);
        if (std::find(hosts.begin(), hosts.end(), name) != hosts.end()) continue;
        c.WriteFile(name, name);
        hosts.push_back(name);
    }
}

// Long names of one prefix and extension whose five-digit names are all taken (by host
// files of those names) take six-digit ones, and where those are taken too, seven-digit
// ones: every entry gets a name of its own, the same in a fresh scan, and a newcomer
// created through the layer takes the one a fresh scan gives it.
TEST(DosNameRules, EntriesOfACrowdedFormTakeWiderNames) {
    TempDrive c('C');
    std::vector<std::string> hosts;
    std::vector<std::string> crowd;
    for (int k = 0; k < 150; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "crowded file %04d.dat", k);
        crowd.emplace_back(name);
        TakeGeneratedNames(c, hosts, name, 0, kSaltsPerForm);
        if (k % 5 == 0) TakeGeneratedNames(c, hosts, name, kSaltsPerForm, 2 * kSaltsPerForm);
    }
    ASSERT_GT(hosts.size(), 2500u);
    for (const std::string& name : crowd) {
        c.WriteFile(name, name);
        hosts.push_back(name);
    }
    ExpectNamesReachOnlyTheirOwnFiles(hosts, "crowded");
    const std::map<std::string, std::string> named = NameOfEachFile();
    ASSERT_EQ(hosts.size(), named.size());
    // The first name of the six-digit form, or of the seven-digit one where the
    // six-digit names are taken too.
    for (size_t k = 0; k < crowd.size(); ++k) {
        const std::string& name = named.at(crowd[k]);
        const uint32_t salt = k % 5 == 0 ? 2 * kSaltsPerForm : kSaltsPerForm;
        EXPECT_EQ(GeneratedShortName(crowd[k], salt), name) << crowd[k];
        EXPECT_TRUE(HasGeneratedForm(name)) << name;
    }

    ASSERT_EQ("", Mount('C', c.path()).error());  // a fresh scan, as another process makes it
    EXPECT_EQ(named, NameOfEachFile());

    const std::string newcomer = "crowded file 9999.dat";
    TakeGeneratedNames(c, hosts, newcomer, 0, kSaltsPerForm);
    ASSERT_FALSE(Listing().empty());  // the view is scanned again before the create
    const HFILE file = _lcreat(("C:\\" + newcomer).c_str(), 0);
    ASSERT_NE(HFILE_ERROR, file);
    EXPECT_EQ(static_cast<UINT>(newcomer.size()),
              _lwrite(file, newcomer.data(), static_cast<UINT>(newcomer.size())));
    _lclose(file);
    EXPECT_TRUE(c.Exists(newcomer));
    hosts.push_back(newcomer);
    std::map<std::string, std::string> with_newcomer = named;
    for (const std::string& host : hosts) {
        if (named.count(host) == 0 && host != newcomer) with_newcomer[host] = host;
    }
    with_newcomer[newcomer] = GeneratedShortName(newcomer, kSaltsPerForm);
    EXPECT_EQ(with_newcomer, NameOfEachFile());
    ASSERT_EQ("", Mount('C', c.path()).error());
    EXPECT_EQ(with_newcomer, NameOfEachFile());
}

// When an entry came in, as the layer takes it: its birth time, else its inode change
// time, then its inode.
std::tuple<int64_t, uint32_t, uint64_t> AgeOnHost(const TempDrive& c, const std::string& host) {
    struct statx st {};
    EXPECT_EQ(0, ::statx(AT_FDCWD, c.Host(host).c_str(), AT_SYMLINK_NOFOLLOW,
                         STATX_BTIME | STATX_CTIME | STATX_INO, &st))
        << host;
    const struct statx_timestamp born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    return {born.tv_sec, born.tv_nsec, st.stx_ino};
}

// The DOS name of each of `hosts` (no two of them case variants), worked out one entry at
// a time: an 8.3 host name is its own; the others, the oldest first (host names settle
// equal ages), take the first generated name that no host name and no older one holds.
std::map<std::string, std::string> NamesOldestFirst(const TempDrive& c,
                                                    const std::vector<std::string>& hosts) {
    std::map<std::string, std::string> named;
    std::set<std::string> held;
    std::vector<std::pair<std::tuple<int64_t, uint32_t, uint64_t>, std::string>> generated;
    for (const std::string& host : hosts) {
        if (const auto own = PlainShortName(host)) {
            named[host] = *own;
            held.insert(*own);
        } else {
            generated.emplace_back(AgeOnHost(c, host), host);
        }
    }
    std::sort(generated.begin(), generated.end());
    for (const auto& [age, host] : generated) {
        uint32_t salt = 0;
        while (held.count(GeneratedShortName(host, salt)) != 0) ++salt;
        named[host] = GeneratedShortName(host, salt);
        held.insert(named[host]);
    }
    return named;
}

struct BulkCase {
    const char* label;
    int base;      // names "bulk entry 00000.dat" on, before the colliding ones
    bool literal;  // a host file holds, as its own 8.3 name, the first name of a collision
};

std::string BulkName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "bulk entry %05d.dat", k);
    return name;
}

constexpr size_t kBulkPairs = 12;

struct BulkNames {
    std::vector<std::string> names;  // in the order they are made
    // Pairs of names of colliding first names, found among the names that follow the
    // base ones; and a name whose first name one of the entries holds.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string arriving;
};

// The base names, the pairs, and a name whose first name is the second name of a pair's
// member, shuffled; and the name that arrives later.
void MakeBulkNames(int base, BulkNames* bulk) {
    std::map<std::string, std::string> first_of;
    std::vector<std::pair<std::string, std::string>>& pairs = bulk->pairs;
    std::vector<std::string>& names = bulk->names;
    for (int k = 0; pairs.size() <= kBulkPairs; ++k) {
        ASSERT_LT(k, 1000000);
        const std::string name = BulkName(k);
        const auto [at, fresh] = first_of.emplace(GeneratedShortName(name, 0), name);
        if (k < base) names.push_back(name);
        if (!fresh && k >= base) {
            pairs.emplace_back(at->second, name);
            first_of.erase(at);
        }
    }
    // The last pair's second name arrives later; its first is an entry's.
    bulk->arriving = pairs.back().second;
    if (std::find(names.begin(), names.end(), pairs.back().first) == names.end())
        names.push_back(pairs.back().first);
    pairs.pop_back();
    for (const auto& [a, b] : pairs) {
        for (const std::string& name : {a, b}) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    std::set<std::string> seconds;
    for (const auto& [a, b] : pairs) {
        seconds.insert(GeneratedShortName(a, 1));
        seconds.insert(GeneratedShortName(b, 1));
    }
    std::string chain;
    for (int k = 1000000; chain.empty(); ++k) {
        ASSERT_LT(k, 3000000);
        if (seconds.count(GeneratedShortName(BulkName(k), 0)) != 0) chain = BulkName(k);
    }
    names.push_back(chain);
    std::mt19937 shuffle(20240611);
    std::shuffle(names.begin(), names.end(), shuffle);
}

// A directory of more entries than a listing reads in one batch, long names of one form
// created in a shuffled order, among them pairs and a chain of colliding first names:
// each entry gets the name that taking them one at a time, the oldest first, gives; so
// does a fresh scan; and a colliding file made on the host between two listings takes
// the next free name and leaves every other entry its own.
TEST(DosNameRules, ABulkOfCollidingNamesIsNamedOldestFirstAndStaysSo) {
    const BulkCase cases[] = {
        {"long names only", 1500, false},
        {"with a literal", 1500, true},
        {"fewer of one form", 200, false},
    };
    for (const BulkCase& bulk : cases) {
        BulkNames made;
        ASSERT_NO_FATAL_FAILURE(MakeBulkNames(bulk.base, &made));
        const std::vector<std::pair<std::string, std::string>>& pairs = made.pairs;
        const std::string& arriving = made.arriving;
        TempDrive c('C');
        std::vector<std::string> hosts = made.names;
        if (bulk.literal) hosts.push_back(Lower(GeneratedShortName(pairs[1].first, 0)));
        // The second half is made after files made before the first are gone: where the
        // file system gives their inodes again, the younger entries have the lower ones.
        const size_t half = hosts.size() / 2;
        for (size_t k = 0; k < half; ++k) c.WriteFile("spacer " + std::to_string(k), "");
        for (size_t k = 0; k < half; ++k) c.WriteFile(hosts[k], hosts[k]);
        for (size_t k = 0; k < half; ++k) {
            const std::string spacer = c.Host("spacer " + std::to_string(k));
            ASSERT_EQ(0, ::unlink(spacer.c_str())) << spacer;
        }
        c.AwaitLaterBirthThan(hosts[half - 1]);
        for (size_t k = half; k < hosts.size(); ++k) c.WriteFile(hosts[k], hosts[k]);
        const std::map<std::string, std::string> listed = NameOfEachFile();
        EXPECT_EQ(NamesOldestFirst(c, hosts), listed) << bulk.label;
        for (size_t p = 0; p < kBulkPairs; ++p) {
            EXPECT_NE(listed.at(pairs[p].first), listed.at(pairs[p].second))
                << bulk.label << ": " << pairs[p].first << " and " << pairs[p].second;
        }

        c.AwaitLaterBirthThan(hosts.back());
        c.WriteFile(arriving, arriving);
        hosts.push_back(arriving);
        std::map<std::string, std::string> with_arrival = listed;
        with_arrival[arriving] = NamesOldestFirst(c, hosts).at(arriving);
        EXPECT_NE(GeneratedShortName(arriving, 0), with_arrival.at(arriving)) << bulk.label;
        EXPECT_EQ(with_arrival, NameOfEachFile()) << bulk.label << ", after the arrival";
        ASSERT_EQ("", Mount('C', c.path()).error());
        EXPECT_EQ(with_arrival, NameOfEachFile()) << bulk.label << ", from a fresh scan";
    }
}

// A cancel while a bulk of colliding names is listed (its ages read meanwhile in the
// suites' second run) ends the listing; the next listing names every entry as ever.
TEST(DosNameRules, ACancelDuringABulkListingLeavesTheNextListingWhole) {
    BulkNames made;
    ASSERT_NO_FATAL_FAILURE(MakeBulkNames(1500, &made));
    TempDrive c('C');
    for (const std::string& host : made.names) c.WriteFile(host, host);
    const std::map<std::string, std::string> expected = NamesOldestFirst(c, made.names);
    int batches = 0;
    SetAfterListingBatchHook([&] { ++batches; });
    EXPECT_EQ(made.names.size(), FindAll("C:\\*.*", 0).size());
    const int whole = batches;
    const int cancel_at = std::max(1, whole * 2 / 3);
    ASSERT_EQ("", Mount('C', c.path()).error());  // the next search scans again
    batches = 0;
    SetAfterListingBatchHook([&] {
        if (++batches == cancel_at) RequestCancel();
    });
    FindRecord record{};
    EXPECT_NE(0, FindFirst("C:\\*.*", 0, &record)) << "the cancelled listing found nothing";
    EXPECT_EQ(cancel_at, batches) << "the listing stopped at the cancel, of " << whole;
    ClearCancel();
    SetAfterListingBatchHook({});
    EXPECT_EQ(expected, NameOfEachFile());
}

struct ChainCase {
    const char* label;
    std::vector<std::string> born;  // in order of birth, each strictly later
    std::vector<uint32_t> salts;    // of the name each takes
    bool last_through_layer;        // the youngest created by _lcreat once the others are listed
};

// A chain of collisions is settled oldest first, wherever the listing meets each file:
// two long names want one name, and a third wants, as its first, the name the loser
// takes next.
TEST(DosNameRules, AChainOfCollisionsIsSettledOldestFirst) {
    constexpr char kChain[] = "longname_390924.txt";  // its first name is kCollideB's second
    ASSERT_EQ(GeneratedShortName(kCollideB, 1), GeneratedShortName(kChain, 0));
    const ChainCase cases[] = {
        {"the third youngest", {kCollideA, kCollideB, kChain}, {0, 1, 1}, false},
        {"the third youngest, by _lcreat", {kCollideA, kCollideB, kChain}, {0, 1, 1}, true},
        {"the third oldest", {kChain, kCollideA, kCollideB}, {0, 0, 2}, false},
        {"the third between", {kCollideA, kChain, kCollideB}, {0, 0, 2}, false},
        {"the third between, the last by _lcreat", {kCollideA, kChain, kCollideB}, {0, 0, 2}, true},
    };
    for (const ChainCase& chain : cases) {
        TempDrive c('C');
        for (size_t k = 0; k < chain.born.size(); ++k) {
            const std::string& host = chain.born[k];
            if (k > 0) c.AwaitLaterBirthThan(chain.born[k - 1]);
            if (k + 1 < chain.born.size() || !chain.last_through_layer) {
                c.WriteFile(host, host);
                continue;
            }
            ASSERT_FALSE(Listing().empty()) << chain.label;
            const HFILE file = _lcreat(c.Dos(host).c_str(), 0);
            ASSERT_NE(HFILE_ERROR, file) << chain.label;
            EXPECT_EQ(static_cast<UINT>(host.size()),
                      _lwrite(file, host.data(), static_cast<UINT>(host.size())));
            _lclose(file);
        }
        std::map<std::string, std::string> expected;
        for (size_t k = 0; k < chain.born.size(); ++k) {
            expected[chain.born[k]] = GeneratedShortName(chain.born[k], chain.salts[k]);
        }
        EXPECT_EQ(expected, NameOfEachFile()) << chain.label;
        ASSERT_EQ("", Mount('C', c.path()).error());
        EXPECT_EQ(expected, NameOfEachFile()) << chain.label << ", from a fresh scan";
    }
}

struct WideRace {
    const char* label;
    const char* older;
    const char* younger;
    uint32_t taken_to;   // the salts below this of both are taken by host files
    bool through_layer;  // the younger is created by _lcreat once the older is listed
};

// Two long names that want the same name of a wider form: the older takes it and the
// younger the next salt, whichever of them the listing meets first, in this process and
// in a fresh one.
TEST(DosNameRules, TheOlderOfTwoTakesTheWiderNameBothWant) {
    constexpr char kSixA[] = "wide01718.dat";  // two names whose salt 16 names collide
    constexpr char kSixB[] = "wide06273.dat";
    constexpr char kSevenA[] = "wide05120.dat";  // and two whose salt 32 names do
    constexpr char kSevenB[] = "wide36280.dat";
    ASSERT_EQ(GeneratedShortName(kSixA, kSaltsPerForm), GeneratedShortName(kSixB, kSaltsPerForm));
    ASSERT_EQ(GeneratedShortName(kSevenA, 2 * kSaltsPerForm),
              GeneratedShortName(kSevenB, 2 * kSaltsPerForm));
    const WideRace races[] = {
        {"six digits", kSixA, kSixB, kSaltsPerForm, false},
        {"six digits, the other older", kSixB, kSixA, kSaltsPerForm, false},
        {"six digits, the younger by _lcreat", kSixA, kSixB, kSaltsPerForm, true},
        {"seven digits", kSevenA, kSevenB, 2 * kSaltsPerForm, false},
        {"seven digits, the other older", kSevenB, kSevenA, 2 * kSaltsPerForm, false},
        {"seven digits, the younger by _lcreat", kSevenB, kSevenA, 2 * kSaltsPerForm, true},
    };
    for (const WideRace& race : races) {
        TempDrive c('C');
        std::vector<std::string> hosts;
        TakeGeneratedNames(c, hosts, race.older, 0, race.taken_to);
        TakeGeneratedNames(c, hosts, race.younger, 0, race.taken_to);
        c.WriteFile(race.older, race.older);
        hosts.push_back(race.older);
        const std::string first = GeneratedShortName(race.older, race.taken_to);
        ASSERT_EQ(first, NameOfEachFile().at(race.older)) << race.label;
        c.AwaitLaterBirthThan(race.older);
        if (race.through_layer) {
            const HFILE file = _lcreat(c.Dos(race.younger).c_str(), 0);
            ASSERT_NE(HFILE_ERROR, file) << race.label;
            const std::string body = race.younger;
            EXPECT_EQ(static_cast<UINT>(body.size()),
                      _lwrite(file, body.data(), static_cast<UINT>(body.size())));
            _lclose(file);
        } else {
            c.WriteFile(race.younger, race.younger);
        }
        hosts.push_back(race.younger);
        const std::string second = GeneratedShortName(race.younger, race.taken_to + 1);
        ExpectNamesReachOnlyTheirOwnFiles(hosts, race.label);
        std::map<std::string, std::string> named = NameOfEachFile();
        EXPECT_EQ(first, named[race.older]) << race.label;
        EXPECT_EQ(second, named[race.younger]) << race.label;
        ASSERT_EQ("", Mount('C', c.path()).error());
        EXPECT_EQ(named, NameOfEachFile()) << race.label << ", from a fresh scan";
    }
}

// The names of the directory: only AV~08FA0.TEX reaches the file, and neither a
// create nor a delete through another salt touches it.
TEST(DosNameRules, UnlistedGeneratedNamesReachNothingForAnyCall) {
    TempDrive c('C');
    c.WriteFile(kLong, "precious");
    EXPECT_EQ(std::set<std::string>{"AV~08FA0.TEX"}, Listing());
    for (uint32_t salt = 1; salt < 4; ++salt) {
        const std::string name = "C:\\" + GeneratedShortName(kLong, salt);
        EXPECT_EQ(kNotFound, ReadDosFile(name)) << name;
        ArmDosError();
        EXPECT_EQ(-1, _unlink(name.c_str())) << name;
        EXPECT_EQ(DOSERR_FILE_NOT_FOUND, _doserrno()) << name;
        FindRecord record{};
        EXPECT_EQ(DOSERR_FILE_NOT_FOUND, FindFirst(name.c_str(), 0, &record)) << name;
        EXPECT_EQ(-1, _rename(name.c_str(), "C:\\moved.txt")) << name;
        EXPECT_EQ("precious", c.ReadFile(kLong)) << name;
    }
    // A create through such a name makes a file of that name; the long one is untouched.
    const std::string salt1 = GeneratedShortName(kLong, 1);
    const HFILE created = _lcreat(("C:\\" + salt1).c_str(), 0);
    ASSERT_NE(HFILE_ERROR, created);
    _lclose(created);
    EXPECT_EQ("precious", c.ReadFile(kLong));
    EXPECT_TRUE(c.Exists(salt1));
    EXPECT_EQ((std::set<std::string>{"AV~08FA0.TEX", salt1}), Listing());
}

// Deleting the holder of a collision moves the other file onto the freed name; its
// former name is listed by nobody and reaches nothing.
TEST(DosNameRules, ANameThatMovedReachesNothingOnceNoSearchShowsIt) {
    TempDrive c('C');
    c.WriteFile(kCollideA, "a");
    c.AwaitLaterBirthThan(kCollideA);
    c.WriteFile(kCollideB, "b");
    const std::string first = GeneratedShortName(kCollideA, 0);
    const std::string second = GeneratedShortName(kCollideB, 1);
    ASSERT_EQ((std::set<std::string>{first, second}), Listing());
    ASSERT_EQ(0, _unlink(("C:\\" + first).c_str()));
    EXPECT_EQ(std::set<std::string>{first}, Listing());
    EXPECT_EQ("b", ReadDosFile("C:\\" + first));
    EXPECT_EQ(kNotFound, ReadDosFile("C:\\" + second));
    EXPECT_EQ(-1, _unlink(("C:\\" + second).c_str()));
    EXPECT_EQ("b", c.ReadFile(kCollideB));
}

struct DuringSearch {
    const char* label;
    std::function<void(TempDrive&)> change;  // made while the search runs
    const char* first_now;  // what the first name reaches during the search; null: nothing
};

// A running search hands out the names of its snapshot. Each name reaches the file it
// was handed out for, or nothing: never a file that took the name since. A deletion
// through the layer is known to the search, which never hands that name out again.
TEST(DosNameRules, NamesFromARunningSearchNeverReachAnotherFile) {
    const std::string first = GeneratedShortName(kCollideA, 0);
    const DuringSearch changes[] = {
        {"the holder deleted through the layer, then a rescan",
         [&](TempDrive&) {
             ASSERT_EQ(0, _unlink(("C:\\" + first).c_str()));
             FindRecord nested{};
             FindFirst("C:\\zzz*.*", 0, &nested);
         },
         "b"},
        {"the holder deleted on the host",
         [](TempDrive& c) { ASSERT_EQ(0, ::unlink(c.Host(kCollideA).c_str())); }, nullptr},
        {"a literal of the holder's name arriving on the host",
         [&](TempDrive& c) {
             ASSERT_EQ(0, ::unlink(c.Host(kCollideA).c_str()));
             c.WriteFile(Lower(first), "literal");
         },
         nullptr},
    };
    for (const DuringSearch& change : changes) {
        TempDrive c('C');
        c.WriteFile(kCollideA, "a");
        c.AwaitLaterBirthThan(kCollideA);
        c.WriteFile(kCollideB, "b");
        const std::string second = GeneratedShortName(kCollideB, 1);
        ASSERT_EQ((std::set<std::string>{first, second}), Listing()) << change.label;
        // A search left running: it holds both names.
        FindRecord running{};
        ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &running)) << change.label;
        change.change(c);
        EXPECT_EQ("b", ReadDosFile("C:\\" + second)) << change.label;
        if (change.first_now != nullptr) {
            EXPECT_EQ(change.first_now, ReadDosFile("C:\\" + first)) << change.label;
        } else {
            EXPECT_EQ(kNotFound, ReadDosFile("C:\\" + first)) << change.label;
            EXPECT_EQ(-1, _unlink(("C:\\" + first).c_str())) << change.label;
            EXPECT_EQ(-1, _rename(("C:\\" + first).c_str(), "C:\\x.txt")) << change.label;
            const HFILE file = _lcreat(("C:\\" + first).c_str(), 0);
            EXPECT_EQ(HFILE_ERROR, file) << change.label << ": a create through " << first;
            if (file != HFILE_ERROR) _lclose(file);
        }
        EXPECT_EQ("b", c.ReadFile(kCollideB)) << change.label;
        if (c.Exists(Lower(first))) {
            EXPECT_EQ("literal", c.ReadFile(Lower(first))) << change.label;
        }
        // Once the search is over, the name is the current listing's again.
        while (FindNext(&running) == 0) {
        }
        EXPECT_EQ(1u, Listing().count(first)) << change.label;
        EXPECT_NE(kNotFound, ReadDosFile("C:\\" + first)) << change.label;
    }
}

// Trailing dots and blanks end a name on every path that opens, creates, renames,
// deletes or changes directory; patterns keep theirs ("*." means no extension).
TEST(DosNameRules, TrailingDotsAndBlanksEndTheName) {
    TempDrive c('C');
    c.MakeDir("sub");
    c.WriteFile("sub/inner.txt", "inner");
    const HFILE created = _lcreat("C:\\trail.", 0);
    ASSERT_NE(HFILE_ERROR, created);
    EXPECT_EQ(4, _lwrite(created, "tail", 4));
    _lclose(created);
    EXPECT_TRUE(c.Exists("trail"));
    EXPECT_FALSE(c.Exists("trail."));
    for (const char* name :
         {"TRAIL", "TRAIL.", "trail ", "TRAIL. ", "C:\\TRAIL..", "SUB.\\..\\TRAIL"}) {
        EXPECT_EQ("tail", ReadDosFile(name)) << name;
    }
    EXPECT_EQ("inner", ReadDosFile("C:\\SUB.\\INNER.TXT."));
    EXPECT_EQ("inner", ReadDosFile("C:\\SUB \\INNER.TXT "));
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\TRAIL.", 0, &record));
    EXPECT_STREQ("TRAIL", record.name);
    EXPECT_EQ((std::vector<std::string>{"TRAIL"}), FindAll("C:\\*.", 0));
    EXPECT_NE(0, ISDIRECTORY("C:\\SUB."));

    EXPECT_EQ(0, _rename("C:\\trail.", "C:\\moved. "));
    EXPECT_TRUE(c.Exists("moved"));
    EXPECT_FALSE(c.Exists("trail"));
    EXPECT_EQ(0, _unlink("C:\\MOVED."));
    EXPECT_FALSE(c.Exists("moved"));
    for (const char* dir : {"SUB.", "SUB ", "C:\\SUB. "}) {
        ASSERT_EQ(0, _chdir("C:\\")) << dir;
        EXPECT_EQ(0, _chdir(dir)) << dir;
        EXPECT_EQ("C:\\SUB", CurrentDirectory('C')) << dir;
    }
    ASSERT_EQ(0, _chdir("C:\\"));
    ASSERT_EQ(0, _unlink("C:\\SUB\\INNER.TXT"));
    EXPECT_EQ(0, _rmdir("SUB."));
    EXPECT_FALSE(c.Exists("sub"));
    EXPECT_EQ(HFILE_ERROR, _lcreat("C:\\...", 0)) << "nothing is left of the name";

    // A host name ending in a dot is reached by its generated name only.
    c.WriteFile("odd.", "odd");
    const auto listed = FindAll("C:\\*.*", 0);
    ASSERT_EQ(1u, listed.size());
    EXPECT_NE("ODD", listed[0]);
    EXPECT_EQ(kNotFound, ReadDosFile("C:\\odd."));
    EXPECT_EQ("odd", ReadDosFile("C:\\" + listed[0]));
}

// Replaces directory `name` of `c` by a symlink to `target`; the directory itself
// moves to `name` + ".old" with everything in it.
void SwapForLink(const TempDir& c, const std::string& name, const std::string& target) {
    ASSERT_EQ(0, std::rename(c.Host(name).c_str(), c.Host(name + ".old").c_str()));
    c.MakeSymlink(name, target);
}

TEST(DosNameRules, TheCurrentDirectoryIsHeldNotFoundAgainByName) {
    TempDrive c('C');
    c.WriteFile("sub/a.txt", "mine");
    c.WriteFile("sub/b.txt", "mine too");
    c.WriteFile("other/a.txt", "other");
    c.WriteFile("other/b.txt", "other too");
    ASSERT_EQ(0, _chdir("SUB"));
    FindRecord running{};
    ASSERT_EQ(0, FindFirst("*.TXT", 0, &running));
    SwapForLink(c, "sub", "other");

    EXPECT_EQ("mine", ReadDosFile("A.TXT"));
    EXPECT_EQ("mine", ReadDosFile("C:A.TXT"));
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.TXT"}), [] {
        auto names = FindAll("*.*", 0);
        std::sort(names.begin(), names.end());
        return names;
    }());
    EXPECT_EQ(0, FindNext(&running)) << "a running search goes on in the same directory";
    const HFILE created = _lcreat("NEW.TXT", 0);
    ASSERT_NE(HFILE_ERROR, created);
    _lclose(created);
    EXPECT_TRUE(c.Exists("sub.old/NEW.TXT"));
    EXPECT_FALSE(c.Exists("other/NEW.TXT"));
    EXPECT_EQ(0, _unlink("B.TXT"));
    EXPECT_FALSE(c.Exists("sub.old/b.txt"));
    EXPECT_EQ("other too", c.ReadFile("other/b.txt"));

    // Going up: the held root; entering the name again meets the link and is refused.
    EXPECT_EQ(0, _chdir(".."));
    EXPECT_EQ("C:\\", CurrentDirectory('C'));
    EXPECT_EQ(-1, _chdir("SUB"));
    EXPECT_EQ(-1, _rmdir("SUB")) << "removing a link to a directory never empties its target";
    EXPECT_TRUE(c.Exists("other/a.txt"));
}

// A walk down two levels whose upper level is swapped for a link while it is inside:
// ".." is the held directory, and a parent that its name no longer reaches is refused,
// never exchanged for the link's target.
TEST(DosNameRules, GoingUpNeverFollowsAParentSwappedForALink) {
    TempDrive c('C');
    c.WriteFile("a/b/file.txt", "deep");
    c.WriteFile("other/b/keep.txt", "keep");
    ASSERT_EQ(0, _chdir("A\\B"));
    SwapForLink(c, "a", "other");
    ArmDosError();
    EXPECT_EQ(-1, _chdir(".."));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, _doserrno());
    ArmDosError();
    EXPECT_EQ(-1, _chdir("..\\B"));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, _doserrno());
    EXPECT_EQ("deep", ReadDosFile("FILE.TXT")) << "still in the directory it entered";
    EXPECT_EQ(0, _unlink("FILE.TXT"));
    EXPECT_FALSE(c.Exists("a.old/b/file.txt"));
    EXPECT_EQ("keep", c.ReadFile("other/b/keep.txt"));
    EXPECT_TRUE(c.Exists("other/b"));
}

// Deep in a chain, any one directory above is renamed on the host and another made in
// its place, its name and contents the same (also behind a flood of other changes that
// overflows what the host tells of them): going up, or down a path from the root, never
// lands in the held directories the names no longer reach.
TEST(DosNameRules, AChangeAnywhereAboveAHeldDirectoryIsSeenAtAnyDepth) {
    constexpr int kDepth = 20;
    for (const int renamed : {0, 7, kDepth - 2}) {
        for (const bool flood : {false, true}) {
            const std::string label =
                "level " + std::to_string(renamed) + (flood ? ", after a flood" : "");
            TempDrive c('C');
            std::string host, dos = "C:";
            for (int level = 0; level < kDepth; ++level) {
                host += (level ? "/l" : "l") + std::to_string(level);
                dos += "\\L" + std::to_string(level);
            }
            c.WriteFile(host + "/x.txt", "held");
            ASSERT_EQ(0, _chdir(dos.c_str())) << label;
            ASSERT_EQ("held", ReadDosFile("X.TXT")) << label;
            if (flood) {
                for (int i = 0; i < 20000; ++i) c.WriteFile("f" + std::to_string(i), "");
            }
            std::string above;
            for (int level = 0; level <= renamed; ++level)
                above += (level ? "/l" : "l") + std::to_string(level);
            ASSERT_EQ(0, std::rename(c.Host(above).c_str(), c.Host(above + ".old").c_str()));
            c.WriteFile(host + "/x.txt", "new");
            ArmDosError();
            EXPECT_EQ(-1, _chdir(".."))
                << label << ": the parent is no longer reached by its names";
            EXPECT_EQ("held", ReadDosFile("X.TXT")) << label << ": still in the directory held";
            EXPECT_EQ("new", ReadDosFile(dos + "\\X.TXT"))
                << label << ": the names reach the new one";
            EXPECT_EQ(0, _chdir(dos.c_str())) << label;
            EXPECT_EQ("new", ReadDosFile("X.TXT")) << label;
        }
    }
}

struct EnterCase {
    const char* label;
    std::function<bool()> call;  // true when the call succeeded
};

// The hook swaps SUB for a link at the very moment a path walk enters it, after the
// lookup found a real directory: the walk refuses instead of going through the link.
TEST(DosNameRules, EnteringADirectoryNeverGoesThroughALinkThatJustAppeared) {
    const EnterCase cases[] = {
        {"read", [] { return ReadDosFile("C:\\SUB\\A.TXT")[0] != '<'; }},
        {"create",
         [] {
             const HFILE file = _lcreat("C:\\SUB\\NEW.TXT", 0);
             if (file != HFILE_ERROR) _lclose(file);
             return file != HFILE_ERROR;
         }},
        {"delete", [] { return _unlink("C:\\SUB\\A.TXT") == 0; }},
        {"rename", [] { return _rename("C:\\SUB\\A.TXT", "C:\\SUB\\Z.TXT") == 0; }},
        {"change directory", [] { return _chdir("C:\\SUB") == 0; }},
        {"search", [] { return !FindAll("C:\\SUB\\*.*", 0).empty(); }},
    };
    for (const EnterCase& c_ : cases) {
        TempDrive c('C');
        c.WriteFile("sub/a.txt", "mine");
        c.WriteFile("other/a.txt", "other");
        ASSERT_EQ(2u, FindAll("C:\\*.*", _A_SUBDIR).size());  // SUB is a real directory
        bool swapped = false;
        SetBeforeEnterHook([&](const std::string& name) {
            if (name != "sub" || swapped) return;
            swapped = true;
            SwapForLink(c, "sub", "other");
        });
        EXPECT_FALSE(c_.call()) << c_.label;
        SetBeforeEnterHook({});
        EXPECT_TRUE(swapped) << c_.label;
        EXPECT_EQ("other", c.ReadFile("other/a.txt")) << c_.label;
        EXPECT_FALSE(c.Exists("other/NEW.TXT")) << c_.label;
        EXPECT_FALSE(c.Exists("other/Z.TXT")) << c_.label;
        EXPECT_EQ("C:\\", CurrentDirectory('C')) << c_.label;
    }
}

// A directory renamed through the layer stays current under its new name.
TEST(DosNameRules, ACurrentDirectoryRenamedThroughTheLayerStaysCurrent) {
    TempDrive c('C');
    c.WriteFile("old/deeper/x.txt", "x");
    ASSERT_EQ(0, _chdir("C:\\OLD\\DEEPER"));
    ASSERT_EQ(0, _rename("C:\\OLD", "C:\\NEW"));
    EXPECT_EQ("C:\\NEW\\DEEPER", CurrentDirectory('C'));
    EXPECT_EQ("x", ReadDosFile("X.TXT"));
    EXPECT_EQ(0, _chdir(".."));
    EXPECT_EQ("C:\\NEW", CurrentDirectory('C'));
}

}  // namespace
}  // namespace ombrel::dos
