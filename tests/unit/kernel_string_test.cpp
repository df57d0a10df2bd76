// The KERNEL string calls and procedure instances.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/api/kernel.h"

namespace {

// Each row passes the buffer size with room for the NUL counted in: a limit of 5 leaves four
// characters of "hello", a limit of 1 leaves just the NUL. Limits of zero and below write nothing,
// yet the call still returns the buffer.
TEST(KernelStringTest, LstrcpynCopiesAtMostMaxMinusOneAndTerminates) {
    struct Case {
        const char* source;
        int16_t max_chars;
        const char* expected;  // nullptr: the buffer is left alone
    };
    const Case cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"},  {"hello", 5, "hell"},
        {"hello", 2, "h"},      {"hello", 1, ""},       {"", 4, ""},
        {"hello", 0, nullptr},  {"hello", -3, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(lstrcpyn(buffer, c.source, c.max_chars), buffer);
        const std::string context =
            std::string("\"") + c.source + "\", " + std::to_string(c.max_chars);
        if (c.expected == nullptr) {
            // Nothing was written here, so there is no NUL to stop at and all 16 bytes are
            // compared by size.
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#')) << context;
            continue;
        }
        EXPECT_STREQ(buffer, c.expected) << context;
        // Counts the NUL: "hell" uses 5 bytes, so the other 11 must still be '#'.
        const size_t used = std::strlen(c.expected) + 1;
        EXPECT_EQ(std::string(buffer + used, sizeof buffer - used),
                  std::string(sizeof buffer - used, '#'))
            << "nothing written past the NUL, " << context;
    }
}

TEST(KernelStringTest, CopyConcatenateAndLength) {
    char buffer[32];
    EXPECT_EQ(lstrcpy(buffer, "DIR"), buffer);
    EXPECT_EQ(lstrcat(buffer, " *.TXT"), buffer);
    EXPECT_STREQ(buffer, "DIR *.TXT");
    EXPECT_EQ(lstrlen(buffer), 9);
    EXPECT_EQ(lstrlen(""), 0);
    EXPECT_EQ(lstrlen(nullptr), 0);
}

TEST(KernelStringTest, AStringTooLongFor16BitsReportsTheLargestLength) {
    const std::string huge(40000, 'x');
    // The result is an int16_t, so 40000 is capped at 32767 where plain truncation would give
    // -25536.
    EXPECT_EQ(lstrlen(huge.c_str()), INT16_MAX);
}

// A global, since a FARPROC carries no context. Nothing resets it, so the check for 1 relies on a
// single call.
int calls = 0;
void SomeProcedure() {
    ++calls;
}

TEST(KernelProcInstanceTest, AProcedureInstanceIsTheProcedure) {
    const FARPROC instance = MakeProcInstance(&SomeProcedure, 0x10);
    EXPECT_EQ(instance, &SomeProcedure);
    instance();
    EXPECT_EQ(calls, 1);
    FreeProcInstance(instance);
}

}  // namespace
