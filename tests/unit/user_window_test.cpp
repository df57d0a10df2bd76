// The stand-in USER: SendMessage to registered windows, MessageBox answers and the
// dialog driver DialogBox hands its dialogs to.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/user/dialog.h"
#include "platform/user/host.h"

namespace {

// Keeps the arguments of the latest call only, while calls goes on counting.
struct Received {
    HWND window = 0;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    int calls = 0;
};

// Window procedures are plain functions and cannot capture a test's locals, so they record here. A
// test that counts calls has to clear both records first.
Received first_received;
Received second_received;

LRESULT Record(Received& into, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The braces build the new record before it is assigned, so into.calls is still the old count
    // when 1 is added.
    into = {window, message, wparam, lparam, into.calls + 1};
    // The answer depends on the message and wparam, so a test can tell that the procedure's own
    // result came back through SendMessage.
    return static_cast<LRESULT>(message) + wparam;
}

LRESULT FirstWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return Record(first_received, window, message, wparam, lparam);
}

LRESULT SecondWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Negated, so that the answer alone shows which of the two procedures ran.
    return -Record(second_received, window, message, wparam, lparam);
}

TEST(SendMessageTest, CallsTheProcedureOfTheAddressedWindow) {
    first_received = {};
    second_received = {};
    const HWND first = ombrel::user::RegisterWindow(&FirstWindow);
    const HWND second = ombrel::user::RegisterWindow(&SecondWindow);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    ASSERT_NE(first, second);

    const char text[] = "line";
    // The address travels as an integer, so LPARAM has to be as wide as a pointer; a narrower type
    // on the way would change the value compared below.
    const auto pointer = reinterpret_cast<LPARAM>(text);
    EXPECT_EQ(SendMessage(first, WM_USER + 1, 7, pointer), WM_USER + 1 + 7);
    EXPECT_EQ(first_received.window, first);
    EXPECT_EQ(first_received.message, WM_USER + 1);
    EXPECT_EQ(first_received.wparam, 7);
    EXPECT_EQ(first_received.lparam, pointer) << "a pointer arrives whole";
    EXPECT_EQ(second_received.calls, 0) << "the other window heard nothing";

    EXPECT_EQ(SendMessage(second, WM_CLOSE, 1, 0), -(WM_CLOSE + 1));
    EXPECT_EQ(second_received.window, second);
    EXPECT_EQ(first_received.calls, 1);

    ombrel::user::UnregisterWindow(first);
    ombrel::user::UnregisterWindow(second);
    EXPECT_EQ(SendMessage(first, WM_USER, 0, 0), 0) << "an unregistered window answers 0";
    // The count is still 1: the 0 above came without a call to FirstWindow, which would have
    // answered WM_USER.
    EXPECT_EQ(first_received.calls, 1);
}

TEST(SendMessageTest, AnUnknownWindowAnswersZero) {
    // 0 is also what RegisterWindow returns when it refuses, so sending to the handle of a failed
    // registration has to be harmless.
    const HWND unknown[] = {0, 63, 64, 0xFFFF};
    for (HWND window : unknown) EXPECT_EQ(SendMessage(window, WM_USER, 1, 2), 0) << window;
    EXPECT_EQ(ombrel::user::RegisterWindow(nullptr), 0) << "no window without a procedure";
}

class UserMessageBoxTest : public ::testing::Test {
protected:
    // The handler outlives a test unless it is cleared, and the one set below refers to a local
    // string of its test. TearDown runs even when an assertion has failed.
    void TearDown() override { ombrel::user::SetMessageBoxHandler(nullptr); }
};

TEST_F(UserMessageBoxTest, WithoutAHandlerTheAnswerIsNeverYes) {
    struct Case {
        UINT style;
        int16_t expected;
    };
    // The buttons decide the answer and the icon bits do not: MB_ICONQUESTION changes neither the
    // IDOK nor the IDNO case.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_YESNO, IDNO},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_ICONQUESTION, IDOK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBox(1, "Delete?", "DEL", c.style), c.expected)
            << "style 0x" << std::hex << c.style;
}

TEST_F(UserMessageBoxTest, TheHandlerSeesTheBoxAndGivesTheAnswer) {
    std::string seen;
    ombrel::user::SetMessageBoxHandler(
        [&seen](HWND owner, std::string_view text, std::string_view caption, UINT style) {
            // The views are copied into the string, so nothing here depends on the texts living on
            // after the call.
            seen = std::to_string(owner) + "|" + std::string(text) + "|" + std::string(caption) +
                   "|" + std::to_string(style);
            return IDYES;
        });
    EXPECT_EQ(MessageBox(3, "Delete A.TXT?", "DEL", MB_YESNO | MB_ICONQUESTION), IDYES);
    // The style arrives with its bits combined: MB_YESNO is 4 and MB_ICONQUESTION is 32, which
    // makes 36.
    EXPECT_EQ(seen, "3|Delete A.TXT?|DEL|36");
    // The handler's answer is passed on as it is: IDYES comes back even from a box that has only
    // an OK button.
    EXPECT_EQ(MessageBox(3, nullptr, nullptr, MB_OK), IDYES);
    EXPECT_EQ(seen, "3|||0") << "null texts arrive empty";
}

BOOL SomeDialog(HWND, UINT, WPARAM, LPARAM) {
    return TRUE;
}

// Records what it is handed and never calls the dialog procedure. The fixed 4 lets the test see
// that the driver's result becomes DialogBox's own.
class RecordingDriver : public ombrel::user::DialogDriver {
public:
    int16_t Run(HINSTANCE instance, std::string_view name, HWND owner, DLGPROC proc) override {
        run = std::to_string(instance) + "|" + std::string(name) + "|" + std::to_string(owner);
        procedure = proc;
        return 4;
    }
    void End(HWND dialog, int16_t result) override {
        ended = std::to_string(dialog) + "|" + std::to_string(result);
    }
    std::string run;
    std::string ended;
    DLGPROC procedure = nullptr;
};

TEST(DialogBoxTest, WithoutADriverNoDialogCanBeCreated) {
    // The driver is shared by the whole program, so it is cleared here rather than relying on the
    // order of the tests.
    ombrel::user::SetDialogDriver(nullptr);
    EXPECT_EQ(DialogBox(1, "OPTIONS", 2, reinterpret_cast<FARPROC>(&SomeDialog)), -1);
    EndDialog(5, IDOK);  // nothing to end, nothing happens
}

TEST(DialogBoxTest, TheDriverRunsAndEndsTheDialog) {
    // The test keeps its own share of the driver, to read the records after handing it over.
    auto driver = std::make_shared<RecordingDriver>();
    ombrel::user::SetDialogDriver(driver);
    EXPECT_EQ(DialogBox(1, "OPTIONS", 2, reinterpret_cast<FARPROC>(&SomeDialog)), 4);
    EXPECT_EQ(driver->run, "1|OPTIONS|2");
    // The procedure went in cast to FARPROC and must come back as the same function.
    EXPECT_EQ(driver->procedure, &SomeDialog);
    EndDialog(9, IDCANCEL);
    EXPECT_EQ(driver->ended, "9|2");
    // Leaves no driver behind for tests that run later.
    ombrel::user::SetDialogDriver(nullptr);
}

}  // namespace
