// Searches whose attributes are read ahead by threads: they give what a search that
// reads each entry itself gives, also when the directory changes while they run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/search/attribute_read_ahead.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

struct Found {
    std::string name;
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint64_t size;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.name << " attr " << int{f.attributes} << " size " << f.size << " " << f.date
               << "/" << f.time;
}

Found FoundIn(const FindRecord& record) {
    return {record.name, record.attributes, record.time, record.date, FindRecordSize(&record)};
}

std::vector<Found> Search(const std::string& pattern, uint16_t attributes) {
    std::vector<Found> found;
    FindRecord record{};
    for (int16_t r = FindFirst(pattern.c_str(), attributes, &record); r == 0;
         r = FindNext(&record)) {
        found.push_back(FoundIn(record));
    }
    return found;
}

std::string Lower(std::string name) {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

class ReadAheadForced : public ::testing::Test {
protected:
    void SetUp() override { ForceReadAhead(true); }
    void TearDown() override { ForceReadAhead(false); }
};

// A moment for the threads to read the whole (small) directory before it changes, so
// that what they read is what the change makes stale. The results must hold whatever
// the threads got to.
void LetThreadsRead() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Entries of every kind a search tells apart: plain, read-only both ways, hidden,
// system, dotted, old, with a second link, a symlink, a directory and a FIFO.
void MakeEntriesOfEveryKind(const TempDrive& c) {
    c.WriteFile("plain.txt", "12345");
    c.WriteFile("ro.txt", "");
    c.SetDosAttrib("ro.txt", "0x1");
    c.WriteFile("chmod.txt", "");
    c.Chmod("chmod.txt", 0444);
    c.WriteFile("hidden.txt", "");
    c.SetDosAttrib("hidden.txt", "0x2");
    c.WriteFile("system.txt", "");
    c.SetDosAttrib("system.txt", "0x4");
    c.WriteFile(".dotfile", "");
    c.WriteFile("old.txt", "");
    c.SetModified("old.txt", 400000000);
    c.WriteFile("linked.txt", "xy");
    c.MakeHardLink("linked.txt", "other.txt");
    c.MakeSymlink("link.txt", "plain.txt");
    c.WriteFile("sub/inner.txt", "");
    c.MakeFifo("fifo");
}

TEST_F(ReadAheadForced, GivesTheRecordsOfASearchThatReadsEachEntryItself) {
    TempDrive c('C');
    MakeEntriesOfEveryKind(c);
    for (const uint16_t attributes :
         {uint16_t{0}, uint16_t{_A_SUBDIR}, uint16_t{_A_HIDDEN | _A_SYSTEM | _A_SUBDIR}}) {
        ForceReadAhead(false);
        const auto itself = Search("C:\\*.*", attributes);
        const auto itself_sub = Search("C:\\SUB\\*.*", attributes);
        ForceReadAhead(true);
        EXPECT_EQ(itself, Search("C:\\*.*", attributes)) << "attributes " << attributes;
        EXPECT_EQ(itself_sub, Search("C:\\SUB\\*.*", attributes)) << "attributes " << attributes;
    }
}

// Moves the directory's times, so that the next search scans it anew.
void RescanNext(const TempDrive& c) {
    c.WriteFile("rescan.tmp", "");
    ASSERT_EQ(0, ::unlink(c.Host("rescan.tmp").c_str()));
}

// A search over every name whose directory must be scanned has the attributes read while
// the scan runs; it gives what a search that reads each entry itself gives.
TEST_F(ReadAheadForced, ReadAheadBesideTheScanGivesTheRecordsOfASearchThatReadsItself) {
    TempDrive c('C');
    MakeEntriesOfEveryKind(c);
    for (const char* pattern : {"C:\\*.*", "C:\\????????.???", "C:\\*.TXT"}) {
        for (const uint16_t attributes :
             {uint16_t{0}, uint16_t{_A_SUBDIR}, uint16_t{_A_HIDDEN | _A_SYSTEM | _A_SUBDIR}}) {
            ForceReadAhead(false);
            RescanNext(c);
            const auto itself = Search(pattern, attributes);
            ForceReadAhead(true);
            RescanNext(c);
            EXPECT_EQ(itself, Search(pattern, attributes))
                << pattern << " attributes " << attributes;
        }
    }
}

// Searches left unfinished keep their slots, and with them what they read ahead: every
// one keeps its read-ahead (there is no count beyond which they read for themselves),
// and each gives the same records, also once the directory changed under them all.
TEST_F(ReadAheadForced, ManyUnfinishedSearchesEachKeepTheirReadAheadAndSeeChanges) {
    TempDrive c('C');
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) c.WriteFile(name, name);
    const auto expected = Search("C:\\*.*", 0);
    ASSERT_EQ(3u, expected.size());
    const size_t alive_before = AttributeReadAheadsAlive();
    std::vector<FindRecord> records(200);
    for (FindRecord& record : records) {
        ASSERT_EQ(0, FindFirst("C:\\*.*", 0, &record));
        EXPECT_EQ(expected[0], FoundIn(record));
    }
    EXPECT_EQ(alive_before + records.size(), AttributeReadAheadsAlive())
        << "a read-ahead for every search";
    LetThreadsRead();
    // The last two entries change after every read-ahead read them.
    c.SetDosAttrib(Lower(expected[2].name), "0x1");
    c.WriteFile(Lower(expected[1].name), "longer than before");
    ForceReadAhead(false);
    const auto now = Search("C:\\*.*", 0);
    ForceReadAhead(true);
    ASSERT_EQ(3u, now.size());
    ASSERT_NE(expected[2], now[2]);
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<Found> found{FoundIn(records[i])};
        while (FindNext(&records[i]) == 0) found.push_back(FoundIn(records[i]));
        EXPECT_EQ(expected[0], found[0]) << "search " << i;
        EXPECT_EQ(std::vector<Found>(now.begin() + 1, now.end()),
                  std::vector<Found>(found.begin() + 1, found.end()))
            << "search " << i;
    }
}

// The threads of a search: never more than its chunks of 256 entries, and joined once
// they have read them all, while the search still runs.
TEST_F(ReadAheadForced, ThreadsAreNoMoreThanTheChunksAndEndWithTheirWork) {
    for (const size_t count : {size_t{3}, size_t{600}, size_t{3000}}) {
        TempDrive c('C');
        for (size_t i = 0; i < count; ++i) c.WriteFile("f" + std::to_string(i) + ".txt", "x");
        const size_t chunks = (count + 255) / 256;
        for (const bool scanned : {true, false}) {  // beside the scan, then from the view
            const size_t before = test::ThreadsOfTheProcess();
            FindRecord record{};
            ASSERT_EQ(0, FindFirst("C:\\*.*", 0, &record));
            EXPECT_GE(before + chunks, test::ThreadsOfTheProcess())
                << count << " entries, scanned " << scanned;
            size_t seen = 1;
            bool joined = false;
            for (int round = 0; round < 500 && !joined; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_EQ(0, FindNext(&record)) << "the search ended first, " << count;
                ++seen;
                joined = test::ThreadsOfTheProcess() == before;
            }
            EXPECT_TRUE(joined) << count << " entries, scanned " << scanned << ": "
                                << test::ThreadsOfTheProcess() << " threads, " << before
                                << " before the search";
            while (FindNext(&record) == 0) ++seen;
            EXPECT_EQ(count, seen);
            EXPECT_EQ(before, test::ThreadsLeftAfterJoins(before)) << "after the search";
        }
    }
}

// Each change below, made on the host after the threads read the entry, must show in
// what the search hands out: the entry gone, hidden, read-only, grown, older.
TEST_F(ReadAheadForced, ChangesBehindTheLayersBackShowInTheRecords) {
    TempDrive c('C');
    const std::pair<const char*, std::function<void(const char*)>> changes[] = {
        {"a.txt", [&](const char* name) { ASSERT_EQ(0, ::unlink(c.Host(name).c_str())); }},
        {"b.txt", [&](const char* name) { c.SetDosAttrib(name, "0x2"); }},
        {"c.txt", [&](const char* name) { c.Chmod(name, 0444); }},
        {"d.txt", [&](const char* name) { c.WriteFile(name, "grown to twenty bytes"); }},
        {"e.txt", [&](const char* name) { c.SetModified(name, 400000000); }},
        {"f.txt", [](const char*) {}},
    };
    for (const auto& [name, change] : changes) c.WriteFile(name, "x");
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &record));
    const std::string first = record.name;
    LetThreadsRead();
    // The entry handed out already keeps what it showed; every other one changes.
    for (const auto& [name, change] : changes) {
        if (name != Lower(first)) change(name);
    }
    std::vector<Found> rest;
    while (FindNext(&record) == 0) rest.push_back(FoundIn(record));
    ForceReadAhead(false);
    // What a search that reads each entry itself gives now, for the entries still to come.
    std::vector<Found> fresh;
    for (const Found& f : Search("C:\\*.TXT", 0)) {
        if (f.name != first) fresh.push_back(f);
    }
    EXPECT_EQ(fresh, rest);
    for (const Found& f : rest) EXPECT_NE("B.TXT", f.name) << "hidden since";
}

// A file with a second link changes through the other directory, out of the watch's
// sight: it is read by the search itself.
TEST_F(ReadAheadForced, FilesWithOtherLinksAreReadFresh) {
    TempDrive c('C');
    c.MakeDir("elsewhere");
    for (const char* name : {"a.txt", "b.txt"}) {
        c.WriteFile(name, "x");
        c.MakeHardLink(name, std::string("elsewhere/") + name);
    }
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &record));
    LetThreadsRead();
    const std::string second = std::string(record.name) == "A.TXT" ? "B.TXT" : "A.TXT";
    c.WriteFile(second == "A.TXT" ? "elsewhere/a.txt" : "elsewhere/b.txt", "now longer");
    ASSERT_EQ(0, FindNext(&record));
    EXPECT_EQ(second, record.name);
    EXPECT_EQ(10u, FindRecordSize(&record)) << "its size now";
    EXPECT_NE(0, FindNext(&record));
}

// Without forcing, a directory of enough entries reads ahead; the same changes show.
TEST(ReadAhead, LargeDirectoriesReadAheadAndStillShowChanges) {
    TempDrive c('C');
    const size_t count = kReadAheadEntries + 100;
    for (size_t i = 0; i < count; ++i) c.WriteFile("f" + std::to_string(i) + ".txt", "x");
    const auto before = Search("C:\\*.*", 0);
    ASSERT_EQ(count, before.size());
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.*", 0, &record));
    LetThreadsRead();
    // The last entry in directory order, and one in the middle.
    const std::string last = Lower(before.back().name);
    const std::string middle = Lower(before[count / 2].name);
    ASSERT_EQ(0, ::unlink(c.Host(last).c_str()));
    c.WriteFile(middle, "longer now");
    size_t seen = 1;
    bool middle_seen = false;
    while (FindNext(&record) == 0) {
        ++seen;
        const std::string name = Lower(record.name);
        EXPECT_NE(last, name) << "deleted ahead of the search";
        if (name == middle) {
            middle_seen = true;
            EXPECT_EQ(10u, FindRecordSize(&record));
        }
    }
    EXPECT_TRUE(middle_seen);
    EXPECT_EQ(count - 1, seen);
}

// The first search over a large directory reads ahead beside its scan; changes made
// after FindFirst, and one made between FindNext calls, show.
TEST(ReadAhead, LargeDirectoriesReadAheadBesideTheScanAndStillShowChanges) {
    TempDrive c('C');
    const size_t count = 3 * kReadAheadEntries;
    for (size_t i = 0; i < count; ++i) c.WriteFile("f" + std::to_string(i) + ".txt", "x");
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.*", 0, &record));
    const std::string first = Lower(record.name);
    LetThreadsRead();
    // Which names come last and in the middle is known only from the listing: the
    // search itself tells them, so the two changes go to entries still to come.
    std::vector<std::string> names{first};
    std::vector<Found> rest;
    bool changed = false;
    while (FindNext(&record) == 0) {
        names.push_back(Lower(record.name));
        if (!changed && names.size() == count / 3) {
            // Two entries not handed out yet, far ahead: both were read by now.
            for (size_t i = 0; i < count; ++i) {
                const std::string name = "f" + std::to_string(i) + ".txt";
                if (std::find(names.begin(), names.end(), name) != names.end()) continue;
                if (!changed) {
                    c.WriteFile(name, "longer now");
                    changed = true;
                } else {
                    ASSERT_EQ(0, ::unlink(c.Host(name).c_str()));
                    break;
                }
            }
            continue;
        }
        if (changed) rest.push_back(FoundIn(record));
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(count - 1, names.size()) << "one deleted ahead of the search";
    // What a search that reads each entry itself gives now, for the entries that came
    // after the changes.
    const auto fresh = Search("C:\\*.*", 0);
    std::vector<Found> fresh_rest;
    for (const Found& f : fresh) {
        const auto at = std::find(names.begin(), names.end(), Lower(f.name));
        ASSERT_NE(names.end(), at) << f.name;
        if (static_cast<size_t>(at - names.begin()) >= count / 3) fresh_rest.push_back(f);
    }
    EXPECT_EQ(fresh_rest, rest);
}

// The host's own listing of `dir`, in its order: the names a search over everything
// shows, upper-cased (all are 8.3 names here).
std::vector<std::string> HostListing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* const listing = ::opendir(dir.c_str());
    EXPECT_NE(nullptr, listing);
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// A directory is listed by a second thread a few batches ahead (forced: in batches of a
// few entries, so that a small one takes many): the view holds every entry in the
// host's order, however the batches fell.
TEST(ListingAhead, TheViewHoldsTheHostsListingInItsOrder) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{40}, size_t{300}, size_t{5000}}) {
        for (const bool forced : {false, true}) {
            TempDrive c('C');
            for (size_t i = 0; i < count; ++i) {
                const std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? "" : ".txt");
                if (i % 11 == 0) {
                    c.MakeDir(name);
                } else {
                    c.WriteFile(name, "");
                }
            }
            ForceReadAhead(forced);
            const auto found = test::FindAll("C:\\*.*", _A_SUBDIR | FIND_ATTRIBUTES_ON_DEMAND);
            ForceReadAhead(false);
            EXPECT_EQ(HostListing(c.path()), found) << count << " entries, forced " << forced;
        }
    }
}

}  // namespace
}  // namespace ombrel::dos
