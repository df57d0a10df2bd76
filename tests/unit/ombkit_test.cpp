// The support library: the yield hook, directory tests, string searches, line files.
#include "ombkit/ombkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "ombkit/host.h"
#include "platform/api/dos.h"
#include "platform/support/bytes.h"
#include "tests/support/guarded_page.h"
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
        {"", false},  // the empty text names nothing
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

// Texts and words over a two-letter alphabet (many near misses), of every length around
// the sixteen-byte steps, and words that repeat themselves: the first occurrence, as
// std::string::find gives it.
TEST(Ombkit, SubstringSearchFindsTheFirstOccurrence) {
    std::mt19937 random(7);
    auto word = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += "ab"[random() % 2];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = word(random() % 70);
        const std::string wanted =
            random() % 4 ? word(1 + random() % 6) : text.substr(random() % (text.size() + 1));
        const size_t expected = text.find(wanted);
        const char* got = LSTRSTR(text.c_str(), wanted.c_str());
        const size_t at =
            got == nullptr ? std::string::npos : static_cast<size_t>(got - text.c_str());
        ASSERT_EQ(expected, at) << "\"" << wanted << "\" in \"" << text << "\"";
    }
    const std::string repeated = std::string(3000, 'a') + "b" + std::string(3000, 'a');
    EXPECT_EQ(repeated.c_str() + 2000,
              LSTRSTR(repeated.c_str(), (std::string(1000, 'a') + "b").c_str()));
    // Every position a candidate: the search goes on past its comparison budget.
    const std::string wanted = std::string(100, 'a') + "c" + std::string(100, 'a');
    const std::string plain(5000, 'a');
    EXPECT_EQ(nullptr, LSTRSTR(plain.c_str(), wanted.c_str()));
    const std::string late = plain + wanted;
    EXPECT_EQ(late.c_str() + 5000, LSTRSTR(late.c_str(), wanted.c_str()));
}

// The search without measuring the text first, against std::string_view::find: texts
// of a few letters and bytes above 0x7F ending at each of the last bytes of a page with
// no readable page behind it, words up to a few blocks long, often taken from the text,
// also at the end of such a page.
TEST(Ombkit, SubstringSearchUpToTheEndOfAPageFindsTheFirstOccurrence) {
    const ombrel::test::GuardedPage page, word_page;
    ASSERT_TRUE(page.ok() && word_page.ok());
    std::mt19937 random(5);
    const std::string letters = "abc\xE9";
    auto word = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += letters[random() % letters.size()];
        return text;
    };
    for (int round = 0; round < 30000; ++round) {
        const std::string text = word(random() % 300);
        std::string wanted = word(2 + random() % 40);
        if (random() % 2 != 0 && text.size() >= 2) {
            const size_t from = random() % (text.size() - 1);
            wanted = text.substr(from, 2 + random() % (text.size() - from - 1));
        }
        const size_t from_end = 1 + random() % 140;
        const char* const at = page.Place(text, from_end, 'a');
        const char* const word_at = word_page.Place(wanted, 1 + random() % 40, 'a');
        const char* got = LSTRSTR(at, word_at);
        const size_t expected = std::string_view(text).find(wanted);
        ASSERT_EQ(got == nullptr ? std::string::npos : static_cast<size_t>(got - at), expected)
            << "\"" << wanted << "\" in \"" << text << "\"";
    }
}

// The chunk walk's edges: a word at every place in texts at starts all over a chunk,
// across the blocks and the chunks (its first byte a chunk's last), at the text's start
// and end, in a filler that repeats the word's prefix, with bytes above 0x7F; words
// longer than the text and the empty word. Against std::string_view::find.
TEST(Ombkit, SubstringSearchFindsTheWordAtEveryPlaceOfAChunkWalk) {
    struct Case {
        const char* label;
        std::string word;
        char filler;
    };
    const Case cases[] = {
        {"plain", "rare word", 'x'},
        {"two bytes", "ra", 'x'},
        {"repeated prefix", "aab", 'a'},
        {"above 0x7F", "\xE9t\xC9", '\xE9'},
    };
    alignas(ombrel::bytes::kChunkSize) char buffer[3 * ombrel::bytes::kChunkSize];
    for (const Case& c_ : cases) {
        // Every start in the first blocks, then every seventh.
        for (size_t start = 0; start < ombrel::bytes::kChunkSize; start += start < 20 ? 1 : 7) {
            for (size_t length = 0; length + start < 2 * ombrel::bytes::kChunkSize + 40;
                 length += 1 + length / 16) {
                for (size_t place = 0; place + c_.word.size() <= length; ++place) {
                    std::string text(length, c_.filler);
                    text.replace(place, c_.word.size(), c_.word);
                    std::memset(buffer, 0, sizeof buffer);
                    std::memcpy(buffer + start, text.c_str(), text.size() + 1);
                    const char* got = LSTRSTR(buffer + start, c_.word.c_str());
                    const size_t expected = std::string_view(text).find(c_.word);
                    ASSERT_EQ(got == nullptr ? std::string::npos
                                             : static_cast<size_t>(got - (buffer + start)),
                              expected)
                        << c_.label << ": start " << start << ", length " << length
                        << ", the word at " << place;
                }
            }
            // A word longer than the text, whose start it is; and the empty word.
            const std::string text = c_.word.substr(0, c_.word.size() - 1);
            std::memcpy(buffer + start, text.c_str(), text.size() + 1);
            EXPECT_EQ(LSTRSTR(buffer + start, c_.word.c_str()), nullptr)
                << c_.label << ": the word is longer than the text, start " << start;
            EXPECT_EQ(LSTRSTR(buffer + start, ""), buffer + start)
                << c_.label << ": the empty word, start " << start;
        }
    }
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
