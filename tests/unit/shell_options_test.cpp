// The command line of ombrel: each option's value, and every mistake a usage error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "shell/options.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Runs ParseOptions on lists of words and checks the variant it returns, either Options or a
// UsageError. Parse makes the string_views the parser takes; ParseOk unwraps a result that should
// be good, while the table of mistakes expects an error and looks for a piece of its message.
// TempDir supplies directories that really exist, because a mount of a missing one is refused.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string and not a
        // literal.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrel-opt-XXXXXX").string();
        // If no directory could be made, the path stays empty, and a mount of it then fails as a
        // usage error.
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        // The overload with an error_code reports a failed removal there instead of throwing from
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::variant<Options, UsageError> Parse(const std::vector<std::string>& words) {
    // The views point into words, which must stay alive and unchanged while the parser runs.
    const std::vector<std::string_view> views(words.begin(), words.end());
    return ParseOptions(views);
}

Options ParseOk(const std::vector<std::string>& words) {
    auto result = Parse(words);
    if (const auto* error = std::get_if<UsageError>(&result)) {
        // ADD_FAILURE is used because a fatal ASSERT works only in functions returning void. The
        // caller goes on with default Options, so a test that indexes a vector must check its size
        // first.
        ADD_FAILURE() << "unexpected usage error: " << error->message;
        return {};
    }
    return std::get<Options>(result);
}

TEST(OptionsTest, NoWordsGiveTheDefaults) {
    const Options options = ParseOk({});
    EXPECT_TRUE(options.mounts.empty());
    EXPECT_TRUE(options.lines.empty());
    EXPECT_FALSE(options.drive.has_value());
    EXPECT_FALSE(options.columns.has_value());
    EXPECT_FALSE(options.trace_file.has_value());
    EXPECT_FALSE(options.list_modules);
}

TEST(OptionsTest, MountsAreKeptInOrderWithTheLetterInUpperCase) {
    TempDir first, second;
    // Shows both spellings, the value as the next word and after "=". In "--mount=D=..." the first
    // "=" ends the option's name and the second parts the letter from the directory.
    const Options options = ParseOk({"--mount", "c=" + first.path(), "--mount=D=" + second.path()});
    ASSERT_EQ(options.mounts.size(), 2u);
    EXPECT_EQ(options.mounts[0].letter, 'C');
    EXPECT_EQ(options.mounts[0].host_dir, first.path());
    EXPECT_EQ(options.mounts[1].letter, 'D');
    EXPECT_EQ(options.mounts[1].host_dir, second.path());
}

TEST(OptionsTest, EveryValueOptionStoresItsValue) {
    // All options go into one call, so this also shows that none swallows or resets another. The
    // value after -c is one word, spaces included: "dir -w" stays a single line.
    const Options options = ParseOk({"--label",
                                     "c=MY DISK",
                                     "--drive",
                                     "d:",
                                     "--cd",
                                     "C:\\SRC",
                                     "-c",
                                     "dir -w",
                                     "-c",
                                     "type a",
                                     "--columns",
                                     "3",
                                     "--answers",
                                     "yes,NO,yes",
                                     "--dialog-keys",
                                     "tab,space,Enter,escape,close",
                                     "--trace",
                                     "-",
                                     "--modules",
                                     "/m",
                                     "--list-modules",
                                     "--help",
                                     "--version"});
    ASSERT_EQ(options.labels.size(), 1u);
    EXPECT_EQ(options.labels[0].letter, 'C');
    EXPECT_EQ(options.labels[0].label, "MY DISK");
    // The letter is accepted with a colon and stored without it, in upper case.
    EXPECT_EQ(options.drive, 'D');
    EXPECT_EQ(options.cd, "C:\\SRC");
    EXPECT_EQ(options.lines, (std::vector<std::string>{"dir -w", "type a"}));
    EXPECT_EQ(options.columns, 3);
    // Answers are read without regard to case: "NO" gives kNo.
    EXPECT_EQ(options.answers, (std::vector<Answer>{Answer::kYes, Answer::kNo, Answer::kYes}));
    EXPECT_EQ(options.dialog_keys,
              (std::vector<DialogKey>{DialogKey::kTab, DialogKey::kSpace, DialogKey::kEnter,
                                      DialogKey::kEscape, DialogKey::kClose}));
    // A lone "-" is taken as the value here, not as an option.
    EXPECT_EQ(options.trace_file, "-");
    EXPECT_EQ(options.modules_dir, "/m");
    EXPECT_TRUE(options.list_modules);
    EXPECT_TRUE(options.help);
    EXPECT_TRUE(options.version);
}

TEST(OptionsTest, RepeatedAnswersAddUpAndAnEmptyListAddsNone) {
    // The empty value in the middle neither fails nor clears the "no" before it. Only a wholly
    // empty value is accepted: "yes," has an empty item after the comma and is an error below.
    const Options options = ParseOk({"--answers", "no", "--answers", "", "--answers", "yes"});
    EXPECT_EQ(options.answers, (std::vector<Answer>{Answer::kNo, Answer::kYes}));
}

TEST(OptionsTest, ALineMayLookLikeAnOption) {
    // An option that wants a value takes the next word whatever it looks like, so --help here
    // becomes a line to run and sets no flag.
    const Options options = ParseOk({"-c", "--help"});
    EXPECT_EQ(options.lines, std::vector<std::string>{"--help"});
    EXPECT_FALSE(options.help);
}

struct ErrorCase {
    std::vector<std::string> words;
    // Only a part is compared, so the rest of the wording can change without breaking the test.
    const char* says;  // a piece of the message
};
TABLE_ROW_PRINTS(ErrorCase, row.words)

class OptionsErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OptionsErrorTest, IsAUsageError) {
    const ErrorCase& c = GetParam();
    auto result = Parse(c.words);
    const auto* error = std::get_if<UsageError>(&result);
    // Stops here if parsing succeeded, as error would be null in the next check.
    ASSERT_NE(error, nullptr) << "no usage error for " << ::testing::PrintToString(c.words);
    EXPECT_NE(error->message.find(c.says), std::string::npos)
        << "message [" << error->message << "] lacks [" << c.says << "]";
}

// Each row holds one mistake. The number for --columns must be the whole word, hence "4x" fails,
// and must fit 16 signed bits, hence 40000 fails. "C=" has a good letter but an empty directory,
// so it is reported as a missing directory and not as a bad letter. A flag given a value, as in
// "--help=yes", is refused and not ignored.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, OptionsErrorTest,
    ::testing::Values(
        ErrorCase{{"--frobnicate"}, "unknown option '--frobnicate'"},
        ErrorCase{{"-x"}, "unknown option"}, ErrorCase{{"stray"}, "unexpected word 'stray'"},
        ErrorCase{{"--mount"}, "--mount wants a value"},
        ErrorCase{{"--mount", "C=/no/such/dir/ombrel"}, "no such directory"},
        ErrorCase{{"--mount", "C="}, "no such directory"},
        ErrorCase{{"--mount", "1=/tmp"}, "drive letter"},
        ErrorCase{{"--mount", "CC=/tmp"}, "drive letter"},
        ErrorCase{{"--mount", "/tmp"}, "drive letter"}, ErrorCase{{"--label", "C"}, "drive letter"},
        ErrorCase{{"--drive", "CD"}, "drive letter"}, ErrorCase{{"--drive", "3"}, "drive letter"},
        ErrorCase{{"--cd", ""}, "not empty"}, ErrorCase{{"-c"}, "-c wants a value"},
        ErrorCase{{"--columns", "0"}, "from 1 to 32767"},
        ErrorCase{{"--columns", "-2"}, "from 1 to 32767"},
        ErrorCase{{"--columns", "4x"}, "from 1 to 32767"},
        ErrorCase{{"--columns", "40000"}, "from 1 to 32767"},
        ErrorCase{{"--answers", "yes,maybe"}, "not 'maybe'"},
        ErrorCase{{"--answers", "yes,"}, "not ''"},
        ErrorCase{{"--dialog-keys", "enter,return"}, "not 'return'"},
        ErrorCase{{"--trace", ""}, "not empty"},
        ErrorCase{{"--modules"}, "--modules wants a value"},
        ErrorCase{{"--help=yes"}, "takes no value"}));

// The line option is looked up as "-c LINE" because a bare "-c" would also be found inside "--cd"
// and "--columns", and its absence would go unnoticed. A new option has to be added to this list
// by hand to be covered.
TEST(OptionsTest, UsageTextNamesEveryOption) {
    for (const char* option :
         {"--mount", "--label", "--drive", "--cd", "-c LINE", "--columns", "--answers",
          "--dialog-keys", "--trace", "--modules", "--list-modules", "--help", "--version"})
        EXPECT_NE(UsageText().find(option), std::string_view::npos) << option << " is missing";
}

}  // namespace
}  // namespace ombrel::shell
