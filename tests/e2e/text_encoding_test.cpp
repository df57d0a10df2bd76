// Text files in UTF-8, Windows-1252, both, and neither, through type, grep and lc: what
// the terminal is shown, what grep finds, and what --text-encoding windows-1252 keeps.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;

struct TextCase {
    const char* name;
    // Built from a C string, so a row cannot hold a zero byte. A letter a to f or a digit straight
    // after a \x escape would be read as part of it.
    std::string bytes;  // the file
    // Valid UTF-8 sequences stay as they are, and each byte outside one is read as Windows-1252.
    // In Mixed, the lone E9 becomes C3 A9 while D0 B4 is kept; in Malformed, the cut-off E4 B8
    // becomes two characters.
    std::string shown;  // what type shows, in UTF-8
    bool has_cafe;      // grep café finds it
};
TABLE_ROW_PRINTS(TextCase, row.name)

const TextCase kTexts[] = {
    {"Utf8Latin", "caf\xC3\xA9 CAF\xC3\x89\n", "caf\xC3\xA9 CAF\xC3\x89\n", true},
    {"Utf8Cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n",
     "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", false},
    {"Utf8Cjk", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9\n", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9\n",
     true},
    {"Windows1252", "CAF\xC9 \x93ok\x94\n", "CAF\xC3\x89 \xE2\x80\x9Cok\xE2\x80\x9D\n", true},
    {"Mixed", "caf\xE9 \xD0\xB4 caf\xC3\xA9\n", "caf\xC3\xA9 \xD0\xB4 caf\xC3\xA9\n", true},
    {"Malformed", "\xC3(\xE4\xB8 \x80\n", "\xC3\x83(\xC3\xA4\xC2\xB8 \xE2\x82\xAC\n", false},
    {"Ascii", "plain cafe\n", "plain cafe\n", false},
};

class TextEncoding : public testing::TestWithParam<TextCase> {};

TEST_P(TextEncoding, TypeShowsItAndGrepFindsCafeInEitherEncoding) {
    const TextCase& c = GetParam();
    TempDir drive;
    drive.Write("f.txt", c.bytes);
    const auto typed = OnDrive(drive, {"type f.txt"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.out, c.shown);
    const auto found = OnDrive(drive, {"grep caf\xC3\xA9 f.txt"});
    ASSERT_EQ(found.status, 0) << found.err;
    // The status is 0 with or without a match, so only the output tells them apart. The
    // Windows1252 row has the word in capitals alone, yet the lower-case form is expected here.
    EXPECT_EQ(found.out.find("caf\xC3\xA9") != std::string::npos, c.has_cafe) << found.out;
    const auto counted = OnDrive(drive, {"lc f.txt"}, {"--text-encoding", "windows-1252"});
    const auto decoded = OnDrive(drive, {"lc f.txt"});
    EXPECT_EQ(decoded.out, counted.out) << "the same lines either way";
}

INSTANTIATE_TEST_SUITE_P(Texts, TextEncoding, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Registered apart from the rows, whose suite name carries the Texts/ prefix.
TEST(TextEncoding, Windows1252ReadsTheBytesAsTheyAre) {
    TempDir drive;
    drive.Write("u.txt", "caf\xC3\xA9\n");
    const auto run = OnDrive(drive, {"type u.txt", "grep caf\xC3\xA9 u.txt"},
                             {"--text-encoding", "windows-1252"});
    ASSERT_EQ(run.status, 0) << run.err;
    // C3 turns into C3 83 and A9 into C2 A9. This is type's line alone: grep adds nothing, since
    // its é is one character and the file now has two there.
    EXPECT_EQ(run.out, "caf\xC3\x83\xC2\xA9\n") << "each byte a Windows-1252 character";
}

TEST(TextEncoding, AnUnknownEncodingIsAUsageError) {
    const auto run = e2e::Ombrel({"--text-encoding", "latin-9", "-c", "type x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("auto or windows-1252"), std::string::npos) << run.err;
}

}  // namespace
