// The Windows-1252 character set: AnsiLower / AnsiUpper and the collation of lstrcmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/api/user.h"
#include "tests/support/guarded_page.h"

namespace {

// Checks case mapping and string comparison for Windows-1252 text. A table of case pairs first
// settles what AnsiLower and AnsiUpper do to single bytes. The longer tests then use those
// one-byte results as their reference for whole strings, at varied offsets and up to the end of a
// page. The comparison tests look only at the sign of lstrcmp and lstrcmpi, first on chosen pairs
// and then on a complete sorted list.
struct CasePair {
    unsigned upper;
    unsigned lower;
};

// Every case pair of Windows-1252.
std::vector<CasePair> CasePairs() {
    std::vector<CasePair> pairs;
    for (unsigned c = 'A'; c <= 'Z'; ++c) pairs.push_back({c, c + 0x20});
    // Upper and lower case lie 0x20 apart here too, but 0xD7 and 0xF7 are the multiplication and
    // division signs, not a letter pair. The range stops at 0xDE because 0xDF has no capital in
    // this set.
    for (unsigned c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7) pairs.push_back({c, c + 0x20});
    // These pairs do not follow the 0x20 distance; 0xFF in particular has its capital down at
    // 0x9F.
    pairs.insert(pairs.end(), {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}});
    return pairs;
}

// Runs the real function on a one-character string, so the long-text tests compare it with itself
// on short input. The pair tests are what tie these results to the table.
unsigned char Lower(unsigned c) {
    char text[2] = {static_cast<char>(c), '\0'};
    AnsiLower(text);
    return static_cast<unsigned char>(text[0]);
}

unsigned char Upper(unsigned c) {
    char text[2] = {static_cast<char>(c), '\0'};
    AnsiUpper(text);
    return static_cast<unsigned char>(text[0]);
}

TEST(AnsiCaseTest, EveryPairMapsBothWays) {
    for (const CasePair& pair : CasePairs()) {
        EXPECT_EQ(Lower(pair.upper), pair.lower) << std::hex << "AnsiLower of 0x" << pair.upper;
        EXPECT_EQ(Upper(pair.lower), pair.upper) << std::hex << "AnsiUpper of 0x" << pair.lower;
        EXPECT_EQ(Lower(pair.lower), pair.lower) << std::hex << "AnsiLower of 0x" << pair.lower;
        EXPECT_EQ(Upper(pair.upper), pair.upper) << std::hex << "AnsiUpper of 0x" << pair.upper;
    }
}

TEST(AnsiCaseTest, EveryOtherByteIsLeftAlone) {
    std::set<unsigned> cased;
    for (const CasePair& pair : CasePairs()) cased.insert({pair.upper, pair.lower});
    // Zero is left out because it would be the terminator, leaving an empty string.
    for (unsigned c = 1; c < 256; ++c) {
        if (cased.contains(c)) continue;
        EXPECT_EQ(Lower(c), c) << std::hex << "AnsiLower of 0x" << c;
        EXPECT_EQ(Upper(c), c) << std::hex << "AnsiUpper of 0x" << c;
    }
}

// 0x9F becomes 0xFF and then returns to 0x9F, so both directions of the irregular pair are met
// inside a string. Each call returns the pointer it was given, including null.
TEST(AnsiCaseTest, WholeStringsInPlace) {
    char text[] = "Hello, W\xD6RLD \xC9t\xE9 \x8A\x9F 123";
    EXPECT_EQ(AnsiLower(text), text);
    EXPECT_STREQ(text, "hello, w\xF6rld \xE9t\xE9 \x9A\xFF 123");
    EXPECT_EQ(AnsiUpper(text), text);
    EXPECT_STREQ(text, "HELLO, W\xD6RLD \xC9T\xC9 \x8A\x9F 123");
    EXPECT_EQ(AnsiLower(nullptr), nullptr);
}

// Long texts are changed several bytes at a time: every byte at every position of a
// word, in words of plain ASCII and in words mixed with other bytes, against the
// byte-by-byte mapping.
TEST(AnsiCaseTest, LongTextsMatchTheByteByByteMapping) {
    for (const bool mixed : {false, true}) {
        std::string text;
        for (int round = 0; round < 3; ++round)
            for (unsigned c = 1; c < (mixed ? 256u : 128u); ++c)
                text.push_back(static_cast<char>(c));
        // Dropping one more leading byte each time moves the remaining bytes to another position
        // within a word. Offsets 0 to 7 cover the positions of an eight-byte word.
        for (size_t offset = 0; offset < 9; ++offset) {
            std::string lowered = text.substr(offset), uppered = text.substr(offset);
            AnsiLower(lowered.data());
            AnsiUpper(uppered.data());
            for (size_t i = 0; i < lowered.size(); ++i) {
                const auto c = static_cast<unsigned char>(text[offset + i]);
                ASSERT_EQ(static_cast<unsigned char>(lowered[i]), Lower(c))
                    << std::hex << "AnsiLower of 0x" << unsigned{c} << " at " << std::dec << i;
                ASSERT_EQ(static_cast<unsigned char>(uppered[i]), Upper(c))
                    << std::hex << "AnsiUpper of 0x" << unsigned{c} << " at " << std::dec << i;
            }
        }
    }
}

// Texts of random bytes, ending at each of the last bytes of a page with no readable
// page behind it and starting at every position in a block, against the byte-by-byte
// mapping; the bytes before the text and after its NUL are left as they were.
TEST(AnsiCaseTest, TextsUpToTheEndOfAPageMatchTheByteByByteMapping) {
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        const size_t length = random() % 300;
        const bool ascii = round % 2 == 0;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>(1 + random() % (ascii ? 127 : 255)));
        const size_t from_end = 1 + random() % 140;
        for (const bool lower : {true, false}) {
            char* const at = page.Place(text, from_end, 'Q');
            if (lower) {
                ASSERT_EQ(AnsiLower(at), at);
            } else {
                ASSERT_EQ(AnsiUpper(at), at);
            }
            for (size_t i = 0; i < length; ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                ASSERT_EQ(static_cast<unsigned char>(at[i]), lower ? Lower(c) : Upper(c))
                    << std::hex << "0x" << unsigned{c} << std::dec << " at " << i << " of "
                    << length;
            }
            ASSERT_EQ(at[length], '\0');
            for (const char* p = page.base(); p < at; ++p) ASSERT_EQ(*p, 'Q') << "before";
            for (const char* p = at + length + 1; p < page.base() + page.size(); ++p)
                ASSERT_EQ(*p, 'Q') << "after the NUL";
        }
    }
}

// Lowercase texts with one byte to change (an ASCII capital, a Windows-1252 capital or
// small letter above 0x7F) at every place, at every start in a chunk, the bytes around
// them lowercase too: a chunk with nothing to change is passed over whole, and must not
// pass over this byte; bytes past the NUL stay as they were.
TEST(AnsiCaseTest, OneByteToChangeAtEveryPlaceOfAChunkWalk) {
    alignas(64) char buffer[256];
    for (const unsigned c : {unsigned{'Q'}, 0xC9u, 0xE9u, 0x8Au}) {
        for (size_t start = 0; start < 64; ++start) {
            for (size_t length = 1; length + start < 200; length += 1 + length / 16) {
                for (size_t place = 0; place < length; ++place) {
                    std::memset(buffer, 'x', sizeof buffer);
                    buffer[start + length] = '\0';
                    buffer[start + place] = static_cast<char>(c);
                    ASSERT_EQ(AnsiLower(buffer + start), buffer + start);
                    for (size_t i = 0; i < sizeof buffer; ++i) {
                        const unsigned char expected = i == start + place ? Lower(c)
                                                       : i == start + length ? '\0'
                                                                             : 'x';
                        ASSERT_EQ(static_cast<unsigned char>(buffer[i]), expected)
                            << std::hex << "0x" << c << std::dec << ": start " << start
                            << ", length " << length << ", at " << place << ", byte " << i;
                    }
                }
            }
        }
    }
}

// The size of a comparison result carries no meaning, so it is reduced to -1, 0 or 1: for 7 this
// gives 1 - 0.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(LstrcmpTest, PairsCompareInTheWindowsOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // sign
    };
    // Case counts only when the letters are otherwise equal. "Ab" follows "aa" because b follows
    // a, although A alone precedes a. In "aB" against "Ab" the letters agree, so the first
    // position decides and a comes after A.
    const Case cases[] = {
        {"A", "a", -1},      {"a", "B", -1},       {"B", "b", -1},       {"a", "A", 1},
        {"1", "A", -1},      {"9", "a", -1},       {"-", "1", -1},       {" ", "0", -1},
        {"AB", "ABC", -1},   {"", "A", -1},        {"", "", 0},          {"abc", "abc", 0},
        {"a.b", "ab", -1},   {"ab", "aC", -1},     {"Ab", "aa", 1},  // letters before case
        {"aB", "Ab", 1},  // the first case difference decides
        {"z", "\xC0", -1},   {"\xC0", "\xE0", -1}, {"\xE0", "\xC1", -1},  // accents after z
        {"\xFF", "\x9F", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(lstrcmp(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapping the arguments must reverse the sign, which std::sort relies on for a consistent
        // order.
        EXPECT_EQ(Sign(lstrcmp(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(LstrcmpTest, SortingGivesTheExpectedOrder) {
    const std::vector<std::string> expected = {
        "",    " x",  "!", "-", "-1",  ".",   "0",  "1",  "10",   "1A",
        "2",   "9",   "A", "a", "A.B", "a.b", "AB", "Ab", "aB",   "ab",
        "ABC", "abc", "B", "b", "BA",  "z",   "Z1", "z1", "\xC9", "\xE9",
    };
    std::vector<std::string> names = expected;
    // The starting order does not affect the result: no two names compare equal, so only one
    // sorted order exists.
    std::mt19937 shuffle_order(12345);
    std::shuffle(names.begin(), names.end(), shuffle_order);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lstrcmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names, expected);
    // A total order: every pair, both ways, agrees with the positions.
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t j = 0; j < expected.size(); ++j)
            ASSERT_EQ(Sign(lstrcmp(expected[i].c_str(), expected[j].c_str())),
                      Sign(static_cast<int>(i) - static_cast<int>(j)))
                << '"' << expected[i] << "\" vs \"" << expected[j] << '"';
}

TEST(LstrcmpiTest, IgnoresCaseButKeepsTheOrderOfClasses) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Texts that differ only in case must give exactly 0, including 0x9F against 0xFF. Otherwise
    // the order holds: punctuation, digits, letters, and "AB" before "abc" as its shorter
    // beginning.
    const Case cases[] = {
        {"abc", "ABC", 0}, {"\xC9t\xE9", "\xE9T\xC9", 0},
        {"a", "B", -1},    {"B", "a", 1},
        {"-", "1", -1},    {"1", "a", -1},
        {"AB", "abc", -1}, {"\x9F", "\xFF", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sign(lstrcmpi(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
