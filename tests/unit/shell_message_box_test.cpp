// Message-box answers: --answers first, then the terminal, and No with nobody to ask.
#include <gtest/gtest.h>

#include <deque>

#include "platform/api/user.h"
#include "shell/message_box.h"
#include "tests/support/table_row.h"

namespace ombrel::shell {
namespace {

// Drives MessageBoxAnswerer with terminals made up by the tests. For a yes/no box, Respond first
// uses up the answers given to the constructor, then calls the opener and asks on the Terminal it
// returns; a null terminal means IDNO. NoTerminal supplies that null, and ScriptedTerminal plays
// back replies and records the output. Box texts go in as Windows-1252 and come out as UTF-8
// through the table that Utf8 builds on first use and shares between tests.
const ByteTable& Utf8() {
    static const ByteTable table = ByteTable::Build("UTF-8");
    return table;
}

// A terminal that replies from a script and records what it was shown.
struct ScriptedTerminal final : Terminal {
    // Inside the parentheses the names mean the parameters, not the members. The text goes to a
    // string of the caller's, which must outlive the terminal and can be read after it is gone.
    ScriptedTerminal(std::deque<std::string> replies, std::string* shown)
        : replies(std::move(replies)), shown(shown) {}
    void Show(std::string_view text) override { *shown += text; }
    std::optional<std::string> ReadLine() override {
        // With the script used up, nullopt stands for end of input.
        if (replies.empty()) return std::nullopt;
        std::string reply = replies.front();
        replies.pop_front();
        return reply;
    }
    std::deque<std::string> replies;
    std::string* shown;
};

TerminalOpener NoTerminal() {
    return [] { return std::unique_ptr<Terminal>(); };
}

constexpr UINT kYesNo = MB_YESNO | MB_ICONQUESTION;

TEST(MessageBoxTest, AnswersComeInOrderThenNoWithoutATerminal) {
    MessageBoxAnswerer answerer({Answer::kNo, Answer::kYes, Answer::kYes}, NoTerminal(), Utf8());
    // Three answers for five boxes: the last two find the list empty and get No.
    const std::vector<int16_t> expected = {IDNO, IDYES, IDYES, IDNO, IDNO};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(answerer.Respond("Delete A.TXT?", "del", kYesNo), expected[i]) << "box " << i;
}

TEST(MessageBoxTest, NoAnswersAndNoTerminalIsNo) {
    MessageBoxAnswerer answerer({}, NoTerminal(), Utf8());
    EXPECT_EQ(answerer.Respond("Delete?", "del", kYesNo), IDNO);
}

// Each box that nobody could be asked is said once, in the terminal's encoding, with the
// No it got; a box the list answered is not.
TEST(MessageBoxTest, ABoxWithoutATerminalIsSaidWithItsAnswer) {
    std::vector<std::string> said;
    MessageBoxAnswerer answerer({Answer::kYes}, NoTerminal(), Utf8(),
                                [&said](std::string_view line) { said.emplace_back(line); });
    EXPECT_EQ(answerer.Respond("Delete A.TXT?", "Delete File", kYesNo), IDYES);
    EXPECT_EQ(answerer.Respond("Delete caf\xE9?", "Delete File", kYesNo), IDNO);
    EXPECT_EQ(answerer.Respond("Delete B.TXT?", "Delete File", kYesNo), IDNO);
    // An OK box is not reported either, though no terminal was there: its result involves no
    // choice.
    EXPECT_EQ(answerer.Respond("Done", "copy", MB_OK), IDOK);
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "ombrel: Delete File: Delete caf\xC3\xA9? -> No (no terminal; see --answers)\n",
                  "ombrel: Delete File: Delete B.TXT? -> No (no terminal; see --answers)\n"}));
}

TEST(MessageBoxTest, AnOkBoxTakesNoAnswerFromTheList) {
    MessageBoxAnswerer answerer({Answer::kYes}, NoTerminal(), Utf8());
    EXPECT_EQ(answerer.Respond("Done", "copy", MB_OK), IDOK);
    // Gets the only answer in the list, which proves that the OK box before it left the yes in
    // place.
    EXPECT_EQ(answerer.Respond("Delete?", "del", kYesNo), IDYES) << "the yes was used up";
}

struct TerminalCase {
    std::deque<std::string> replies;
    int16_t result;
    size_t questions;  // how often it asked
};
TABLE_ROW_PRINTS(TerminalCase, row.replies)

class MessageBoxTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(MessageBoxTerminalTest, AsksUntilYesOrNo) {
    const TerminalCase& c = GetParam();
    std::string shown;
    int opened = 0;
    // The one listed answer goes to the first box, so only the second box reaches the scripted
    // terminal.
    MessageBoxAnswerer answerer(
        {Answer::kYes},
        [&] {
            ++opened;
            // Every opening starts with a fresh copy of the replies. The counts therefore also
            // show that one terminal serves the whole box: reopening for each question would read
            // the first reply again.
            return std::make_unique<ScriptedTerminal>(c.replies, &shown);
        },
        Utf8());
    EXPECT_EQ(answerer.Respond("first", "del", kYesNo), IDYES);
    EXPECT_EQ(opened, 0) << "the terminal was asked while --answers had one left";
    EXPECT_EQ(answerer.Respond("Delete caf\xE9?", "Delete", kYesNo), c.result);
    EXPECT_NE(shown.find("Delete caf\xC3\xA9?"), std::string::npos)
        << "the text is shown converted: " << shown;
    size_t questions = 0;
    // Each prompt shows "(y/n)" once, so its occurrences count the questions.
    for (size_t at = shown.find("(y/n)"); at != std::string::npos; at = shown.find("(y/n)", at + 1))
        ++questions;
    EXPECT_EQ(questions, c.questions) << shown;
}

// Case and surrounding spaces do not matter, but the word must match whole: "yess" is asked again.
// {"maybe"} gives two questions, the second meeting end of input, which counts as No.
INSTANTIATE_TEST_SUITE_P(
    Replies, MessageBoxTerminalTest,
    ::testing::Values(TerminalCase{{"y"}, IDYES, 1}, TerminalCase{{"YES"}, IDYES, 1},
                      TerminalCase{{" yes "}, IDYES, 1}, TerminalCase{{"n"}, IDNO, 1},
                      TerminalCase{{"No"}, IDNO, 1}, TerminalCase{{"", "maybe", "y"}, IDYES, 3},
                      TerminalCase{{"yess", "n"}, IDNO, 2},
                      TerminalCase{{}, IDNO, 1},           // end of input
                      TerminalCase{{"maybe"}, IDNO, 2}));  // then end of input

}  // namespace
}  // namespace ombrel::shell
