// FindFirst / FindNext: attribute masks, "." and "..", labels, generated names, records
// (times, sizes), searches over a directory that changes, nesting and abandoned searches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/cancel.h"
#include "platform/dos/command.h"
#include "platform/dos/files/attrib.h"
#include "platform/dos/names/dirview.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/search/searches.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::FindAll;
using test::TempDrive;

// Drops order and repeats, so a comparison through it can't notice a name listed twice.
// GeneratedNamesAreStableUniqueAndResolvable compares the sizes of list and set for just that.
std::set<std::string> AsSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

// Any FindFirst error comes back as 0xFF, which none of the expected attribute values equals, so a
// failed search can't pass for a found entry. The default mask 0x37 is read-only, hidden, system,
// directory and archive together, leaving out only the label bit 0x08, so no kind of file or
// directory is filtered away.
uint8_t AttributesOf(const std::string& path, uint16_t search = 0x37) {
    FindRecord record{};
    if (FindFirst(path.c_str(), search, &record) != 0) return 0xFF;
    return record.attributes;
}

TEST(DosFind, AttributeMasksSelectEntries) {
    TempDrive c('C');
    c.WriteFile("plain.txt", "");
    c.WriteFile("ro.txt", "");
    c.SetDosAttrib("ro.txt", "0x1");
    c.WriteFile("chmod.txt", "");
    // Read-only here comes from the missing host write permission alone; no attribute is stored
    // for this file.
    c.Chmod("chmod.txt", 0444);
    c.WriteFile("hidden.txt", "");
    c.SetDosAttrib("hidden.txt", "0x22");  // archive and hidden, as others store it
    c.WriteFile("system.txt", "");
    c.SetDosAttrib("system.txt", "0x4 trailing words");
    c.WriteFile(".dotfile", "");
    c.WriteFile("junk.txt", "");
    c.SetDosAttrib("junk.txt", "garbage");
    c.MakeDir("dir");
    c.MakeDir("hiddir");
    // 0x12 is the directory bit 0x10 plus hidden 0x02, so this entry needs both bits in the search
    // mask.
    c.SetDosAttrib("hiddir", "0x12");

    // Read-only and archive never keep an entry out: RO.TXT and CHMOD.TXT are expected even for a
    // search mask of 0, and asking for those two bits changes nothing.
    const std::set<std::string> ordinary = {"PLAIN.TXT", "RO.TXT", "CHMOD.TXT", "JUNK.TXT"};
    // The file has no stored attribute; the leading dot alone makes it hidden. It is therefore
    // expected just in the cases that carry _A_HIDDEN, and under its generated name.
    const std::string dotfile = GeneratedShortName(".dotfile", 0);  // not a valid 8.3 name
    // The hidden, system and directory bits add entries to the ordinary ones and never replace
    // them. An entry with two such bits needs both: HIDDIR is missing from the _A_SUBDIR case and
    // from the _A_HIDDEN case, and appears only where they are combined.
    const struct {
        uint16_t search;
        std::set<std::string> expected;
    } cases[] = {
        {0, ordinary},
        {_A_RDONLY | _A_ARCH, ordinary},
        {_A_SUBDIR,
         [&] {
             auto s = ordinary;
             s.insert("DIR");
             return s;
         }()},
        {_A_HIDDEN,
         [&] {
             auto s = ordinary;
             s.insert({"HIDDEN.TXT", dotfile});
             return s;
         }()},
        {_A_SYSTEM,
         [&] {
             auto s = ordinary;
             s.insert("SYSTEM.TXT");
             return s;
         }()},
        {_A_HIDDEN | _A_SUBDIR,
         [&] {
             auto s = ordinary;
             s.insert({"HIDDEN.TXT", dotfile, "DIR", "HIDDIR"});
             return s;
         }()},
    };
    for (const auto& c_ : cases) {
        EXPECT_EQ(c_.expected, AsSet(FindAll("C:\\*.*", c_.search))) << "search " << c_.search;
    }
    // Files report the archive bit whether or not it was stored: RO.TXT holds just 0x1 and still
    // shows 0x21. Directories, checked further down, show no archive bit.
    EXPECT_EQ(_A_ARCH, AttributesOf("C:\\PLAIN.TXT"));
    EXPECT_EQ(_A_ARCH | _A_RDONLY, AttributesOf("C:\\RO.TXT"));
    EXPECT_EQ(_A_ARCH | _A_RDONLY, AttributesOf("C:\\CHMOD.TXT"));
    EXPECT_EQ(_A_ARCH | _A_HIDDEN, AttributesOf("C:\\HIDDEN.TXT"));
    EXPECT_EQ(_A_ARCH | _A_SYSTEM, AttributesOf("C:\\SYSTEM.TXT"));
    EXPECT_EQ(_A_ARCH | _A_HIDDEN, AttributesOf("C:\\.DOTFILE")) << "by its long name";
    EXPECT_EQ(_A_ARCH | _A_HIDDEN, AttributesOf("C:\\" + dotfile));
    EXPECT_EQ(_A_ARCH, AttributesOf("C:\\JUNK.TXT")) << "a malformed attribute means 0";
    EXPECT_EQ(_A_SUBDIR, AttributesOf("C:\\DIR"));
    EXPECT_EQ(_A_SUBDIR | _A_HIDDEN, AttributesOf("C:\\HIDDIR"));
    // The search fails, so AttributesOf gives its 0xFF marker.
    EXPECT_EQ(0xFF, AttributesOf("C:\\HIDDIR", _A_SUBDIR)) << "hidden dir needs the hidden bit";
}

// Only the read-only, hidden and system bits (mask 0x07) come through: 0x26 gives 0x06, as archive
// is dropped. The 0x prefix is required in either case, and the number ends at the first character
// that isn't a hex digit, be it a letter, a blank or a NUL. A prefix without digits, or an empty
// value, gives 0.
TEST(DosFind, ParsesDosAttribValues) {
    // The long values tell apart ways of going wrong. Reading just eight digits of 0x000000020
    // would give 2, hidden, instead of 0x20. Clamping 0xFFFFFFFF4 to 32 bits would give 7, while
    // keeping the low bits gives 4.
    const struct {
        std::string value;
        uint8_t bits;
    } cases[] = {
        {"0x1", 0x01},
        {"0x26", 0x06},
        {std::string("0x27\0", 5), 0x07},
        {"0X2zz", 0x02},
        {"0x", 0x00},
        {"22", 0x00},
        {"", 0x00},
        {"0x000000020", 0x00},  // archive only: every digit counts, not the first eight
        {"0x100000002", 0x02},  // wider than 32 bits: the low bits stand
        {"0xFFFFFFFF4", 0x04},
        {"0x2" + std::string(70, ' '), 0x02},
        {"0x" + std::string(300, '0') + "1", 0x01},
    };
    for (const auto& c_ : cases) {
        EXPECT_EQ(c_.bits, ParseDosAttrib(c_.value)) << "\"" << c_.value << "\"";
    }
}

// Values of any length are read whole, for entries, for link targets and for dot entries.
// The stored bits of a file already seen are not read again while its inode change
// time stands still; writing the attribute moves it, so the next search sees the change.
TEST(DosFind, AChangedDosAttribIsSeenByTheNextSearch) {
    // Each search below uses mask 0, so a file disappears from the list as soon as its hidden or
    // system bit is seen. That makes a stale attribute show up as a wrong list of names.
    TempDrive c('C');
    c.WriteFile("a.txt", "a");
    c.WriteFile("b.txt", "b");
    // Seen a clock tick after the file last changed, so that what was read is kept.
    ::usleep(100'000);
    ASSERT_EQ((std::set<std::string>{"A.TXT", "B.TXT"}), AsSet(FindAll("C:\\*.*", 0)));
    c.SetDosAttrib("a.txt", "0x2");
    EXPECT_EQ(std::vector<std::string>{"B.TXT"}, FindAll("C:\\*.*", 0));
    c.SetDosAttrib("a.txt", "0x0");
    // Both files change between two searches, in opposite directions: one becomes visible and the
    // other drops out, so neither may be answered from what was kept.
    c.SetDosAttrib("b.txt", "0x4");
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, FindAll("C:\\*.*", 0));
    c.SetDosAttrib("a.txt", "0x1");
    // No search runs between writing 0x1 and this call. The last one saw 0x0, so _unlink has to
    // notice the change by itself rather than rely on what the search learned.
    EXPECT_EQ(-1, _unlink("C:\\A.TXT")) << "read-only since the last look";
    EXPECT_TRUE(c.Exists("a.txt"));
}

TEST(DosFind, DosAttribValuesOfAnyLengthAreRead) {
    TempDrive c('C');
    // The values run from 11 to 2003 characters. In wide.txt the one digit that counts is the last
    // of 603, so a read cut short would lose the system bit; in the padded ones the digit comes
    // first and the length alone is the difficulty.
    const struct {
        const char* name;
        std::string value;
        uint8_t attributes;
    } cases[] = {
        {"blanks.txt", "0x2" + std::string(70, ' '), _A_ARCH | _A_HIDDEN},
        {"zeros.txt", "0x000000020", _A_ARCH},
        {"wide.txt", "0x" + std::string(600, '0') + "4", _A_ARCH | _A_SYSTEM},
        {"huge.txt", "0x1" + std::string(2000, ' '), _A_ARCH | _A_RDONLY},
    };
    for (const auto& c_ : cases) {
        c.WriteFile(c_.name, "");
        c.SetDosAttrib(c_.name, c_.value);
        EXPECT_EQ(c_.attributes, AttributesOf(c.Dos(c_.name))) << c_.name;
    }
    // The link has no attribute of its own here, so the system bit can only come from wide.txt.
    c.MakeSymlink("alias.txt", "wide.txt");
    EXPECT_EQ(_A_ARCH | _A_SYSTEM, AttributesOf("C:\\ALIAS.TXT")) << "read through the link";
    ArmDosError();
    // Creating over an existing file would empty it, so the read-only bit must stop _lcreat too,
    // even when it was stored in a value of 2003 characters.
    EXPECT_EQ(HFILE_ERROR, _lcreat("C:\\HUGE.TXT", 0)) << "the read-only bit is enforced";
    EXPECT_EQ(DOSERR_ACCESS_DENIED, _doserrno());
    c.MakeDir("rodir");
    // 0x11 is the directory bit plus read-only. The stored directory bit makes no difference to
    // the result, but read-only must both be reported and block _rmdir.
    c.SetDosAttrib("rodir", "0x11" + std::string(300, ' '));
    EXPECT_EQ(_A_SUBDIR | _A_RDONLY, AttributesOf("C:\\RODIR"));
    EXPECT_EQ(-1, _rmdir("C:\\RODIR")) << "a read-only directory stays";
    EXPECT_TRUE(c.Exists("rodir"));
}

TEST(DosFind, DotEntriesComeFirstInSubdirectoriesOnly) {
    TempDrive c('C');
    c.MakeDir("sub");
    c.WriteFile("sub/file.txt", "");
    // The times are set after sub/file.txt is written, because creating an entry updates the
    // modification time of its directory. The two values lie more than three years apart, so the
    // packed dates differ and "." can't be mistaken for "..".
    c.SetModified("sub", 400000000);
    c.SetModified("", 500000000);

    FindRecord record{};
    // The steps below rely on the order: ".", then "..", then the real entries, then
    // DOSERR_NO_MORE_FILES.
    ASSERT_EQ(0, FindFirst("C:\\SUB\\*.*", _A_SUBDIR, &record));
    EXPECT_STREQ(".", record.name);
    EXPECT_EQ(_A_SUBDIR, record.attributes);
    uint16_t date = 0;
    uint16_t time = 0;
    PackDosDateTime(400000000, &date, &time);
    EXPECT_EQ(date, record.date) << "\".\" carries the directory's own time";
    ASSERT_EQ(0, FindNext(&record));
    EXPECT_STREQ("..", record.name);
    PackDosDateTime(500000000, &date, &time);
    EXPECT_EQ(date, record.date) << "\"..\" carries the parent's time";
    ASSERT_EQ(0, FindNext(&record));
    EXPECT_STREQ("FILE.TXT", record.name);
    EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&record));

    EXPECT_EQ((std::vector<std::string>{".", ".."}), FindAll("C:\\SUB\\*", 0x10))
        << "\"*\" matches the dot entries, and no name with an extension";
    EXPECT_EQ(std::vector<std::string>{"FILE.TXT"}, FindAll("C:\\SUB\\*.*", 0))
        << "without the directory bit there are no dot entries";
    EXPECT_EQ(std::vector<std::string>{"FILE.TXT"}, FindAll("C:\\SUB\\*.TXT", 0x10));
    EXPECT_EQ(std::vector<std::string>{"SUB"}, FindAll("C:\\*.*", 0x10)) << "none in a root";
}

TEST(DosFind, VolumeLabelsComeOnlyForTheLabelSearch) {
    // A label of up to eight characters is shown whole in upper case. A longer one is split like a
    // file name, with a dot after the eighth character: ABCDEFGHIJK becomes ABCDEFGH.IJK.
    const struct {
        const char* label;
        const char* shown;
    } cases[] = {{"work", "WORK"}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFGHIJK", "ABCDEFGH.IJK"}};
    for (const auto& c_ : cases) {
        // The drive lives for one pass of the loop, so each label gets its own C: and the
        // unlabeled drive further down can take the letter afterwards.
        TempDrive c('C', c_.label);
        c.WriteFile("file.txt", "");
        FindRecord record{};
        ASSERT_EQ(0, FindFirst("C:\\*.*", _A_VOLID, &record)) << c_.label;
        EXPECT_STREQ(c_.shown, record.name);
        EXPECT_EQ(_A_VOLID, record.attributes);
        // The label is the whole result: FILE.TXT matches the pattern, yet a search for _A_VOLID
        // alone doesn't go on to files.
        EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&record));
        EXPECT_EQ(std::vector<std::string>{"FILE.TXT"}, FindAll("C:\\*.*", 0));
    }
    TempDrive unlabeled('C');
    int16_t error = 0;
    EXPECT_TRUE(FindAll("C:\\*.*", _A_VOLID, &error).empty());
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, error);
}

TEST(DosFind, ErrorsFollowTheDosRules) {
    TempDrive c('C');
    c.MakeDir("sub");
    c.WriteFile("file.txt", "");
    // DOSERR_PATH_NOT_FOUND is about the part before the last backslash: a wildcard in it, a
    // missing directory, or a file used as one. A pattern with nothing after the drive or the last
    // backslash counts as well. If the directory is good and only the last part matches nothing,
    // the answer is DOSERR_FILE_NOT_FOUND.
    const struct {
        const char* pattern;
        int16_t error;
    } cases[] = {
        {"C:\\*\\*.*", DOSERR_PATH_NOT_FOUND},    {"C:\\S?B\\*.*", DOSERR_PATH_NOT_FOUND},
        {"C:\\none\\*.*", DOSERR_PATH_NOT_FOUND}, {"C:\\file.txt\\*.*", DOSERR_PATH_NOT_FOUND},
        {"C:\\sub\\", DOSERR_PATH_NOT_FOUND},     {"C:", DOSERR_PATH_NOT_FOUND},
        {"C:\\*.xyz", DOSERR_FILE_NOT_FOUND},     {"C:\\missing.txt", DOSERR_FILE_NOT_FOUND},
        {"C:\\sub\\*.*", DOSERR_FILE_NOT_FOUND},  // empty, no dot entries without 0x10
        {"C:\\SUB", DOSERR_FILE_NOT_FOUND},       // a directory needs the directory bit
    };
    for (const auto& c_ : cases) {
        FindRecord record{};
        EXPECT_EQ(c_.error, FindFirst(c_.pattern, 0, &record)) << c_.pattern;
    }
    FindRecord garbage{};
    // The reserved bytes are filled with a pattern FindFirst never wrote. FindNext must turn such
    // a record down as a finished search and not take its contents for a search in progress.
    std::fill(std::begin(garbage.reserved), std::end(garbage.reserved), 0xAB);
    EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&garbage));
}

// PackDosDateTime keeps its last conversion: whatever the order of the times asked,
// each gives what a conversion afresh gives.
TEST(DosFind, PackedTimesAreThoseOfAConversionAfresh) {
    // Repeats, neighbours, and times 16 seconds apart (which share a slot of the kept).
    const int64_t times[] = {400000000,  400000000, 400000001,  400000000,  400000016,
                             400000000,  400000016, 0,          -1,         -1,
                             15,         86400,     4354819200, 4354819200, 1000000000,
                             1000000000, 999999999, 1000000000, -17,        -1};
    // The order matters more than the values. 400000000, then 400000016, then 400000000 again
    // makes the second push the first out of the shared slot, so the third must be converted
    // again. -17, -1 and 15 are also 16 apart and take this across zero.
    for (const int64_t seconds : times) {
        // The two pairs start out different, so if both functions left their outputs unwritten the
        // comparison would still fail.
        uint16_t date = 1, time = 1, fresh_date = 2, fresh_time = 2;
        PackDosDateTime(seconds, &date, &time);
        PackDosDateTimeAnew(seconds, &fresh_date, &fresh_time);
        EXPECT_EQ(fresh_date, date) << seconds;
        EXPECT_EQ(fresh_time, time) << seconds;
    }
}

TEST(DosFind, RecordsCarryPackedTimesAndSaturatedSizes) {
    TempDrive c('C');
    struct tm when {};
    when.tm_year = 2001 - 1900;
    when.tm_mon = 8;
    when.tm_mday = 9;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 31;
    // A negative tm_isdst lets mktime work out whether summer time applies, so 13:45:31 is meant
    // as local time whatever the zone. The record is expected to show that same local time.
    when.tm_isdst = -1;
    const time_t local = mktime(&when);
    // A DOS date is (year - 1980) << 9 | month << 5 | day, and a time is hour << 11 | minute << 5
    // | seconds / 2. So 2001 gives 21 and 31 seconds gives 15. Times outside the range are
    // clamped: 1971 becomes 1 January 1980 at 00:00:00, and 2108 becomes 31 December 2107 at
    // 23:59:58.
    const struct {
        const char* name;
        time_t seconds;
        uint16_t date;
        uint16_t time;
    } cases[] = {
        {"normal", local, (21 << 9) | (9 << 5) | 9, (13 << 11) | (45 << 5) | 15},
        {"early", 86400 * 365, (1 << 5) | 1, 0},                                         // 1971
        {"late", 4354819200, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2108
    };
    for (const auto& c_ : cases) {
        c.WriteFile(c_.name, "12345");
        // Must come after WriteFile, since writing the content would set the modification time to
        // now.
        c.SetModified(c_.name, c_.seconds);
        FindRecord record{};
        ASSERT_EQ(0, FindFirst(c.Dos(c_.name).c_str(), 0, &record));
        EXPECT_EQ(c_.date, record.date) << c_.name;
        EXPECT_EQ(c_.time, record.time) << c_.name;
        EXPECT_EQ(5u, record.size);
        EXPECT_EQ(5u, FindRecordSize(&record));
    }

    // The size field of the record has 32 bits, so larger files show 0xFFFFFFFF, while
    // FindRecordSize still gives the full size. 0xFFFFFFFF itself is the edge: there the shown
    // value is both exact and the largest possible, and only one byte more makes the two differ.
    const struct {
        uint64_t size;
        uint32_t shown;
    } sizes[] = {{0xFFFFFFFEull, 0xFFFFFFFEu},
                 {0xFFFFFFFFull, 0xFFFFFFFFu},
                 {0x100000000ull, 0xFFFFFFFFu},
                 {0x500000123ull, 0xFFFFFFFFu}};
    for (const auto& s : sizes) {
        c.WriteFile("big", "");
        const int fd = ::open(c.Host("big").c_str(), O_WRONLY);
        // Extending the file with ftruncate sets its size without writing the data, which keeps a
        // file of some 20 GiB practical in a test.
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(s.size)));
        ::close(fd);
        FindRecord record{};
        ASSERT_EQ(0, FindFirst("C:\\BIG", 0, &record));
        EXPECT_EQ(s.shown, record.size) << s.size;
        EXPECT_EQ(s.size, FindRecordSize(&record));
        ASSERT_EQ(0, FindFirst("C:\\B*", 0, &record));
        EXPECT_EQ(s.size, FindRecordSize(&record)) << "through a wildcard search too";
    }
    c.MakeDir("dir");
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\DIR", _A_SUBDIR, &record));
    EXPECT_EQ(0u, record.size);
}

TEST(DosFind, GeneratedNamesAreStableUniqueAndResolvable) {
    TempDrive c('C');
    std::vector<std::string> long_names;
    for (int i = 0; i < 40; ++i)
        long_names.push_back("Quarterly report " + std::to_string(i) + ".text");
    // Every file holds a text of its own, here its long name and below "upper", "lower" or
    // "mixed". The content read back later thus tells which file a short name reached.
    for (const std::string& name : long_names) c.WriteFile(name, name);
    c.WriteFile("README.TXT", "upper");
    // The case variants compete for README.TXT and the oldest one wins, so the next files must
    // have a measurably later birth time. Without the wait the births could tie and the winner
    // would be uncertain.
    c.AwaitLaterBirthThan("README.TXT");
    c.WriteFile("readme.txt", "lower");
    c.WriteFile("Readme.Txt", "mixed");

    const auto first = FindAll("C:\\*.*", 0);
    // 40 long names plus the three case variants.
    ASSERT_EQ(43u, first.size());
    EXPECT_EQ(first.size(), AsSet(first).size()) << "8.3 names are unique";
    EXPECT_EQ(first, FindAll("C:\\*.*", 0)) << "the same on a second call";
    ASSERT_EQ("", Mount('C', c.path()).error());  // a fresh mount starts with a fresh cache
    EXPECT_EQ(first, FindAll("C:\\*.*", 0)) << "the same from a fresh cache";

    // The oldest of the case variants keeps the plain name.
    FindRecord record{};
    // Search and open are checked together: the plain name has to be found, and opening it has to
    // give the oldest file, whose content is "upper".
    ASSERT_EQ(0, FindFirst("C:\\README.TXT", 0, &record));
    const HFILE plain = _lopen("C:\\README.TXT", OF_READ);
    char buffer[16] = {};
    ASSERT_NE(HFILE_ERROR, plain);
    EXPECT_EQ(5, _lread(plain, buffer, sizeof buffer));
    EXPECT_STREQ("upper", buffer);
    _lclose(plain);

    // Every name, generated or not, opens the file it was listed for.
    std::set<std::string> contents;
    // The contents go into a set, so two names that reached the same file would leave fewer than
    // 43 texts. The longest text has 24 characters, so the buffer takes each one whole and stays
    // terminated.
    for (const std::string& name : first) {
        const HFILE file = _lopen(("C:\\" + name).c_str(), OF_READ);
        ASSERT_NE(HFILE_ERROR, file) << name;
        char text[64] = {};
        _lread(file, text, sizeof text - 1);
        contents.insert(text);
        _lclose(file);
    }
    EXPECT_EQ(43u, contents.size()) << "no two names reach the same file";

    // Adding files does not rename the ones already there.
    for (int i = 0; i < 20; ++i) c.WriteFile("Another long name " + std::to_string(i), "x");
    // The new names are long as well and need generated names of their own, which must not
    // displace or renumber the earlier ones.
    const auto after = AsSet(FindAll("C:\\*.*", 0));
    for (const std::string& name : first) EXPECT_EQ(1u, after.count(name)) << name;
}

// A search hands out the names of its snapshot. Deleting a file can free a name that a
// fresh view then gives to another entry; the names handed out must still reach their
// files, whether a nested search rescanned the directory or the view left the cache.
TEST(DosFind, NamesFromARunningSearchStillReachTheirFilesAfterDeletions) {
    TempDrive c('C');
    c.WriteFile("README.TXT", "upper");
    c.AwaitLaterBirthThan("README.TXT");
    c.WriteFile("Readme.txt", "mixed");
    c.WriteFile("a.txt", "a");
    c.WriteFile("b.txt", "b");
    std::vector<std::string> deleted;
    FindRecord record{};
    // Each name is deleted as soon as it is handed out, while the search is still running. If
    // README.TXT goes first, that name is free for Readme.txt in a fresh view, but the search will
    // still hand out the older generated name, and _unlink has to accept it.
    for (int16_t r = FindFirst("C:\\*.*", 0, &record); r == 0; r = FindNext(&record)) {
        const std::string name = record.name;
        EXPECT_EQ(0, _unlink(("C:\\" + name).c_str())) << name << ": error " << _doserrno();
        deleted.push_back(name);
        // Runs once, straight after the first deletion, when a freed name could first be given
        // away. The pattern matches nothing, so the nested search can't add to the files deleted.
        if (deleted.size() == 1) {
            FindRecord nested{};
            EXPECT_EQ(DOSERR_FILE_NOT_FOUND, FindFirst("C:\\zzz*.*", 0, &nested));
        }
    }
    EXPECT_EQ(4u, deleted.size());
    // The host directory is checked as well, because four successful deletions alone wouldn't show
    // that each name reached its own file.
    for (const char* host : {"README.TXT", "Readme.txt", "a.txt", "b.txt"}) {
        EXPECT_FALSE(c.Exists(host)) << host << " was not deleted";
    }
}

TEST(DosFind, GeneratedNamesOutliveTheViewThatGaveThem) {
    // Both cases run the same steps and differ only in how the old view of C:\WORK is lost: by
    // another search of that directory, or by listing 40 other directories.
    const struct {
        const char* label;
        std::function<void()> rescan;
    } cases[] = {
        {"a nested search",
         [] {
             FindRecord nested{};
             EXPECT_EQ(DOSERR_FILE_NOT_FOUND, FindFirst("C:\\WORK\\zzz*.*", 0, &nested));
         }},
        {"the cache dropping the view",
         [] {
             for (int i = 0; i < 40; ++i) FindAll("C:\\D" + std::to_string(i) + "\\*.*", 0);
         }},
    };
    for (const auto& c_ : cases) {
        TempDrive c('C');
        for (int i = 0; i < 40; ++i) c.MakeDir("d" + std::to_string(i));
        c.WriteFile("work/README.TXT", "upper");
        c.AwaitLaterBirthThan("work/README.TXT");
        c.WriteFile("work/Readme.txt", "mixed");
        const auto names = AsSet(FindAll("C:\\WORK\\*.*", 0));
        ASSERT_EQ(2u, names.size());
        ASSERT_EQ(1u, names.count("README.TXT"));
        // The set holds exactly two names, and one is README.TXT, so the generated one is
        // whichever end of the set isn't that.
        const std::string generated =
            *names.begin() == "README.TXT" ? *names.rbegin() : *names.begin();
        // This search is started before the deletion and never continued. It stands for a program
        // that still holds names from its listing while the directory changes under it.
        FindRecord running{};
        ASSERT_EQ(0, FindFirst("C:\\WORK\\*.*", 0, &running));
        ASSERT_EQ(0, _unlink("C:\\WORK\\README.TXT"));
        c_.rescan();
        // Makes sure that the unlink above took the file README.TXT and not its case variant,
        // before the generated name is tried.
        EXPECT_EQ("mixed", c.ReadFile("work/Readme.txt"));
        const HFILE file = _lopen(("C:\\WORK\\" + generated).c_str(), OF_READ);
        EXPECT_NE(HFILE_ERROR, file) << c_.label << ": " << generated << " no longer opens";
        if (file != HFILE_ERROR) {
            char text[8] = {};
            EXPECT_EQ(5, _lread(file, text, sizeof text - 1));
            EXPECT_STREQ("mixed", text) << c_.label;
            _lclose(file);
        }
        EXPECT_EQ(0, _unlink(("C:\\WORK\\" + generated).c_str())) << c_.label;
        EXPECT_FALSE(c.Exists("work/Readme.txt")) << c_.label;
        ArmDosError();
        // A remembered name must not outlive its file: once Readme.txt is gone, the same name has
        // to fail as an ordinary missing file.
        EXPECT_EQ(-1, _unlink(("C:\\WORK\\" + generated).c_str())) << c_.label << ", once gone";
        EXPECT_EQ(DOSERR_FILE_NOT_FOUND, _doserrno());
    }
}

// A name without wildcards that is too long for 8.3 (a part over 8 or 3 characters, a
// second dot) is never cut to 8.3 to match the way a pattern would: it reaches only a
// host entry of that whole name, whatever its case, under the attributes asked for.
TEST(DosFind, LongNamesWithoutWildcardsReachOnlyTheirOwnEntry) {
    TempDrive c('C');
    c.WriteFile("abcdefgh.txt", "");
    c.WriteFile("abcdefghijk.txt", "");  // a long name of its own, found as itself
    c.WriteFile("readme.txt", "");
    c.WriteFile("secretxy.dat", "");
    c.SetDosAttrib("secretxy.dat", "0x2");
    c.WriteFile("privatenotes.data", "");
    c.SetDosAttrib("privatenotes.data", "0x2");
    c.WriteFile("notes.old.txt", "");
    c.MakeDir("projects");
    c.MakeDir("projects2024");
    const auto listed = FindAll("C:\\*.*", 0);
    const auto own = std::find_if(listed.begin(), listed.end(),
                                  [](const std::string& n) { return n.rfind("AB~", 0) == 0; });
    ASSERT_NE(listed.end(), own);
    // No other entry here collides with these long names, so each has its first generated name.
    const std::string hidden_own = GeneratedShortName("privatenotes.data", 0);
    const std::string dotted_own = GeneratedShortName("notes.old.txt", 0);
    const std::string dir_own = GeneratedShortName("projects2024", 0);
    const struct {
        const char* name;
        uint16_t attributes;
        std::string found;  // empty: DOSERR_FILE_NOT_FOUND
    } cases[] = {
        {"abcdefghij.txt", 0, ""},  // its cut, ABCDEFGH.TXT, is not it
        {"ABCDEFGHI.TXTX", 0, ""},
        {"readme.txtx", 0, ""},
        {"readmexyz.txt", 0, ""},
        {"abcdefgh.t", 0, ""},
        {"abcdefghijk.txt", 0, *own},
        {"ABCDEFGHIJK.TXT", 0, *own},
        {"notes.old.txt", 0, dotted_own},
        {"secretxyz.data", 0, ""},
        {"secretxyz.data", _A_HIDDEN, ""},  // its cut is the hidden SECRETXY.DAT
        {"privatenotes.data", 0, ""},       // hidden: the attributes apply as to any match
        {"PrivateNotes.Data", _A_HIDDEN, hidden_own},
        {"projectsold", 0, ""},
        {"projectsold", _A_SUBDIR, ""},  // its cut is the directory PROJECTS
        {"projects2024", 0, ""},
        {"projects2024", _A_SUBDIR, dir_own},
    };
    for (const auto& c_ : cases) {
        FindRecord record{};
        const int16_t result = FindFirst(c.Dos(c_.name).c_str(), c_.attributes, &record);
        if (c_.found.empty()) {
            EXPECT_EQ(DOSERR_FILE_NOT_FOUND, result) << c_.name << " found " << record.name;
            continue;
        }
        ASSERT_EQ(0, result) << c_.name << ": expected " << c_.found;
        EXPECT_EQ(c_.found, record.name) << c_.name;
        EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&record)) << c_.name;
    }
}

TEST(DosFind, EntriesChangedDuringASearchFollowTheSnapshot) {
    TempDrive c('C');
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) c.WriteFile(name, "x");
    // The roles below are given out by position in this list, not by name, since the order of the
    // host directory isn't known. Position 0 is the entry handed out first, 2 to 4 vanish before
    // their turn, and 1 is the one left to be found.
    const auto order = FindAll("C:\\*.TXT", 0);  // directory order, whatever it is
    ASSERT_EQ(5u, order.size());

    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &record));
    EXPECT_EQ(order[0], record.name);
    EXPECT_EQ(0, _unlink(("C:\\" + order[0]).c_str())) << "delete behind";
    EXPECT_EQ(0, _unlink(("C:\\" + order[2]).c_str())) << "delete ahead";
    EXPECT_EQ(0, _rename(("C:\\" + order[3]).c_str(), "C:\\moved.dat")) << "rename away";
    // Listings are in upper case but the host files were created in lower case, so the name is
    // converted back before the direct host call.
    std::string external = order[4];
    std::transform(external.begin(), external.end(), external.begin(), ::tolower);
    ASSERT_EQ(0, ::unlink(c.Host(external).c_str())) << "deleted behind the layer's back";
    const HFILE created = _lcreat("C:\\new.txt", 0);  // matches, but came after FindFirst
    ASSERT_NE(HFILE_ERROR, created);
    _lclose(created);

    std::vector<std::string> rest;
    while (FindNext(&record) == 0) rest.emplace_back(record.name);
    // Comparing the whole list shows that the vanished entries are skipped without ending the
    // search: order[1] comes out once and nothing follows it.
    EXPECT_EQ(std::vector<std::string>{order[1]}, rest);
    // A new search takes a new snapshot, so what the running one left out, the created and the
    // renamed file, is visible here.
    const auto now = AsSet(FindAll("C:\\*.*", 0));
    EXPECT_EQ(1u, now.count("NEW.TXT"));
    EXPECT_EQ(1u, now.count("MOVED.DAT"));
    EXPECT_EQ(0u, now.count(order[4]));
}

// What arrives during a search, under a new name or under the name of an entry that
// left, is not handed out by it: a command that moves or copies into the directory it
// searches meets every file once.
TEST(DosFind, FilesArrivingDuringASearchAreNotHandedOut) {
    TempDrive c('C');
    for (const char* name : {"a.txt", "b.txt", "sub/in.txt"}) c.WriteFile(name, name);
    const auto order = FindAll("C:\\*.TXT", 0);
    ASSERT_EQ(2u, order.size());
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &record));
    EXPECT_EQ(order[0], record.name);
    EXPECT_EQ(0, _rename("C:\\SUB\\IN.TXT", "C:\\IN.TXT")) << "moved in";
    EXPECT_EQ(0, _rename(("C:\\" + order[0]).c_str(), "C:\\SUB\\GONE.TXT")) << "moved out";
    const HFILE again = _lcreat(("C:\\" + order[0]).c_str(), 0);  // its name, a new file
    ASSERT_NE(HFILE_ERROR, again);
    _lclose(again);
    c.WriteFile("host.txt", "made behind the layer's back");
    std::vector<std::string> rest;
    while (FindNext(&record) == 0) rest.emplace_back(record.name);
    EXPECT_EQ(std::vector<std::string>{order[1]}, rest);
}

TEST(DosFind, NestedSearchesKeepOneRecordPerLevel) {
    TempDrive c('C');
    for (const char* dir : {"a", "a/x", "a/y", "b", "b/z"}) c.MakeDir(dir);
    for (const char* file : {"a/1.txt", "a/x/2.txt", "a/y/3.txt", "b/z/4.txt", "top.txt"}) {
        c.WriteFile(file, "");
    }
    std::set<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        // The record is local to each call, so every directory level keeps its own place in its
        // search while deeper levels run theirs to the end.
        FindRecord record{};
        char pattern[128];
        std::snprintf(pattern, sizeof pattern, "%s\\*.*", dir.c_str());
        for (int16_t r = FindFirst(pattern, _A_SUBDIR, &record); r == 0; r = FindNext(&record)) {
            std::memset(pattern, '#', sizeof pattern - 1);  // the caller may reuse the text
            const std::string name = record.name;
            // Searches with the directory bit return the dot entries in subdirectories. Following
            // "." would walk the same directory without end.
            if (name == "." || name == "..") continue;
            found.insert(dir + "\\" + name);
            if (record.attributes & _A_SUBDIR) walk(dir + "\\" + name);
        }
    };
    walk("C:");
    const std::set<std::string> expected = {
        "C:\\A",           "C:\\A\\1.TXT", "C:\\A\\X", "C:\\A\\X\\2.TXT", "C:\\A\\Y",
        "C:\\A\\Y\\3.TXT", "C:\\B",        "C:\\B\\Z", "C:\\B\\Z\\4.TXT", "C:\\TOP.TXT"};
    EXPECT_EQ(expected, found);
}

TEST(DosFind, AbandonedSearchesDoNotExhaustTheSlots) {
    TempDrive c('C');
    c.MakeDir("d1/d2/d3");
    for (int i = 0; i < 3; ++i) c.WriteFile("f" + std::to_string(i), "");
    c.WriteFile("d1/d2/d3/leaf", "");
    // More than the table can ever hold: the flood takes slots from its own members.
    for (size_t i = 0; i < kMostSlots + 5000; ++i) {
        FindRecord record{};
        ASSERT_EQ(0, FindFirst("C:\\F*", 0, &record)) << "search " << i;
    }
    // An outer search started before a flood of abandoned ones is evicted in favour of
    // newer ones only after those; a fresh nested walk always works.
    FindRecord outer{};
    ASSERT_EQ(0, FindFirst("C:\\*.*", _A_SUBDIR, &outer));
    int depth = 0;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        FindRecord record{};
        for (int16_t r = FindFirst((dir + "\\*.*").c_str(), _A_SUBDIR, &record); r == 0;
             r = FindNext(&record)) {
            if (record.name[0] == '.') continue;
            if (record.attributes & _A_SUBDIR) {
                ++depth;
                walk(dir + "\\" + record.name);
            }
        }
    };
    walk("C:");
    EXPECT_EQ(3, depth);
    std::set<std::string> rest{outer.name};
    while (FindNext(&outer) == 0) rest.insert(outer.name);
    EXPECT_EQ((std::set<std::string>{"D1", "F0", "F1", "F2"}), rest);
}

// A cancel that comes while a directory is being listed ends the search at the next
// batch of entries; the half-listed directory is not kept, so the next search lists it
// all.
TEST(DosFind, ACancelStopsAListingBetweenBatches) {
    TempDrive c('C');
    for (int i = 0; i < 6000; ++i) c.WriteFile("a rather long file name " + std::to_string(i), "");
    int batches = 0;
    SetAfterListingBatchHook([&] {
        ++batches;
        RequestCancel();
    });
    FindRecord record{};
    EXPECT_NE(0, FindFirst("C:\\*.*", 0, &record)) << "the cancelled listing found nothing";
    EXPECT_EQ(1, batches) << "the listing stopped after its first batch";
    ClearCancel();
    int whole = 0;
    SetAfterListingBatchHook([&] { ++whole; });
    EXPECT_EQ(6000u, FindAll("C:\\*.*", 0).size()) << "then listed whole";
    SetAfterListingBatchHook({});
    EXPECT_GT(whole, 1) << "a listing of several batches";
}

// A walk deeper than any fixed table: every level's search goes on where it was once
// the levels below it are done, and none outlives the command that began it.
TEST(DosFind, ASearchLivesAsLongAsItsCommandHoweverDeepItNests) {
    TempDrive c('C');
    constexpr int kDepth = 3000;
    int fd = ::open(c.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(0, ::mkdirat(fd, "d", 0755));
        for (const char* name : {"f.txt", "g.txt"})
            ::close(::openat(fd, name, O_CREAT | O_WRONLY, 0644));
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    std::vector<FindRecord> records(kDepth);
    std::string directory = "C:";
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(0, FindFirst((directory + "\\*.TXT").c_str(), 0, &records[level])) << level;
        directory += "\\D";
    }
    for (int level = kDepth - 1; level >= 0; --level) {
        const std::string first = records[level].name;
        ASSERT_EQ(0, FindNext(&records[level])) << "level " << level << " lost its search";
        EXPECT_NE(first, records[level].name) << level;
        EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&records[level])) << level;
    }
    FindRecord running{};
    ASSERT_EQ(0, FindFirst("C:\\*.TXT", 0, &running));
    CommandReturned();
    EXPECT_EQ(DOSERR_NO_MORE_FILES, FindNext(&running)) << "the command's search ended with it";
}

}  // namespace
}  // namespace ombrel::dos
