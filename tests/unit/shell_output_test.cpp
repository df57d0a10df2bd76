// The buffered console: texts unchanged, tabs expanded only for a terminal, few writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "shell/output.h"
#include "shell_test_memfile.h"

namespace ombrel::shell {
namespace {

using testing::MemFile;

const ByteTable& Utf8() {
    static const ByteTable table = ByteTable::Build("UTF-8");
    return table;
}

struct OutputCase {
    const char* name;
    std::vector<std::string> texts;  // one WM_HOST_PRINT each
    bool expand_tabs;
    std::string shown;
};

class ConsoleOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ConsoleOutputTest, ShowsTheTexts) {
    const OutputCase& c = GetParam();
    MemFile file;
    {
        Console console(file.fd(), c.expand_tabs, Utf8());
        for (const std::string& text : c.texts) console.Write(text);
    }  // flushed at the end
    EXPECT_EQ(file.Contents(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleOutputTest,
    ::testing::Values(
        OutputCase{"NoLineBreakAdded", {"one", "two", "\n", "three"}, false, "onetwo\nthree"},
        OutputCase{"TabsKeptOffTerminal", {"a\tb\n", "\t"}, false, "a\tb\n\t"},
        OutputCase{"TabsToEightColumnStops", {"a\tb\n"}, true, "a       b\n"},
        OutputCase{"TabAtAStopIsAFullStop", {"12345678\tx"}, true, "12345678        x"},
        OutputCase{"ColumnCarriesAcrossTexts",
                   {"abc", "de\t", "f\n", "\tg"},
                   true,
                   "abcde   f\n        g"},
        OutputCase{"CarriageReturnRestartsTheLine", {"abcdef\r\tx"}, true, "abcdef\r        x"},
        OutputCase{"WindowsCharactersCountOneColumn", {"caf\xE9\t|"}, true, "caf\xC3\xA9    |"},
        OutputCase{"WindowsCharactersConverted",
                   {"\x80 caf\xE9 \x93q\x94"},
                   false,
                   "\xE2\x82\xAC caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        OutputCase{"EmptyTextShowsNothing", {"", "x", ""}, false, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleBufferTest, SmallTextsWaitForTheFlush) {
    MemFile file;
    Console console(file.fd(), false, Utf8());
    for (int i = 0; i < 1000; ++i) console.Write("line of text\n");
    EXPECT_EQ(file.Size(), 0u) << "1000 small texts were written before the flush";
    console.Flush();
    EXPECT_EQ(file.Size(), 13000u);
}

TEST(ConsoleBufferTest, AFullBufferIsWrittenInOnePiece) {
    MemFile file;
    Console console(file.fd(), false, Utf8());
    const std::string text(100, 'x');
    const size_t count = Console::kBufferSize / text.size() + 1;  // one text past the buffer
    for (size_t i = 0; i < count; ++i) console.Write(text);
    EXPECT_EQ(file.Size(), Console::kBufferSize) << "only whole buffers go out before the flush";
    console.Flush();
    EXPECT_EQ(file.Contents(), std::string(count * text.size(), 'x'));
}

TEST(ConsoleBufferTest, ATextLargerThanTheBufferArrivesWhole) {
    MemFile file;
    std::string text;
    for (size_t i = 0; i < 3 * Console::kBufferSize + 17; ++i)
        text += static_cast<char>(i % 2 ? 'a' + i % 26 : '\xE9');
    std::string shown;
    AppendConverted(Utf8(), text, shown);
    {
        Console console(file.fd(), false, Utf8());
        console.Write(text);
    }
    EXPECT_EQ(file.Contents(), shown);
}

}  // namespace
}  // namespace ombrel::shell

namespace ombrel::shell {
namespace {

// With the pass-through on, UTF-8 of characters Windows-1252 lacks (what the decoding of
// text files left as it was) goes out as it is; every other byte is converted as before.
struct PassCase {
    const char* name;
    std::vector<std::string> texts;
    std::string shown;
};

class ConsolePassThroughTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(ConsolePassThroughTest, ShowsTheTexts) {
    const PassCase& c = GetParam();
    MemFile file;
    {
        Console console(file.fd(), false, Utf8(), true);
        for (const std::string& text : c.texts) console.Write(text);
    }
    EXPECT_EQ(file.Contents(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsolePassThroughTest,
    ::testing::Values(
        PassCase{"CyrillicAndCjkAsTheyAre",
                 {"\xD0\xB4\xD0\xB0 \xE4\xB8\xAD caf\xE9\n"},
                 "\xD0\xB4\xD0\xB0 \xE4\xB8\xAD caf\xC3\xA9\n"},
        PassCase{"WindowsBytesThatLookLikeUtf8OfLatinAreWindows", {"\xC3\xA9"}, "\xC3\x83\xC2\xA9"},
        PassCase{"ASequenceSplitBetweenTwoTexts",
                 {"x\xE4", "\xB8",
                  "\xAD"
                  "y"},
                 "x\xE4\xB8\xADy"},
        PassCase{"ABeginningNothingCompletes", {"x\xD0"}, "x\xC3\x90"},
        PassCase{"MalformedIsWindows", {"\xE4\xB8z"}, "\xC3\xA4\xC2\xB8z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleLineStartTest, KnowsWhetherTheLastTextEndedItsLine) {
    MemFile file;
    Console console(file.fd(), false, Utf8());
    EXPECT_TRUE(console.AtLineStart());
    console.Write("no line break");
    EXPECT_FALSE(console.AtLineStart());
    console.Write("\n");
    EXPECT_TRUE(console.AtLineStart());
}

TEST(ConsoleErrorTest, AFullDiskIsKeptAsTheError) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        Console console(fd, false, Utf8());
        console.Write("lost\n");
        console.Flush();
        EXPECT_EQ(console.error(), ENOSPC);
    }
    ::close(fd);
}

}  // namespace
}  // namespace ombrel::shell
