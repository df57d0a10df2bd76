// The buffered console: texts unchanged, tabs expanded only for a terminal, few writes,
// and the same bytes when a second thread writes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/output.h"
#include "shell_test_memfile.h"
#include "tests/support/guarded_page.h"
#include "tests/support/table_row.h"
#include "tests/support/temp_drive.h"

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
TABLE_ROW_PRINTS(OutputCase, row.name)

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
TABLE_ROW_PRINTS(PassCase, row.name)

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

namespace ombrel::shell {
namespace {

// The one-pass length and ASCII check against strlen and a byte loop, for every start
// in a block and texts up to a few blocks long, with bytes above 0x7F around the text,
// and with the NUL on each of the last bytes of a page that has no readable page behind.
TEST(ScanTextTest, AgreesWithStrlenAndAByteLoopUpToTheEndOfAPage) {
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (size_t length = 0; length <= 70; ++length) {
        for (size_t high_at = 0; high_at <= length; ++high_at) {  // == length: none
            std::string text(length, 'a');
            if (high_at < length) text[high_at] = '\xE9';
            for (size_t from_end = 1; from_end <= 40; ++from_end) {
                const char* const at = page.Place(text, from_end, '\x80');
                const ScannedText scanned = ScanText(at);
                ASSERT_EQ(scanned.text.data(), at);
                ASSERT_EQ(scanned.text.size(), length) << "NUL " << from_end << " from the end";
                ASSERT_EQ(scanned.ascii, high_at == length)
                    << "length " << length << " high at " << high_at << " NUL " << from_end
                    << " from the end";
            }
        }
    }
}

// What the console writes, the same texts given one at a time; half of them as the host
// window gives them, with their ASCII check done.
std::string ShownBy(Console& console, const std::vector<std::string>& texts, const MemFile& file) {
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i % 2 == 0) {
            console.Write(texts[i]);
        } else {
            console.Write(ScanText(texts[i].c_str()));
        }
    }
    console.Flush();
    return file.Contents();
}

// Texts of varied lengths, some with bytes the table converts, `total` bytes in all.
std::vector<std::string> TextsOf(size_t total) {
    std::vector<std::string> texts;
    size_t made = 0;
    for (size_t i = 0; made < total; ++i) {
        std::string text;
        const size_t length = std::min(total - made, 1 + (i * 37) % 200);
        for (size_t k = 0; k < length; ++k)
            text +=
                (i % 5 == 4 && k == length / 2) ? '\xE9' : static_cast<char>('a' + (i + k) % 26);
        text.back() = '\n';
        made += length;
        texts.push_back(std::move(text));
    }
    return texts;
}

// A module's text given as the host window gives it, from a buffer at each alignment,
// shows as the same text given whole: ASCII and not, empty, across full buffers, and
// ending on the last byte of a page (the copy reads whole aligned blocks).
TEST(ConsoleModuleTextTest, ShowsWhatTheTextGivenWholeShows) {
    std::vector<std::string> texts = TextsOf(3 * Console::kBufferSize + 100);
    texts.insert(texts.begin() + 3, "");
    texts.insert(texts.begin() + 5, std::string(300, 'w') + "\n");
    for (const size_t offset : {0, 1, 8, 15}) {
        MemFile whole_file;
        MemFile module_file;
        {
            Console whole(whole_file.fd(), false, Utf8());
            Console module(module_file.fd(), false, Utf8());
            alignas(16) char area[16 + 320];
            for (const std::string& text : texts) {
                std::memcpy(area + offset, text.c_str(), text.size() + 1);
                whole.Write(text);
                ASSERT_EQ(module.WriteModuleText(area + offset), text) << "at offset " << offset;
            }
        }
        ASSERT_EQ(module_file.Contents(), whole_file.Contents()) << "buffer at offset " << offset;
    }
    const ombrel::test::GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (size_t from_end = 1; from_end <= 140; ++from_end) {
        MemFile file;
        const char* const at = page.Place("end of page\n", from_end, 'x');
        {
            Console console(file.fd(), false, Utf8());
            ASSERT_EQ(console.WriteModuleText(at), "end of page\n");
        }
        ASSERT_EQ(file.Contents(), "end of page\n") << "NUL " << from_end << " from the end";
    }
}

class OutputWriterSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(OutputWriterSizeTest, WritesWhatTheWritesMadeAtOnceWrite) {
    const std::vector<std::string> texts = TextsOf(GetParam());
    MemFile at_once_file;
    Console at_once(at_once_file.fd(), false, Utf8());
    const std::string expected = ShownBy(at_once, texts, at_once_file);

    MemFile behind_file;
    Console behind(behind_file.fd(), false, Utf8());
    behind.SetWriterThread(true);
    const std::string shown = ShownBy(behind, texts, behind_file);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << "the two differ";
    EXPECT_EQ(behind.error(), 0);
}

constexpr size_t kBuffer = Console::kBufferSize;
INSTANTIATE_TEST_SUITE_P(Sizes, OutputWriterSizeTest,
                         ::testing::Values(1, 100, kBuffer - 1, kBuffer, kBuffer + 1,
                                           2 * kBuffer - 1, 2 * kBuffer + 1,
                                           Console::kWriterBuffers* kBuffer,
                                           Console::kWriterBuffers* kBuffer + 1,
                                           10 * kBuffer + 12345));

TEST(OutputWriterTest, AFlushReturnsOnceEverythingIsWritten) {
    MemFile file;
    Console console(file.fd(), false, Utf8());
    console.SetWriterThread(true);
    const std::string text(1000, 'x');
    for (int i = 0; i < 1000; ++i) {
        console.Write(text);
        if (i % 250 == 249) {
            console.Flush();
            EXPECT_EQ(file.Size(), (i + 1) * text.size()) << "after text " << i;
        }
    }
}

// The writer, asleep, is woken for a batch of full buffers; a flush wakes it for fewer,
// down to one, and for each count returns once they are written.
TEST(OutputWriterTest, AFlushWritesFewerBuffersThanABatch) {
    for (size_t buffers = 1; buffers <= Console::kWriterBuffers; ++buffers) {
        MemFile file;
        Console console(file.fd(), false, Utf8());
        console.SetWriterThread(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer sleeps
        const std::string text(kBuffer, 'b');
        for (size_t i = 0; i < buffers; ++i) console.Write(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and sleeps again
        console.Flush();
        EXPECT_EQ(file.Size(), buffers * kBuffer) << buffers << " buffers flushed";
    }
}

// What the host writes to the same descriptor itself (a prompt, a message box) comes
// after a flush: it lands after everything the console had, and before what comes next.
TEST(OutputWriterTest, AWriteAfterAFlushStaysInItsPlace) {
    MemFile file;
    const std::string text(3 * kBuffer + 5, 'a');
    {
        Console console(file.fd(), false, Utf8());
        console.SetWriterThread(true);
        console.Write(text);
        console.Flush();
        ASSERT_EQ(::write(file.fd(), "|direct|", 8), 8);
        console.WriteTerminal("terminal\n");
        console.Write(text);
        console.SetWriterThread(false);  // flushes
        ASSERT_EQ(::write(file.fd(), "|after|", 7), 7);
    }
    EXPECT_TRUE(file.Contents() == text + "|direct|terminal\n" + text + "|after|");
}

TEST(OutputWriterTest, AFullDiskIsKeptAsTheError) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        Console console(fd, false, Utf8());
        console.SetWriterThread(true);
        for (int i = 0; i < 10000; ++i) console.Write("lost, every buffer of it\n");
        console.Flush();
        EXPECT_EQ(console.error(), ENOSPC);
    }
    ::close(fd);
}

// Past a size limit the first failed write is the error, and nothing after it is written:
// the file holds what it holds when the writes are made at once.
TEST(OutputWriterTest, AFailedWriteEndsTheOutputWhereTheWritesMadeAtOnceEndIt) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    const rlimit limit{5 * kBuffer / 2, saved_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::vector<std::string> texts = TextsOf(8 * kBuffer);
    std::string contents[2];
    int errors[2] = {};
    for (const bool behind : {false, true}) {
        MemFile file;
        Console console(file.fd(), false, Utf8());
        console.SetWriterThread(behind);
        contents[behind] = ShownBy(console, texts, file);
        console.Write("more after the error\n");
        console.Flush();
        errors[behind] = console.error();
        EXPECT_EQ(file.Contents(), contents[behind]) << "written after the error";
    }
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(errors[false], EFBIG);
    EXPECT_EQ(errors[true], EFBIG);
    EXPECT_EQ(contents[false].size(), limit.rlim_cur);
    EXPECT_TRUE(contents[true] == contents[false]);
}

// The signal mask of each running thread of this process named `name`.
std::vector<uint64_t> BlockedSignalsOfThreads(std::string_view name) {
    std::vector<uint64_t> masks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string task_name;
        std::getline(comm, task_name);
        if (task_name != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
    return masks;
}

uint64_t Bit(int signal) {
    return uint64_t{1} << (signal - 1);
}

// Ctrl-C must interrupt the main thread's reads, so the writer takes none of the signals
// the host handles; a closed pipe still fails its write as it does without it. Once off,
// the thread is gone.
TEST(OutputWriterTest, TheWriterTakesNoSignalTheHostHandlesAndEndsWhenTurnedOff) {
    MemFile file;
    Console console(file.fd(), false, Utf8());
    console.SetWriterThread(true);
    // A new thread has every signal blocked until it runs: once it has written, it has.
    console.Write("text\n");
    console.Flush();
    const std::vector<uint64_t> masks = BlockedSignalsOfThreads(OutputWriter::kThreadName);
    ASSERT_EQ(masks.size(), 1u);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGWINCH})
        EXPECT_NE(masks[0] & Bit(signal), 0u) << "signal " << signal;
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGSEGV})
        EXPECT_EQ(masks[0] & Bit(signal), 0u) << "signal " << signal;
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's mask is as it was";
    console.SetWriterThread(false);
    EXPECT_TRUE(ombrel::test::HoldsOnceJoinedThreadsLeave(
        [] { return BlockedSignalsOfThreads(OutputWriter::kThreadName).empty(); }))
        << "the writer's thread after it was turned off";
    EXPECT_EQ(file.Contents(), "text\n");
}

TEST(OutputWriterTest, AClosedPipeIsAFailedWrite) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);  // as the host has it
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    {
        Console console(ends[1], false, Utf8());
        console.SetWriterThread(true);
        for (int i = 0; i < 10000; ++i) console.Write("nobody reads this\n");
        console.Flush();
        EXPECT_EQ(console.error(), EPIPE);
    }
    ::close(ends[1]);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace ombrel::shell
