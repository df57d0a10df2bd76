// The DOS layer's calls for tree walks: searches that give names and kinds and read
// attributes on demand, links, directory identities, and searches nested deeper than
// any ordinary command nests them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/command.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/threads.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

// Runs one search to its end and keys each record by its name. The record is copied at every step,
// because FindNext writes the next match over the same one. Any nonzero result ends the loop, so a
// search that fails gives an empty map just as one without matches does.
std::map<std::string, FindRecord> Records(const std::string& pattern, uint16_t attributes) {
    std::map<std::string, FindRecord> records;
    FindRecord record{};
    for (int16_t found = FindFirst(pattern.c_str(), attributes, &record); found == 0;
         found = FindNext(&record))
        records[record.name] = record;
    return records;
}

// Compares the facts field by field, since the two records come from different searches; the
// byte-wise memcmp in the tests below is kept for copies of one and the same record.
bool SameFacts(const FindRecord& a, const FindRecord& b) {
    return a.attributes == b.attributes && a.time == b.time && a.date == b.date &&
           a.size == b.size && std::strcmp(a.name, b.name) == 0;
}

class DosWalk : public testing::Test {
protected:
    // Builds one entry for each way a search can treat it. The values are the DOS attribute bits:
    // 0x1 read-only, 0x2 hidden, 0x4 system, and 0x12 is the directory bit 0x10 with hidden.
    // PLAIN.TXT gets no attribute of its own and has five bytes, which later tests count on.
    void SetUp() override {
        c.WriteFile("sub/plain.txt", "12345");
        c.WriteFile("sub/ro.txt", "");
        c.SetDosAttrib("sub/ro.txt", "0x1");
        c.WriteFile("sub/hidden.txt", "");
        c.SetDosAttrib("sub/hidden.txt", "0x2");
        c.WriteFile("sub/system.txt", "");
        c.SetDosAttrib("sub/system.txt", "0x4");
        c.WriteFile("sub/.dot", "");
        c.MakeDir("sub/dir");
        c.MakeDir("sub/hiddir");
        c.SetDosAttrib("sub/hiddir", "0x12");
        c.SetModified("sub/plain.txt", 1'000'000'000);
    }
    TempDrive c{'C'};
};

TEST_F(DosWalk, OnDemandSearchesGiveNamesAndKindsAloneThenTheSameFactsOnRequest) {
    const auto full = Records("C:\\SUB\\*.*", _A_SUBDIR);
    FindRecord record{};
    std::map<std::string, int16_t> answers;
    ASSERT_EQ(FindFirst("C:\\SUB\\*.*", _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND, &record), 0);
    do {
        // The test for a leading dot stands for "." and ".." alone, as .dot is not listed at all.
        const bool directory = std::strcmp(record.name, "DIR") == 0 ||
                               std::strcmp(record.name, "HIDDIR") == 0 || record.name[0] == '.';
        // Before the request HIDDIR shows the plain directory bit and HIDDEN.TXT shows 0: the
        // hidden and system bits are not known yet, so these names come through although the
        // search did not ask for them.
        EXPECT_EQ(record.attributes, directory ? _A_SUBDIR : 0) << record.name;
        EXPECT_EQ(record.time | record.date | record.size, 0u) << record.name;
        // Fills the record in place, and the same record then goes on to FindNext, so a request in
        // the middle of a search must not disturb its position.
        answers[record.name] = FindRecordAttributes(&record);
        if (answers[record.name] == 0) {
            ASSERT_EQ(full.count(record.name), 1u) << record.name;
            EXPECT_TRUE(SameFacts(record, full.at(record.name))) << record.name;
            FindRecord again = record;
            EXPECT_EQ(FindRecordAttributes(&again), 0) << "a filled record stays as it is";
            EXPECT_EQ(std::memcmp(&again, &record, sizeof record), 0);
        }
    } while (FindNext(&record) == 0);
    // The search asked for _A_SUBDIR only, so the hidden and system entries are turned down when
    // their attributes are read. Of the 8 names, 3 are refused, which leaves the 5 that the
    // ordinary search gives.
    const std::map<std::string, int16_t> expected = {
        {".", 0},
        {"..", 0},
        {"PLAIN.TXT", 0},
        {"RO.TXT", 0},
        {"DIR", 0},
        {"HIDDEN.TXT", DOSERR_FILE_NOT_FOUND},
        {"SYSTEM.TXT", DOSERR_FILE_NOT_FOUND},
        {"HIDDIR", DOSERR_FILE_NOT_FOUND},
    };
    EXPECT_EQ(answers, expected) << "dot names stay out without any read";
    EXPECT_EQ(full.size(), 5u);
}

TEST_F(DosWalk, OrdinarySearchesAndSingleNamesAreFilledInFull) {
    FindRecord record{};
    ASSERT_EQ(FindFirst("C:\\SUB\\PLAIN.TXT", FIND_ATTRIBUTES_ON_DEMAND, &record), 0);
    EXPECT_EQ(record.size, 5u) << "a name without wildcards is read at once";
    // A file with no DOS attribute set reads as archive, unlike the 0 it shows in an on-demand
    // listing before it is filled.
    EXPECT_EQ(record.attributes, _A_ARCH);
    const FindRecord before = record;
    EXPECT_EQ(FindRecordAttributes(&record), 0);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);

    ASSERT_EQ(FindFirst("C:\\SUB\\P*.*", 0, &record), 0);
    const FindRecord ordinary = record;
    EXPECT_EQ(FindRecordAttributes(&record), 0);
    EXPECT_EQ(std::memcmp(&ordinary, &record, sizeof record), 0);
}

TEST_F(DosWalk, ARecordWhoseSearchIsOverHasNoAttributesToGive) {
    FindRecord record{};
    ASSERT_EQ(FindFirst("C:\\SUB\\PLAIN.*", FIND_ATTRIBUTES_ON_DEMAND, &record), 0);
    // The copy is taken while the search still runs. PLAIN.* has one match, so the next FindNext
    // ends the search, and the copy can no longer be filled even though it still holds a name.
    FindRecord kept = record;
    ASSERT_NE(FindNext(&record), 0);
    EXPECT_EQ(FindRecordAttributes(&kept), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(FindRecordAttributes(nullptr), DOSERR_FILE_NOT_FOUND);
    FindRecord blank{};
    EXPECT_EQ(FindRecordAttributes(&blank), DOSERR_FILE_NOT_FOUND);
}

TEST_F(DosWalk, LinksAreToldFromWhatTheyLeadTo) {
    c.MakeSymlink("sub/todir", "dir");
    c.MakeSymlink("sub/tofile", "plain.txt");
    std::map<std::string, BOOL> via;
    FindRecord record{};
    ASSERT_EQ(FindFirst("C:\\SUB\\*.*", _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND, &record), 0);
    // Asked straight after each find, with no call to FindRecordAttributes first: the answer does
    // not need a filled record.
    do via[record.name] = FindRecordViaLink(&record);
    while (FindNext(&record) == 0);
    EXPECT_EQ(via.at("TODIR"), 1);
    EXPECT_EQ(via.at("TOFILE"), 1);
    EXPECT_EQ(via.at("DIR"), 0);
    EXPECT_EQ(via.at("PLAIN.TXT"), 0);
    EXPECT_EQ(via.at("."), 0);
    EXPECT_EQ(FindRecordViaLink(nullptr), 0);
}

TEST_F(DosWalk, IdentitiesNameDirectoriesHoweverTheyAreReached) {
    c.MakeSymlink("sub/todir", "dir");
    c.MakeDir("other");
    DirIdentity dir{}, through_link{}, other{}, root{}, sub{};
    ASSERT_EQ(DirectoryIdentity("C:\\SUB\\DIR", &dir), 0);
    ASSERT_EQ(DirectoryIdentity("C:\\SUB\\TODIR", &through_link), 0);
    ASSERT_EQ(DirectoryIdentity("C:\\OTHER", &other), 0);
    ASSERT_EQ(DirectoryIdentity("C:\\", &root), 0);
    ASSERT_EQ(DirectoryIdentity("C:\\SUB", &sub), 0);
    EXPECT_TRUE(dir.device == through_link.device && dir.inode == through_link.inode);
    // Device and inode are compared together, because an inode number is unique only within its
    // device.
    EXPECT_FALSE(dir.inode == other.inode && dir.device == other.device);
    // The failing calls get `dir` as their output, so nothing after this point may rely on its
    // contents.
    EXPECT_EQ(DirectoryIdentity("C:\\NOSUCH", &dir), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(DirectoryIdentity("C:\\SUB\\PLAIN.TXT", &dir), DOSERR_PATH_NOT_FOUND);

    // Through the link, DIR's real parents are SUB and the root, never where the link is.
    EXPECT_EQ(DirectoryWithin("C:\\SUB\\TODIR", &sub, 1), 1);
    EXPECT_EQ(DirectoryWithin("C:\\SUB\\TODIR", &root, 1), 1);
    EXPECT_EQ(DirectoryWithin("C:\\SUB\\TODIR", &through_link, 1), 1) << "itself";
    EXPECT_EQ(DirectoryWithin("C:\\SUB\\TODIR", &other, 1), 0);
    EXPECT_EQ(DirectoryWithin("C:\\OTHER", &sub, 1), 0);
    // One match among the identities is enough: OTHER does not contain DIR, but SUB does.
    const DirIdentity both[] = {other, sub};
    EXPECT_EQ(DirectoryWithin("C:\\SUB\\DIR", both, 2), 1);
    EXPECT_EQ(DirectoryWithin("C:\\NOSUCH", both, 2), 0);
    // SUB is in the array and would match as itself; the count of 0 alone makes the answer 0.
    EXPECT_EQ(DirectoryWithin("C:\\SUB", both, 0), 0);
}

// Views found again by the directory's identity alone: a name that now leads to another
// directory, or out of the drive, never gets the view of the one it named before.
TEST(DosWalkViews, ANameThatLeadsElsewhereNowIsListedAfresh) {
    TempDrive c('C');
    test::TempDir outside;
    outside.WriteFile("secret.txt", "");
    c.WriteFile("a/old.txt", "");
    EXPECT_EQ(test::FindAll("C:\\A\\*.*", 0), std::vector<std::string>{"OLD.TXT"});
    // Renamed on the host, not through a DOS call, so the DOS layer gets no notice that C:\A has
    // changed.
    ASSERT_EQ(std::rename(c.Host("a").c_str(), c.Host("b").c_str()), 0);
    c.WriteFile("a/new.txt", "");
    EXPECT_EQ(test::FindAll("C:\\A\\*.*", 0), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(test::FindAll("C:\\B\\*.*", 0), std::vector<std::string>{"OLD.TXT"});
    // Swapped for a link out of the drive after the lookup's view was made.
    EXPECT_EQ(test::FindAll("C:\\B\\*.*", 0), std::vector<std::string>{"OLD.TXT"});
    ASSERT_EQ(std::rename(c.Host("b").c_str(), c.Host("gone").c_str()), 0);
    c.MakeSymlink("b", outside.path());
    int16_t error = 0;
    EXPECT_EQ(test::FindAll("C:\\B\\*.*", 0, &error), std::vector<std::string>{});
    // The error matters as much as the empty list, since a directory without matches would give an
    // empty list too.
    EXPECT_NE(error, 0);
}

// Searches nested under a held directory share its descriptor, yet every new path walk
// goes by the names as they are now: a directory whose name was taken on the host by
// another one is not entered again through that name.
TEST(DosWalkViews, HeldDirectoriesAreSharedOnlyWhileTheirNamesReachThem) {
    TempDrive c('C');
    c.WriteFile("a/b/old.txt", "");
    FindRecord running{};
    // This search stays open through the rename below, holding the directory that C:\A\B named at
    // the start.
    ASSERT_EQ(FindFirst("C:\\A\\B\\*.*", 0, &running), 0);
    EXPECT_EQ(test::FindAll("C:\\A\\B\\*.*", 0), std::vector<std::string>{"OLD.TXT"});
    ASSERT_EQ(std::rename(c.Host("a").c_str(), c.Host("x").c_str()), 0);
    c.WriteFile("a/b/new.txt", "");
    EXPECT_EQ(test::FindAll("C:\\A\\B\\*.*", 0), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(test::FindAll("C:\\X\\B\\*.*", 0), std::vector<std::string>{"OLD.TXT"});
    EXPECT_EQ(std::string(running.name), "OLD.TXT");
    // The open search ends normally in its old directory and does not pick up NEW.TXT from the one
    // that took the name.
    EXPECT_EQ(FindNext(&running), DOSERR_NO_MORE_FILES);
}

// A walk's search has the subdirectories it shows listed ahead (forced here: all of them
// before FindFirst returns). Entering one by its name takes its listing only while the
// name reaches the directory that was listed and that directory's timestamps are those
// it was listed at; any other way it is opened and listed as if nothing had been read.
// The listings are taken in the search's order; one entered after those that follow it
// is listed when it comes.
TEST(DosWalkListingAhead, ASubdirectoryChangedSinceItsListingIsListedAfresh) {
    ForceReadAhead(true);
    TempDrive c('C');
    test::TempDir outside;
    outside.WriteFile("secret.txt", "");
    for (const char* file : {"a/s1/one.txt", "a/s2/two.txt", "a/s3/three.txt", "a/s4/four.txt",
                             "a/s5/five.txt", "elsewhere/inside.txt"}) {
        c.WriteFile(file, "");
    }
    // The listings outlive the search; while it ran, the names it handed out would
    // reach only the directories it handed them out for.
    std::vector<std::string> order;
    FindRecord running{};
    for (int16_t found = FindFirst("C:\\A\\*.*", _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND, &running);
         found == 0; found = FindNext(&running)) {
        if (running.name[0] == '.') continue;
        if (std::string(running.name) != "S4") order.push_back(running.name);
    }
    order.push_back("S4");
    // Changed after the listings were made: a file added (its timestamps set apart,
    // so that no clock tick hides the change), another directory under the name, a
    // link inside the drive and one out of it under the names.
    c.WriteFile("a/s2/new.txt", "");
    c.SetModified("a/s2", 1'000'000'000);
    ASSERT_EQ(std::rename(c.Host("a/s3").c_str(), c.Host("a/s3.old").c_str()), 0);
    c.WriteFile("a/s3/other.txt", "");
    ASSERT_EQ(std::rename(c.Host("a/s4").c_str(), c.Host("a/s4.old").c_str()), 0);
    c.MakeSymlink("a/s4", "../elsewhere");
    ASSERT_EQ(std::rename(c.Host("a/s5").c_str(), c.Host("a/s5.old").c_str()), 0);
    c.MakeSymlink("a/s5", outside.path());
    using Names = std::vector<std::string>;
    const std::map<std::string, Names> expected = {
        {"S1", {"ONE.TXT"}},             // unchanged
        {"S2", {"NEW.TXT", "TWO.TXT"}},  // changed
        {"S3", {"OTHER.TXT"}},           // another directory
        {"S4", {"INSIDE.TXT"}},          // a link inside, entered last
        {"S5", {}},                      // a link out of the drive
    };
    ASSERT_EQ(order.size(), expected.size());
    for (const std::string& name : order) {
        int16_t error = 0;
        Names names = test::FindAll("C:\\A\\" + name + "\\*.*", 0, &error);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected.at(name)) << name;
        EXPECT_EQ(error != 0, name == "S5") << name << ": error " << error;
    }
    ForceReadAhead(false);
}

// The helper that lists a walk's subdirectories ahead ends with the command: once it
// returns, the process has the threads it had before the walk.
TEST(DosWalkListingAhead, ItsThreadEndsWithTheCommand) {
    TempDrive c('C');
    for (const char* file : {"a/s1/one.txt", "a/s2/two.txt", "a/s3/three.txt"})
        c.WriteFile(file, "");
    CommandReturned();  // none of an earlier test's searches in the count
    const size_t before = test::ThreadsOfTheProcess();
    FindRecord walk{};
    std::vector<std::string> subdirectories;
    for (int16_t found = FindFirst("C:\\A\\*.*", _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND, &walk);
         found == 0; found = FindNext(&walk)) {
        if (walk.name[0] != '.') subdirectories.push_back(walk.name);
    }
    for (const std::string& name : subdirectories) {
        EXPECT_EQ(1u, test::FindAll("C:\\A\\" + name + "\\*.*", 0).size()) << name;
    }
    CommandReturned();
    EXPECT_LE(test::ThreadsLeftAfterJoins(before), before) << "threads after the command";
}

// A walk holds one search per level: each one still goes on after all the searches
// below it, however deep.
TEST(DosWalkNesting, SearchesNestedThreeHundredDeepAllGoOn) {
    TempDrive c('C');
    constexpr int kDepth = 300;
    std::string host = "d";
    for (int level = 1; level < kDepth; ++level) host += "/d";
    c.MakeDir(host);
    std::string path = "C:";
    std::vector<FindRecord> records(kDepth);
    for (int level = 0; level < kDepth; ++level) {
        // The file goes in before the search of its level starts. The directory at `level` is that
        // many "d" joined by slashes, 2 * level - 1 characters: level 2 gives "d/d", 3 characters.
        // The deepest search, at level 299, still finds the 300th "d" below it.
        c.WriteFile(level == 0 ? "z" : host.substr(0, 2 * level - 1) + "/z", "");
        ASSERT_EQ(FindFirst((path + "\\*.*").c_str(), _A_SUBDIR, &records[level]), 0) << level;
        path += "\\D";
    }
    for (int level = kDepth - 1; level >= 0; --level) {
        int16_t result = 0;
        // Starts at 1 for the match FindFirst already gave.
        int found = 1;
        while ((result = FindNext(&records[level])) == 0) ++found;
        EXPECT_EQ(result, DOSERR_NO_MORE_FILES) << level;
        // The root has no "." and "..", so level 0 finds just D and Z.
        EXPECT_EQ(found, level == 0 ? 2 : 4) << "level " << level << ": . .. D Z";
    }
}

}  // namespace
}  // namespace ombrel::dos
