// Text-mode reading with the UTF-8 decoding on: well-formed UTF-8 of characters
// Windows-1252 has becomes their byte, other characters stay as they are, and every byte
// that is not well-formed UTF-8 reads as before; binary reads are never decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/text/blocks.h"
#include "platform/dos/text/encoding.h"
#include "tests/support/table_row.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDrive;

// The decoding is on for the life of one of these.
class DecodingOn {
public:
    DecodingOn() { SetTextEncoding(TextEncoding::kAuto); }
    // Sets Windows-1252 whatever was set before, so an inner object would end the decoding for an
    // outer one too.
    ~DecodingOn() { SetTextEncoding(TextEncoding::kWindows1252); }
};

// Joins the pieces _fgets gives, each of at most size - 1 characters, so a line longer than the
// buffer still comes back whole. Pieces are appended as C strings: a NUL byte in the file would
// cut its piece short.
std::string ReadText(const char* path, int16_t size = 200) {
    DOSFILE* file = _fopen(path, "r");
    EXPECT_NE(file, nullptr) << path;
    std::string text;
    // EXPECT_NE only records the failure and goes on, so a null stream has to be turned away here.
    if (file == nullptr) return text;
    std::vector<char> buffer(static_cast<size_t>(size));
    while (_fgets(buffer.data(), size, file) != nullptr) text += buffer.data();
    _fclose(file);
    return text;
}

struct DecodingCase {
    const char* name;
    std::string bytes;
    std::string decoded;  // what the module reads
    // Needed where text mode itself changes the bytes, as in CutByTheLineEnd, whose CR LF reads as
    // LF under either encoding. Empty means the same as bytes, so an empty reading cannot be
    // expected this way.
    std::string plain{};  // what it reads with windows-1252, when not the bytes themselves
};
TABLE_ROW_PRINTS(DecodingCase, row.name)

class DosTextDecoding : public testing::TestWithParam<DecodingCase> {};

TEST_P(DosTextDecoding, ReadsWhatTheModuleGets) {
    const DecodingCase& c = GetParam();
    TempDrive drive('C');
    drive.WriteFile("t.txt", c.bytes);
    {
        // The inner scope ends the decoding before the second read of the same file.
        DecodingOn on;
        EXPECT_EQ(ReadText("C:\\T.TXT"), c.decoded) << "auto";
    }
    EXPECT_EQ(ReadText("C:\\T.TXT"), c.plain.empty() ? c.bytes : c.plain)
        << "windows-1252: the bytes as they are";
}

// C3 A9 is U+00E9 and becomes E9; E2 82 AC is U+20AC and becomes 80. D0 BF is U+043F, which
// Windows-1252 lacks, so both bytes stay. In CutByCtrlZ the text ends at 1A, which leaves C3
// without its continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, DosTextDecoding,
    testing::Values(
        DecodingCase{"Ascii", "plain text\n", "plain text\n"},
        DecodingCase{"Utf8Latin", "caf\xC3\xA9 CAF\xC3\x89 na\xC3\xAFve \xC3\x9F\n",
                     "caf\xE9 CAF\xC9 na\xEFve \xDF\n"},
        DecodingCase{"Utf8OfTheHighControls", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xA0\n",
                     "\x80 \x93q\x94 \x8A\n"},
        DecodingCase{"Utf8Cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n",
                     "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},
        DecodingCase{"Utf8Cjk", "\xE4\xB8\xAD\xE6\x96\x87\n", "\xE4\xB8\xAD\xE6\x96\x87\n"},
        DecodingCase{"Utf8FourBytes", "\xF0\x9F\x98\x80!\n", "\xF0\x9F\x98\x80!\n"},
        DecodingCase{"Windows1252", "caf\xE9 \x93quoted\x94 \x80 5\n",
                     "caf\xE9 \x93quoted\x94 \x80 5\n"},
        DecodingCase{"Mixed", "caf\xC3\xA9 and caf\xE9, \xD0\xB4\n",
                     "caf\xE9 and caf\xE9, \xD0\xB4\n"},
        DecodingCase{"LoneContinuationBytes", "\x80\x81\xBF\n", "\x80\x81\xBF\n"},
        DecodingCase{"Overlong", "\xC0\xAF \xE0\x80\xAF \xC1\xBF\n",
                     "\xC0\xAF \xE0\x80\xAF \xC1\xBF\n"},
        DecodingCase{"Surrogate", "\xED\xA0\x80\n", "\xED\xA0\x80\n"},
        DecodingCase{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80\n", "\xF4\x90\x80\x80\n"},
        DecodingCase{"CutByTheLineEnd", "\xC3\n\xE4\xB8\r\n", "\xC3\n\xE4\xB8\n",
                     "\xC3\n\xE4\xB8\n"},
        DecodingCase{"CutByTheEndOfTheFile", "abc\xE4\xB8", "abc\xE4\xB8"},
        DecodingCase{"CutByCtrlZ", "\xC3\x1A\xA9", "\xC3", "\xC3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sequence whose first byte ends one buffer fill is decoded with the next.
TEST(DosTextDecodingAcrossFills, ASequenceSplitByTheBufferIsDecodedWhole) {
    constexpr size_t kFill = kTextBlockSize;
    TempDrive drive('C');
    // At kFill - 1 only E2 falls in the first fill; at kFill - 2 E2 82 does, and AC opens the
    // next.
    for (const size_t lead_at : {kFill - 1, kFill - 2}) {
        std::string bytes(lead_at, 'a');
        bytes += "\xE2\x82\xAC\xC3\xA9\r\nend\n";
        drive.WriteFile("t.txt", bytes);
        DecodingOn on;
        // The size must fit an int16_t; ReadText joins the pieces if the line needs more than one.
        EXPECT_EQ(ReadText("C:\\T.TXT", 32000), std::string(lead_at, 'a') + "\x80\xE9\nend\n")
            << "lead byte at " << lead_at;
    }
}

TEST(DosTextDecodingBinary, LreadIsNeverDecoded) {
    TempDrive drive('C');
    drive.WriteFile("t.txt", "caf\xC3\xA9");
    DecodingOn on;
    const HFILE file = _lopen("C:\\T.TXT", OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    char buffer[16] = {};
    // Five bytes are c, a, f, C3 and A9; decoding would have left four.
    EXPECT_EQ(_lread(file, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "caf\xC3\xA9");
    _lclose(file);
}

}  // namespace
}  // namespace ombrel::dos
