// Messages that show words of any length: one message while it fits, the format's runs
// and the words whole otherwise; nothing is ever cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/module.h"
#include "platform/user/host.h"

namespace {

std::vector<std::string> prints;

LRESULT Recording(HWND, UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_HOST_PRINT) prints.emplace_back(reinterpret_cast<LPCSTR>(lparam));
    return 0;
}

class PrintWithTextsTest : public testing::Test {
protected:
    void SetUp() override {
        prints.clear();
        window_ = ombrel::user::RegisterWindow(&Recording);
    }
    void TearDown() override { ombrel::user::UnregisterWindow(window_); }
    HWND window_ = 0;
};

using Texts = std::vector<std::string>;

TEST_F(PrintWithTextsTest, OneMessageWhileItFits) {
    PrintWithTexts(window_, "Couldn't copy \"%s\" to \"%s\"\n", "a.txt", "b.txt");
    EXPECT_EQ(prints, Texts{"Couldn't copy \"a.txt\" to \"b.txt\"\n"});

    // Two of the longest rebuilt paths still make one message.
    const std::string path(REBUILT_PATH_TEXT - 1, 'p');
    prints.clear();
    PrintWithTexts(window_, "%s \t=> %s\n", path.c_str(), path.c_str());
    EXPECT_EQ(prints, Texts{path + " \t=> " + path + "\n"});

    // Exactly the buffer, NUL included.
    const std::string fills(MESSAGE_BUFFER - 1 - 3, 'f');
    prints.clear();
    PrintWithTexts(window_, "<%s>\n", fills.c_str());
    EXPECT_EQ(prints, Texts{"<" + fills + ">\n"});
}

TEST_F(PrintWithTextsTest, InPiecesWhenItDoesNotFitNothingCut) {
    const std::string word(MESSAGE_BUFFER - 3, 'w');  // one more than fits
    PrintWithTexts(window_, "<%s>\n", word.c_str());
    EXPECT_EQ(prints, (Texts{"<", word, ">\n"}));

    const std::string huge(5000, 'h');
    prints.clear();
    PrintWithTexts(window_, "File not found: \"%s\"\n", huge.c_str());
    EXPECT_EQ(prints, (Texts{"File not found: \"", huge, "\"\n"}));

    prints.clear();
    PrintWithTexts(window_, "couldn't compare %s to %s\n", huge.c_str(), "x.c");
    EXPECT_EQ(prints, (Texts{"couldn't compare ", huge, " to ", "x.c", "\n"}));

    // A word at the very start and end of the format: no empty messages.
    prints.clear();
    PrintWithTexts(window_, "%s", huge.c_str());
    EXPECT_EQ(prints, Texts{huge});
}

}  // namespace
