// wsprintf and its bounded forms: the Windows conversions, their 16- and 32-bit widths,
// and truncation that always leaves a NUL inside the buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/api/user.h"

namespace {

// Each call also checks the returned length against the text really written, so every case below
// tests both. A result must stay under 256 characters, or the buffer cuts it and the comparison
// fails on the text.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char out[256];
    const int16_t length = wnsprintf(out, sizeof out, format, args...);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(length, static_cast<int16_t>(std::strlen(out))) << "returned length, " << format;
    return out;
}

// The text is held as a std::string because Format's buffer is gone when it returns, and so that
// EXPECT_EQ compares characters rather than addresses.
struct Case {
    std::string actual;
    const char* expected;
};

TEST(WsprintfTest, Conversions) {
    // A typed variable, since a bare nullptr would make Format deduce std::nullptr_t instead of a
    // string pointer.
    const char* null_text = nullptr;
    // Without an l the conversion keeps the low 16 bits: 70000 is 0x11170, which leaves 0x1170, or
    // 4464, and 40000 - 65536 gives -25536.
    const Case cases[] = {
        {Format("plain text"), "plain text"},
        {Format("%s|%s", "abc", ""), "abc|"},
        {Format("%s", null_text), "(null)"},
        {Format("%c%c", 'O', 0x141), "OA"},  // the low byte only
        {Format("%d %i", -42, 42), "-42 42"},
        {Format("%d", 70000), "4464"},    // 16 bits of the int
        {Format("%d", 40000), "-25536"},  // ... read as signed
        {Format("%u", 70000), "4464"},
        {Format("%u", -1), "65535"},
        {Format("%x %X", 0xBEEF, 0xBEEF), "beef BEEF"},
        {Format("%x", 0x12345), "2345"},
        {Format("%ld %li", -100000, 2147483647), "-100000 2147483647"},
        {Format("%ld", INT_MIN), "-2147483648"},
        {Format("%lu", 4000000000u), "4000000000"},
        {Format("%lx %lX", 0xDEADBEEFu, 0xCAFEF00Du), "deadbeef CAFEF00D"},
        {Format("%lld", -5000000000LL), "-5000000000"},
        {Format("%llu", 18446744073709551615ULL), "18446744073709551615"},
        {Format("100%%"), "100%"},
        {Format("%q%d", 5), "q5"},  // an unknown conversion prints itself, reads nothing
        {Format("end%"), "end"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WsprintfTest, WidthsFlagsAndPrecision) {
    // The sign counts towards the width and comes before the zeros, so -42 in %05d gets two zeros,
    // not three. Precision acts before width: %6.3s first cuts abcdef to abc, then pads it with
    // three spaces.
    const Case cases[] = {
        {Format("[%5d]", 42), "[   42]"},
        {Format("[%-5d]", 42), "[42   ]"},
        {Format("[%05d]", 42), "[00042]"},
        {Format("[%05d]", -42), "[-0042]"},
        {Format("[%-05d]", 42), "[42   ]"},   // left alignment wins over zero padding
        {Format("[%2d]", 12345), "[12345]"},  // a width never cuts
        {Format("[%8s]", "ab"), "[      ab]"},
        {Format("[%-8s]", "ab"), "[ab      ]"},
        {Format("[%.2s]", "abcdef"), "[ab]"},
        {Format("[%6.3s]", "abcdef"), "[   abc]"},
        {Format("[%3c]", 'z'), "[  z]"},
        {Format("[%08lx]", 0xBEEFu), "[0000beef]"},
        {Format("[%04X]", 0xA), "[000A]"},
        {Format("[%10lu]", 123456789u), "[ 123456789]"},
        {Format("[%.4d]", 7), "[0007]"},
        {Format("[%12lld]", -5000000000LL), "[ -5000000000]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WsprintfTest, TruncatesToEveryCapacityWithATerminatingNul) {
    // Mixes literals, a string, padding on both sides and a long number, so that the growing
    // capacity cuts inside each kind of piece.
    const char* format = "%s=%5d|%-4x|%lu%%";
    const std::string full = Format(format, "name", -12, 0xAB, 4000000000u);
    ASSERT_EQ(full, "name=  -12|ab  |4000000000%");
    constexpr char kGuard = '\x7E';
    // The full text has 27 characters: capacity 28 is the first to hold it with its NUL, and 29
    // leaves a byte over. The loop starts at 1 because capacity - 1 would wrap at 0.
    for (size_t capacity = 1; capacity <= full.size() + 2; ++capacity) {
        char buffer[64];
        std::memset(buffer, kGuard, sizeof buffer);
        const int16_t length = wnsprintf(buffer, capacity, format, "name", -12, 0xAB, 4000000000u);
        // One byte goes to the NUL, so capacity 8 expects the seven characters "name=  ". substr
        // stops at the end of the text for the largest capacities.
        const std::string expected = full.substr(0, capacity - 1);
        EXPECT_EQ(std::string(buffer), expected) << "capacity " << capacity;
        EXPECT_EQ(length, static_cast<int16_t>(expected.size())) << "capacity " << capacity;
        for (size_t i = capacity; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " written at capacity " << capacity;
    }
}

TEST(WsprintfTest, ACapacityOfZeroWritesNothing) {
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(wnsprintf(buffer, 0, "%s", "text"), 0);
    // The length is given because the untouched buffer holds no NUL to stop at.
    EXPECT_EQ(std::string(buffer, 4), "####");
}

TEST(WsprintfTest, TheArrayFormTakesItsCapacityFromTheArray) {
    char small[6];
    EXPECT_EQ(wsprintf(small, "%s", "truncated"), 5);
    EXPECT_STREQ(small, "trunc");
}

}  // namespace

// Digits past any int once overflowed the precision (caught by UBSan): they now only fill
// the buffer, and an empty number copies nothing.
TEST(WsprintfTest, WidthsAndPrecisionsOfAnyLengthOnlyFillTheBuffer) {
    // Room for 15 characters and the NUL. The leading zeros of the precision, or the spaces of the
    // width, use it all up, so the 7 and the x never appear.
    char out[16];
    EXPECT_EQ(wnsprintf(out, sizeof out, "%.99999999999999999999d", 7), 15);
    EXPECT_EQ(std::string(out), std::string(15, '0'));
    EXPECT_EQ(wnsprintf(out, sizeof out, "%99999999999999999999999s|", "x"), 15);
    EXPECT_EQ(std::string(out), std::string(15, ' '));
    EXPECT_EQ(Format("<%.0d>", 0), "<>");
}
