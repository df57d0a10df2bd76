// Windows-1252 to the terminal and typed words back, with unrepresentable words refused.
#include <gtest/gtest.h>

#include <clocale>

#include "shell/charset.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Checks both directions of the character conversion. ByteTable::Build makes a table for a codeset
// that gives the encoded form of one Windows-1252 byte, and AppendConverted applies such a table
// to whole text; WordConverter takes a typed word back to Windows-1252. The two treat a missing
// character differently: on the way out it becomes "?", on the way in the whole word is refused.
// The last test changes the process locale and puts it back.
struct ByteCase {
    const char* codeset;
    uint8_t byte;
    std::string encoded;
};
TABLE_ROW_PRINTS(ByteCase, row.codeset, row.byte)

class ByteTableTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteTableTest, EncodesTheByte) {
    const ByteCase& c = GetParam();
    const ByteTable table = ByteTable::Build(c.codeset);
    // The unary plus promotes the uint8_t to int, so a failure prints the byte as a hex number and
    // not as a character.
    EXPECT_EQ(table[c.byte], c.encoded) << c.codeset << " byte 0x" << std::hex << +c.byte;
}

// 0x8D has no character in Windows-1252 but still gets a form, code point U+008D. The euro at 0x80
// depends on the codeset: three bytes in UTF-8, A4 in ISO-8859-15.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ByteTableTest,
    ::testing::Values(ByteCase{"UTF-8", 'A', "A"}, ByteCase{"UTF-8", '\t', "\t"},
                      ByteCase{"UTF-8", 0x80, "\xE2\x82\xAC"},
                      ByteCase{"UTF-8", 0x85, "\xE2\x80\xA6"},
                      ByteCase{"UTF-8", 0x99, "\xE2\x84\xA2"}, ByteCase{"UTF-8", 0x8D, "\xC2\x8D"},
                      ByteCase{"UTF-8", 0xA0, "\xC2\xA0"}, ByteCase{"UTF-8", 0xE9, "\xC3\xA9"},
                      ByteCase{"UTF-8", 0xFF, "\xC3\xBF"}, ByteCase{"ISO-8859-1", 0xE9, "\xE9"},
                      ByteCase{"ISO-8859-1", 0x80, "?"},  // Latin-1 has no euro sign
                      ByteCase{"ISO-8859-15", 0x80, "\xA4"}));

TEST(ByteTableTest, EveryByteHasAForm) {
    const ByteTable table = ByteTable::Build("UTF-8");
    // Starts at 1: nothing is claimed for NUL.
    for (int byte = 1; byte < 256; ++byte)
        EXPECT_FALSE(table[static_cast<uint8_t>(byte)].empty()) << "byte " << byte;
}

TEST(AppendConvertedTest, KeepsAsciiAndConvertsTheRest) {
    const ByteTable table = ByteTable::Build("UTF-8");
    // The text already in out must survive, since the conversion appends.
    std::string out = "> ";
    AppendConverted(table, "na\xEFve \x80 5", out);
    EXPECT_EQ(out, "> na\xC3\xAFve \xE2\x82\xAC 5");
}

struct WordCase {
    std::string typed;  // UTF-8
    // nullopt means refused; an empty string is a good result, as for the empty word.
    std::optional<std::string> windows;
};
TABLE_ROW_PRINTS(WordCase, row.typed)

class WordConverterTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordConverterTest, ConvertsOrRefuses) {
    const WordCase& c = GetParam();
    const WordConverter converter("UTF-8");
    EXPECT_EQ(converter.ToWindows(c.typed), c.windows) << "typed [" << c.typed << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Words, WordConverterTest,
    ::testing::Values(WordCase{"type a.txt", "type a.txt"}, WordCase{"", ""},
                      WordCase{"caf\xC3\xA9", "caf\xE9"},
                      WordCase{"\xE2\x82\xAC\xE2\x80\x9C", "\x80\x93"},
                      WordCase{"\xC3\xBF", "\xFF"},
                      // No "?" in place of what Windows-1252 lacks: del would take a wildcard.
                      WordCase{"del \xE6\x97\xA5.txt", std::nullopt},      // CJK
                      WordCase{"del \xF0\x9F\x98\x80.txt", std::nullopt},  // emoji
                      WordCase{"del \xC4\x80", std::nullopt},              // A with macron
                      WordCase{"\xC2\x81", std::nullopt},     // a code point 1252 leaves undefined
                      WordCase{"broken \xC3", std::nullopt},  // cut-off UTF-8
                      WordCase{"bad \xFF byte", std::nullopt},  // not UTF-8 at all
                      WordCase{std::string("a\0b", 3), std::nullopt}));

TEST(TerminalCodesetTest, PlainAsciiLocaleMeansUtf8) {
    // Copied at once, because a later setlocale may overwrite the string it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(TerminalCodeset(), "UTF-8");
    // Where this locale is not installed, setlocale returns null and the check is skipped.
    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        EXPECT_EQ(TerminalCodeset(), "UTF-8");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace ombrel::shell
