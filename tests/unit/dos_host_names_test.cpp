// Host names that travel with their files: a create under the DOS name of a file open for
// reading, and a rename to a file's own DOS name, keep the host name and reach only the
// entry of that host name; a typed name longer than 8.3 reaches only its own host entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/names/names.h"
#include "platform/dos/paths/drives.h"
#include "tests/support/dos_error.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::ArmDosError;
using test::FindAll;
using test::ReadDosFile;
using test::TempDrive;
using Tree = std::map<std::string, std::string>;  // host path below the drive -> content

// Checks on real files which host name a DOS create or rename leaves behind, and which entry a DOS
// path reaches. The tests lay out host files on a temporary drive C, run the DOS calls and mostly
// compare the whole drive with an expected map through TreeOf, so a stray, lost or renamed entry
// shows as well as wrong content. Table rows each build their own TempDrive, so none sees what
// another left. Open handles count as state too: the name a create gives depends on which files
// are open for reading at that moment, so the order of _lopen and _lclose matters.
Tree TreeOf(const TempDrive& drive) {
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.path())) {
        // The generic form separates with forward slashes, so keys read like "card/budget.csv", as
        // the expected trees write them.
        const std::string relative =
            std::filesystem::relative(entry.path(), drive.path()).generic_string();
        // A directory has no content to compare, so a marker stands in; this way an empty
        // directory still counts as an entry.
        tree[relative] = entry.is_directory() ? "<dir>" : drive.ReadFile(relative);
    }
    return tree;
}

// Two names of the form "IMG_%04d.jpeg" whose first generated 8.3 names are the same.
std::pair<std::string, std::string> CollidingPhotoNames() {
    // Maps each generated name to the first host name that produced it.
    std::map<std::string, std::string> by_short;
    // No end condition: the loop leaves only by the return at the first collision. The buffer
    // holds any index, since "IMG_", ten digits, ".jpeg" and the terminator take 20 bytes.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpeg", i);
        // When the key exists, emplace changes nothing and `at` points to the earlier name, so the
        // returned pair is two different host names, the lower number first.
        const auto [at, fresh] = by_short.emplace(GeneratedShortName(name, 0), name);
        if (!fresh) return {at->second, name};
    }
}

// The DOS name the one file of `dos_path`'s pattern is listed under.
std::string DosNameOf(const std::string& pattern) {
    // Attribute 0 asks for plain files, so directory entries do not count towards the one match.
    const auto names = FindAll(pattern, 0);
    EXPECT_EQ(1u, names.size()) << pattern;
    // The expectation above does not stop the test, and front() on an empty vector is undefined,
    // so no match gives an empty name.
    return names.empty() ? std::string{} : names.front();
}

// Copies as the copy command does: the source held open for reading while the
// destination is created under the source's DOS name.
int16_t CopyUnderDosName(const std::string& source_dir, const std::string& target_dir) {
    const std::string dos_name = DosNameOf(source_dir + "\\*.*");
    // Must stay open across the _lcreat below: the open source is what lends its host name to the
    // new file. Only the directory differs between the two paths.
    const HFILE from =
        _lopen((source_dir + "\\" + dos_name).c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    EXPECT_NE(HFILE_ERROR, from);
    const HFILE to = _lcreat((target_dir + "\\" + dos_name).c_str(), 0);
    int16_t result = 0;
    if (to == HFILE_ERROR) {
        // Taken at once, before the _lclose below makes another DOS call. The caller sees 0 for a
        // copy that was made.
        result = _doserrno();
    } else {
        char buffer[256];
        // One read is enough for the three bytes the rows use; a source over 256 bytes would be
        // copied only in part.
        const UINT got = _lread(from, buffer, sizeof buffer);
        EXPECT_EQ(got, _lwrite(to, buffer, got));
        _lclose(to);
    }
    _lclose(from);
    return result;
}

// Every name a listing of `dir` shows reads the host file it stands for.
void ExpectListedNamesReachTheirFiles(const TempDrive& drive, const std::string& dir) {
    for (const std::string& name : FindAll("C:\\" + dir + "\\*.*", 0)) {
        const std::string host = HostPath("C:\\" + dir + "\\" + name);
        // A fatal assertion in a helper returns from the helper only; the calling test goes on
        // with its next statement.
        ASSERT_FALSE(host.empty()) << name << " reaches nothing";
        const std::string relative = std::filesystem::relative(host, drive.path()).generic_string();
        // Reads one file by two routes, the host path and the DOS name. Files that could be
        // confused need different contents, or a mix-up would go unseen.
        EXPECT_EQ(drive.ReadFile(relative), ReadDosFile("C:\\" + dir + "\\" + name))
            << name << " in " << dir << " is listed for " << relative;
    }
}

TEST(DosHostNames, ACopyTakesTheHostNameOfItsSourceAndReachesOnlyThatName) {
    // In the last row both photos want the same generated name, and photos/ already lists photo_b
    // under it. A create that went by the DOS name alone would overwrite photo_b; with photo_a
    // open as the source it has to make a second file.
    const auto [photo_a, photo_b] = CollidingPhotoNames();
    const struct Row {
        const char* label;
        std::string source;  // the one file in card/
        Tree target_before;  // what photos/ holds first, host name -> content
        Tree target_after;   // what it holds after the copy
    } rows[] = {
        {"a long name with blanks",
         "Quarterly Report 2024.docx",
         {},
         {{"Quarterly Report 2024.docx", "new"}}},
        {"an 8.3 name in lower case", "budget.csv", {}, {{"budget.csv", "new"}}},
        {"mixed case", "MiXeD.Txt", {}, {{"MiXeD.Txt", "new"}}},
        {"the same host name there is replaced",
         "Quarterly Report 2024.docx",
         {{"Quarterly Report 2024.docx", "old"}},
         {{"Quarterly Report 2024.docx", "new"}}},
        {"a case variant of the host name there is replaced, its name kept",
         "budget.csv",
         {{"BUDGET.CSV", "old"}},
         {{"BUDGET.CSV", "new"}}},
        {"a long case variant is replaced, its name kept",
         "Photo Album.jpeg",
         {{"PHOTO ALBUM.JPEG", "old"}},
         {{"PHOTO ALBUM.JPEG", "new"}}},
        {"another file holding the same generated name is left alone",
         photo_a,
         {{photo_b, "other photo"}},
         {{photo_b, "other photo"}, {photo_a, "new"}}},
    };
    for (const Row& row : rows) {
        TempDrive c('C');
        c.WriteFile("card/" + row.source, "new");
        c.MakeDir("photos");
        for (const auto& [name, content] : row.target_before)
            c.WriteFile("photos/" + name, content);
        ASSERT_EQ(0, CopyUnderDosName("C:\\CARD", "C:\\PHOTOS")) << row.label;
        // The source and both directories are part of the expectation, so a copy that moved or
        // damaged its source fails too.
        Tree expected{{"card", "<dir>"}, {"card/" + row.source, "new"}, {"photos", "<dir>"}};
        for (const auto& [name, content] : row.target_after) expected["photos/" + name] = content;
        EXPECT_EQ(expected, TreeOf(c)) << row.label;
        ExpectListedNamesReachTheirFiles(c, "photos");
    }
}

TEST(DosHostNames, TheLatestOpenSourceOfTheDosNameGivesTheName) {
    TempDrive c('C');
    // Both files have the DOS name ABC.TXT but different host spellings, so the spelling found in
    // out/ tells which source gave the name.
    c.WriteFile("one/abc.txt", "one");
    c.WriteFile("two/Abc.Txt", "two");
    c.MakeDir("out");
    const HFILE first = _lopen("C:\\ONE\\ABC.TXT", OF_READ);
    const HFILE second = _lopen("C:\\TWO\\ABC.TXT", OF_READ);
    // Typed in lower case on purpose: the typed name and the first source would both give abc.txt,
    // so only the second source can explain Abc.Txt.
    HFILE made = _lcreat("C:\\OUT\\abc.txt", 0);
    ASSERT_NE(HFILE_ERROR, made);
    _lclose(made);
    EXPECT_TRUE(c.Exists("out/Abc.Txt")) << "the second open is the latest";
    _lclose(second);
    // Each step needs an empty out/. A create onto an existing case variant keeps that entry's
    // name, which would hide the name this step picks.
    ASSERT_EQ(0, _unlink("C:\\OUT\\ABC.TXT"));
    made = _lcreat("C:\\OUT\\ABC.TXT", 0);
    _lclose(made);
    EXPECT_TRUE(c.Exists("out/abc.txt")) << "with the second closed, the first gives it";
    _lclose(first);
    ASSERT_EQ(0, _unlink("C:\\OUT\\ABC.TXT"));
    made = _lcreat("C:\\OUT\\ABC.TXT", 0);
    _lclose(made);
    EXPECT_TRUE(c.Exists("out/ABC.TXT")) << "with nothing open, the name as given";
    // If this handle counted as a source, the file would become abc.txt; the typed abc.TXT differs
    // from that in case alone.
    const HFILE written = _lopen("C:\\ONE\\ABC.TXT", OF_WRITE);
    ASSERT_EQ(0, _unlink("C:\\OUT\\ABC.TXT"));
    made = _lcreat("C:\\OUT\\abc.TXT", 0);
    _lclose(made);
    _lclose(written);
    EXPECT_TRUE(c.Exists("out/abc.TXT")) << "a file open only for writing is no source";
}

TEST(DosHostNames, ARenameToTheFilesOwnDosNameKeepsItsHostName) {
    // The target decides the outcome. A last part that equals the file's own DOS name in any case
    // keeps the host name, so Budget.CSV leaves budget.csv as it is, while a different name such
    // as Sums.csv is stored with the case typed.
    const auto [photo_a, photo_b] = CollidingPhotoNames();
    const struct Row {
        const char* label;
        std::string file;  // in card/
        std::string to;    // DOS path; "%" stands for the file's DOS name
        Tree others;       // what the drive holds besides card/<file> first
        int16_t error;     // 0: renamed
        Tree after;        // the whole tree after, card/ and photos/ included
    } rows[] = {
        {"into another directory",
         "Quarterly Report 2024.docx",
         "C:\\PHOTOS\\%",
         {},
         0,
         {{"photos/Quarterly Report 2024.docx", "data"}}},
        {"onto itself: nothing changes",
         "budget.csv",
         "C:\\CARD\\%",
         {},
         0,
         {{"card/budget.csv", "data"}}},
        {"its DOS name in another case is still its own",
         "budget.csv",
         "C:\\CARD\\Budget.CSV",
         {},
         0,
         {{"card/budget.csv", "data"}}},
        {"past a file that holds the same generated name",
         photo_a,
         "C:\\PHOTOS\\%",
         {{"photos/" + photo_b, "other"}},
         0,
         {{"photos/" + photo_b, "other"}, {"photos/" + photo_a, "data"}}},
        {"never onto the same host name",
         "Quarterly Report 2024.docx",
         "C:\\PHOTOS\\%",
         {{"photos/Quarterly Report 2024.docx", "kept"}},
         DOSERR_ACCESS_DENIED,
         {{"card/Quarterly Report 2024.docx", "data"},
          {"photos/Quarterly Report 2024.docx", "kept"}}},
        {"never onto a case variant of it",
         "budget.csv",
         "C:\\PHOTOS\\%",
         {{"photos/BUDGET.CSV", "kept"}},
         DOSERR_ACCESS_DENIED,
         {{"card/budget.csv", "data"}, {"photos/BUDGET.CSV", "kept"}}},
        {"another name is taken as given",
         "budget.csv",
         "C:\\PHOTOS\\Sums.csv",
         {},
         0,
         {{"photos/Sums.csv", "data"}}},
    };
    for (const Row& row : rows) {
        TempDrive c('C');
        c.WriteFile("card/" + row.file, "data");
        c.MakeDir("photos");
        // These names carry their directory, unlike target_before in the copy test, so they are
        // written from the drive's root.
        for (const auto& [name, content] : row.others) c.WriteFile(name, content);
        const std::string dos_name = DosNameOf("C:\\CARD\\*.*");
        std::string to = row.to;
        // Replaces the single mark: for budget.csv, "C:\PHOTOS\%" becomes "C:\PHOTOS\BUDGET.CSV".
        // A target without the mark is passed as typed.
        if (const size_t mark = to.find('%'); mark != std::string::npos)
            to.replace(mark, 1, dos_name);
        // Armed right before the call, so that the error read afterwards belongs to this rename.
        ArmDosError();
        const int16_t result = _rename(("C:\\CARD\\" + dos_name).c_str(), to.c_str());
        // The return value tells only success from failure, 0 or -1; the reason comes from
        // _doserrno.
        EXPECT_EQ(row.error == 0 ? 0 : -1, result) << row.label;
        if (row.error != 0) {
            EXPECT_EQ(row.error, _doserrno()) << row.label;
        }
        Tree expected{{"card", "<dir>"}, {"photos", "<dir>"}};
        // The rows name files only, so the two directories are put in first. A refused rename
        // lists both files with their old contents, which proves that neither was touched.
        expected.insert(row.after.begin(), row.after.end());
        EXPECT_EQ(expected, TreeOf(c)) << row.label;
        ExpectListedNamesReachTheirFiles(c, "photos");
    }
}

// Each call by path, with names whose 8.3 cut names an existing entry.
TEST(DosHostNames, ANameLongerThanEightDotThreeReachesOnlyItsOwnEntry) {
    // Each call names something whose cut to 8.3 exists: notes.txt.bak cuts to notes.txt,
    // report.docx to report.doc and projectsold to projects. Success would mean the cut was
    // followed.
    const struct Call {
        const char* label;
        std::function<int16_t()> run;  // 0 when the call succeeded, else the DOS error
    } calls[] = {
        {"open",
         [] {
             const HFILE file = _lopen("C:\\notes.txt.bak", OF_READ);
             // The comma closes a handle that did open before giving 0, so a wrong success leaves
             // no file open.
             return file == HFILE_ERROR ? _doserrno() : (_lclose(file), int16_t{0});
         }},
        {"find",
         [] {
             FindRecord record{};
             // FindFirst returns the DOS error itself, so unlike the other calls it needs no
             // _doserrno.
             return FindFirst("C:\\report.docx", 0, &record);
         }},
        {"find a directory",
         [] {
             FindRecord record{};
             // Without _A_SUBDIR the search would pass over directories, and a miss would prove
             // nothing about the cut.
             return FindFirst("C:\\projectsold", _A_SUBDIR, &record);
         }},
        {"delete", [] { return _unlink("C:\\notes.txt.bak") == 0 ? int16_t{0} : _doserrno(); }},
        {"delete by an extension over three",
         [] { return _unlink("C:\\report.docx") == 0 ? int16_t{0} : _doserrno(); }},
        {"rename",
         [] {
             return _rename("C:\\report.docx", "C:\\moved.doc") == 0 ? int16_t{0} : _doserrno();
         }},
        {"chdir", [] { return _chdir("C:\\projectsold") == 0 ? int16_t{0} : _doserrno(); }},
    };
    for (const Call& call : calls) {
        TempDrive c('C');
        c.WriteFile("notes.txt", "notes");
        c.WriteFile("report.doc", "report");
        c.MakeDir("projects");
        const Tree before = TreeOf(c);
        ArmDosError();
        // Any error will do here. The tree comparison that follows catches a delete or rename that
        // hit the wrong entry and still reported failure.
        EXPECT_NE(0, call.run()) << call.label << " reached the entry of the 8.3 cut";
        EXPECT_EQ(before, TreeOf(c)) << call.label;
    }
    // A create makes the long name itself, beside the file of its cut.
    TempDrive c('C');
    c.WriteFile("report.doc", "report");
    const HFILE made = _lcreat("C:\\report.docx", 0);
    ASSERT_NE(HFILE_ERROR, made);
    _lclose(made);
    // Had the create followed the cut, report.doc would now be empty and report.docx absent.
    EXPECT_EQ((Tree{{"report.doc", "report"}, {"report.docx", ""}}), TreeOf(c));
    // With an entry of that very name, compared without case, every call reaches it.
    c.WriteFile("Notes.Txt.Bak", "backup");
    c.MakeDir("Projects Old");
    EXPECT_EQ("backup", ReadDosFile("C:\\NOTES.TXT.BAK"));
    FindRecord record{};
    ASSERT_EQ(0, FindFirst("C:\\notes.txt.bak", 0, &record));
    // A search by the long name still reports the DOS name, here the first generated one, as no
    // other entry holds it.
    EXPECT_EQ(GeneratedShortName("Notes.Txt.Bak", 0), record.name);
    EXPECT_EQ(0, _chdir("C:\\projects old"));
    EXPECT_EQ(0, _chdir("C:\\"));
    EXPECT_EQ(0, _rename("C:\\notes.txt.bak", "C:\\old notes.txt.bak"));
    // Finds the renamed file by its new long name in another case; the final tree then shows no
    // trace of it.
    EXPECT_EQ(0, _unlink("C:\\OLD NOTES.TXT.BAK"));
    EXPECT_EQ((Tree{{"Projects Old", "<dir>"}, {"report.doc", "report"}, {"report.docx", ""}}),
              TreeOf(c));
}

}  // namespace
}  // namespace ombrel::dos
