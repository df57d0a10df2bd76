// The support library: the yield hook, directory tests, string searches, line files.
#include "ombkit/ombkit.h"

#include <gtest/gtest.h>

#include "ombkit/host.h"
#include "platform/dos.h"
#include "tests/support/temp_drive.h"

namespace {

using ombrel::test::TempDrive;

TEST(Ombkit, YieldCallsTheHookWhenSet) {
    YIELDTOOTHERS();  // nothing set: nothing happens
    int calls = 0;
    ombrel::ombkit::SetYieldHook([&calls] { ++calls; });
    YIELDTOOTHERS();
    YIELDTOOTHERS();
    EXPECT_EQ(2, calls);
    ombrel::ombkit::SetYieldHook(nullptr);
    YIELDTOOTHERS();
    EXPECT_EQ(2, calls);
}

TEST(Ombkit, IsDirectoryNamesExistingDirectoriesOnly) {
    TempDrive c('C');
    c.MakeDir("sub/deeper");
    c.WriteFile("file.txt", "");
    ASSERT_EQ(0, _chdir("C:\\SUB"));
    const struct {
        const char* path;
        bool is_directory;
    } cases[] = {
        {"C:", true},        {"C:\\", true},          {"C:\\SUB", true},
        {"c:\\sub\\", true}, {"DEEPER", true},        {"C:DEEPER", true},
        {"..", true},        {"C:\\FILE.TXT", false}, {"C:\\MISSING", false},
        {"C:\\S*", false},   {"C:\\SU?", false},      {"Q:\\", false},
        {"", true},  // the current directory of the current drive
    };
    for (const auto& c_ : cases) {
        EXPECT_EQ(c_.is_directory, ISDIRECTORY(c_.path) != 0) << c_.path;
    }
}

TEST(Ombkit, StringSearches) {
    const char text[] = "alpha\xe9 beta alpha";
    EXPECT_EQ(text + 2, LSTRCHR(text, 'p'));
    EXPECT_EQ(text + 5, LSTRCHR(text, static_cast<int16_t>(0xE9))) << "compared as a byte";
    EXPECT_EQ(text + 5, LSTRCHR(text, static_cast<int16_t>(-23))) << "a sign-extended char";
    EXPECT_EQ(nullptr, LSTRCHR(text, 'z'));
    EXPECT_EQ(nullptr, LSTRCHR(text, 0));
    EXPECT_EQ(text + 7, LSTRSTR(text, "beta"));
    EXPECT_EQ(text, LSTRSTR(text, ""));
    EXPECT_EQ(nullptr, LSTRSTR(text, "gamma"));
    const std::string haystack(100000, 'a');
    const std::string needle = std::string(5000, 'a') + "b";
    EXPECT_EQ(nullptr, LSTRSTR(haystack.c_str(), needle.c_str()));
}

TEST(Ombkit, LineFilesReadWholeLines) {
    TempDrive c('C');
    c.WriteFile("lines.txt", "first line\r\nsecond\r\n");
    HLFILE file = LFOPEN("C:\\LINES.TXT", "r");
    ASSERT_NE(nullptr, file);
    char buffer[6];
    ASSERT_NE(nullptr, LFGETS(buffer, sizeof buffer, file));
    EXPECT_STREQ("first", buffer);
    ASSERT_NE(nullptr, LFGETS(buffer, sizeof buffer, file));
    EXPECT_STREQ("secon", buffer) << "the rest of the first line was passed over";
    EXPECT_EQ(nullptr, LFGETS(buffer, sizeof buffer, file));
    LFCLOSE(file);
    LFCLOSE(nullptr);
    EXPECT_EQ(nullptr, LFOPEN("C:\\LINES.TXT", "w"));
}

}  // namespace
