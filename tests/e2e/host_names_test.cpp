// Host names through the real host: copies and moves keep the names the files had, a
// copy never lands on another file that only shares a generated name, and a typed long
// name never reaches the file its 8.3 cut would name. Each checks the whole tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/names/names.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::FileTree;
using e2e::TempDir;
using e2e::TreeOf;
using Texts = std::vector<std::string>;

FileTree Within(const std::string& directory, const FileTree& tree) {
    FileTree placed;
    for (const auto& [path, content] : tree) placed[directory + path] = content;
    return placed;
}

FileTree Joined(FileTree a, const FileTree& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Two names made by `format` from a number whose first generated 8.3 names are the same.
std::pair<std::string, std::string> Colliding(const char* format) {
    std::map<std::string, std::string> by_short;
    for (int i = 0;; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        const auto [at, fresh] = by_short.emplace(ombrel::dos::GeneratedShortName(name, 0), name);
        if (!fresh) return {at->second, name};
    }
}

const FileTree kThreeFiles = {{"Quarterly Report 2024.docx", "quarter"},
                              {"photo_0001.jpeg", "photo"},
                              {"budget.csv", "1,2,3"}};

TEST(HostNames, ACopyOfEveryFileKeepsEveryName) {
    TempDir c, d;
    for (const auto& [name, content] : kThreeFiles) c.Write(name, content);
    const e2e::Run run =
        e2e::OnDrives({{'C', c.path().string()}, {'D', d.path().string()}}, {"copy *.* d:\\"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(3u, run.Prints().size())
        << "one echo a file, no failure: " << testing::PrintToString(run.Prints());
    EXPECT_EQ(kThreeFiles, TreeOf(c.path())) << "the sources stay";
    EXPECT_EQ(kThreeFiles, TreeOf(d.path())) << "the copies under the sources' names";
}

TEST(HostNames, AMoveKeepsTheNameAndAMoveOntoItselfChangesNothing) {
    TempDir c;
    for (const auto& [name, content] : kThreeFiles) c.Write(name, content);
    c.Mkdir("sub");
    const FileTree before = TreeOf(c.path());
    EXPECT_EQ(0, e2e::OnDrive(c, {"mv *.* ."}).status);
    EXPECT_EQ(before, TreeOf(c.path())) << "every file renamed to its own DOS name stays";

    const e2e::Run run =
        e2e::OnDrive(c, {"mv budget.csv sub", "mv \"Quarterly Report 2024.docx\" sub\\"});
    for (const std::string& print : run.Prints())
        EXPECT_EQ(std::string::npos, print.find("Couldn't")) << print;
    EXPECT_EQ((FileTree{{"photo_0001.jpeg", "photo"},
                        {"sub", "<dir>"},
                        {"sub/budget.csv", "1,2,3"},
                        {"sub/Quarterly Report 2024.docx", "quarter"}}),
              TreeOf(c.path()));
}

// Photos whose generated names collide between the card and the folder, and two
// reports of names that differ in a number and collide too: each copy is a new file
// beside the one that shares its DOS name, which keeps its bytes.
TEST(HostNames, ACopyNeverOverwritesAFileThatOnlySharesItsGeneratedName) {
    TempDir c;
    FileTree card, photos;
    for (int i = 0; i < 1200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpeg", i);
        (i < 600 ? card : photos)[name] = "photo " + std::to_string(i);
    }
    const auto [report_a, report_b] = Colliding("report %d final.docx");
    card[report_a] = "report a";
    photos[report_b] = "report b";
    for (const auto& [name, content] : card) c.Write("card/" + name, content);
    for (const auto& [name, content] : photos) c.Write("photos/" + name, content);

    const e2e::Run run = e2e::OnDrive(c, {"copy card\\*.* photos"});
    EXPECT_EQ(0, run.status) << run.err;
    for (const std::string& print : run.Prints())
        ASSERT_EQ(std::string::npos, print.find("Couldn't")) << print;
    EXPECT_EQ(Joined(Joined({{"card", "<dir>"}, {"photos", "<dir>"}}, Within("card/", card)),
                     Within("photos/", Joined(photos, card))),
              TreeOf(c.path()));
    // A listing shows every file, each under a DOS name of its own.
    const e2e::Run names = e2e::OnDrive(c, {"names photos"});
    std::map<std::string, std::string> host_of;  // DOS name -> host name
    const std::string& all = names.out;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        if (line.size() < 14) continue;
        std::string dos = line.substr(0, 13);
        dos.erase(dos.find_last_not_of(' ') + 1);
        EXPECT_TRUE(host_of.emplace(dos, line.substr(13)).second) << dos << " listed twice";
    }
    EXPECT_EQ(card.size() + photos.size(), host_of.size())
        << "every photo and report under a DOS name of its own";
}

TEST(HostNames, ATypedLongNameNeverReachesTheFileOfItsCut) {
    TempDir c;
    c.Write("notes.txt", "my notes");
    c.Write("report.doc", "the report");
    const FileTree before = TreeOf(c.path());
    const struct {
        std::string line;
        Texts prints;
    } rows[] = {
        {"del notes.txt.bak", {"No matching files found\n"}},
        {"del report.docx", {"No matching files found\n"}},
        {"type report.docx", {"File not found\n"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.prints, e2e::PrintsOf(c, row.line)) << row.line;
        EXPECT_EQ(before, TreeOf(c.path())) << row.line;
    }
    // Named in full, a long name reaches its own file.
    c.Write("notes.txt.bak", "backup");
    EXPECT_EQ((Texts{"backup"}), e2e::PrintsOf(c, "type notes.txt.bak"));
    e2e::PrintsOf(c, "del notes.txt.bak");
    EXPECT_EQ(before, TreeOf(c.path())) << "only notes.txt.bak went";
}

}  // namespace
