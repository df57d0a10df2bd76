// The host's dialog driver: keys to messages, focus and check boxes, the drawing, and the
// order of keys from --dialog-keys, the terminal, and the answer given when nobody is there.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/dialog.h"
#include "shell_test_memfile.h"

namespace ombrel::shell {
namespace {

using testing::MemFile;
using user::ControlKind;
using user::DialogTemplate;
using user::ModalDialog;

constexpr uint32_t kStatic = 0x50000000, kCentred = 0x50000001, kButton = 0x50010000,
                   kCheckBox = 0x50000003;

// The button comes first in the list although it lies lowest on the dialog. Focus and ticks go by
// place in this list, so index 0 is OK and 1 to 3 are -p, -v and -r.
DialogTemplate CopyOptions() {
    return {
        0x80C80080,
        10,
        35,
        141,
        68,
        "Copy Options",
        {{ControlKind::kButton, 1, 43, 49, 50, 14, "&OK", kButton},
         {ControlKind::kCheckBox, 100, 5, 5, 108, 12, "-&p (Prompt Before Overwriting)", kCheckBox},
         {ControlKind::kCheckBox, 101, 5, 19, 115, 12, "-&v (Show file names as copied)",
          kCheckBox},
         {ControlKind::kCheckBox, 102, 5, 33, 116, 12, "-&r (copy subdirectories)", kCheckBox}}};
}

// The static text at index 0 cannot take the focus, so it starts at index 1. The ids 7 and 8
// differ from IDOK, which shows that a key on a button sends that button's own id.
DialogTemplate TwoButtons() {
    return {0x80C00080,
            0,
            0,
            80,
            40,
            "Two",
            {{ControlKind::kStatic, -1, 0, 0, 40, 8, "Text", kStatic},
             {ControlKind::kButton, 7, 4, 16, 24, 8, "Yes", kButton},
             {ControlKind::kButton, 8, 40, 16, 24, 8, "No", kButton}}};
}

// The dialog the procedures below end: these tests make their dialogs themselves, without
// DialogBox, so EndDialog would not find them.
ModalDialog* running = nullptr;

// The modules' procedure: WM_CLOSE and IDOK end the dialog with 0, any other command
// leaves it open.
BOOL CloseOnOk(HWND, UINT message, WPARAM wparam, LPARAM) {
    // `running` has to point at the live dialog before a closing message is sent;
    // HostDialogsTest::Show sets it.
    if (message == WM_CLOSE || (message == WM_COMMAND && wparam == IDOK)) running->End(0);
    return message == WM_CLOSE || message == WM_COMMAND ? 1 : 0;
}

// Records every message; ends nothing unless told to.
struct Delivery {
    UINT message;
    WPARAM wparam;
    bool operator==(const Delivery&) const = default;
};
// Lets a failed comparison show the message numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << "{" << d.message << ", " << d.wparam << "}";
}

// Created and Run do nothing because the tests that use this host press the keys themselves; only
// the messages that reach the dialog are kept.
class Recorder final : public user::DialogHost {
public:
    void Created(const ModalDialog&) override {}
    void Delivered(const ModalDialog&, UINT message, WPARAM wparam, BOOL) override {
        seen.push_back({message, wparam});
    }
    void Run(ModalDialog&) override {}
    std::vector<Delivery> seen;
};

BOOL NeverEnds(HWND, UINT, WPARAM, LPARAM) {
    // It claims to have handled each message but never ends the dialog, so no key of a case is cut
    // off by an earlier one.
    return 1;
}

// `focus` is an index into the layout's controls. `checked` has one flag per control, buttons and
// statics included, so CopyOptions needs four flags for its three boxes.
struct KeyCase {
    const char* what;
    DialogTemplate layout;
    std::vector<DialogKey> keys;
    std::vector<Delivery> messages;
    size_t focus;
    std::vector<bool> checked;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.what;
}

class DialogKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeys, BecomeMessagesFocusAndTicks) {
    const KeyCase& c = GetParam();
    Recorder recorder;
    ModalDialog dialog(9, 0, "COPY", "OPTIONS", c.layout, &NeverEnds, recorder);
    DialogSession session(dialog.layout());
    // A key either changes the session's state alone, as Tab does, or sends a message through the
    // dialog, which reports it to the recorder. Nothing sends WM_INITDIALOG here, so the expected
    // messages begin with the first key that sends one.
    for (const DialogKey key : c.keys) session.Press(key, dialog);
    EXPECT_EQ(recorder.seen, c.messages);
    EXPECT_EQ(session.state().focus, c.focus);
    EXPECT_EQ(session.state().checked, c.checked);
}

using K = DialogKey;
constexpr UINT kCmd = WM_COMMAND;
const std::vector<bool> kNone4(4, false);

// Space presses a button but only ticks a box, while Enter on a box sends IDOK and leaves the
// focus where it is. The last case traced: Enter at index 1 sends 7, Tab goes to 2, Enter sends 8,
// Tab wraps past the static at 0 back to 1, and Space sends 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogKeys,
    ::testing::Values(
        KeyCase{"enter on the first button", CopyOptions(), {K::kEnter}, {{kCmd, 1}}, 0, kNone4},
        KeyCase{"space on a button", CopyOptions(), {K::kSpace}, {{kCmd, 1}}, 0, kNone4},
        KeyCase{"escape", CopyOptions(), {K::kEscape}, {{kCmd, IDCANCEL}}, 0, kNone4},
        KeyCase{"close", CopyOptions(), {K::kClose}, {{WM_CLOSE, 0}}, 0, kNone4},
        KeyCase{"tab, space ticks a box and sends nothing",
                CopyOptions(),
                {K::kTab, K::kSpace},
                {},
                1,
                {false, true, false, false}},
        KeyCase{"space twice clears it again",
                CopyOptions(),
                {K::kTab, K::kSpace, K::kSpace},
                {},
                1,
                kNone4},
        KeyCase{"every box",
                CopyOptions(),
                {K::kTab, K::kSpace, K::kTab, K::kSpace, K::kTab, K::kSpace},
                {},
                3,
                {false, true, true, true}},
        KeyCase{"tab goes round to the button",
                CopyOptions(),
                {K::kTab, K::kTab, K::kTab, K::kTab, K::kSpace},
                {{kCmd, 1}},
                0,
                kNone4},
        KeyCase{"enter on a check box is OK",
                CopyOptions(),
                {K::kTab, K::kEnter},
                {{kCmd, IDOK}},
                1,
                kNone4},
        KeyCase{"focus starts on the first button and skips statics",
                TwoButtons(),
                {K::kEnter, K::kTab, K::kEnter, K::kTab, K::kSpace},
                {{kCmd, 7}, {kCmd, 8}, {kCmd, 7}},
                1,
                {false, false, false}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the wording in
        // `what` cannot be used; PrintTo shows it instead.
        return "case" + std::to_string(info.index);
    });

TEST(DialogDrawing, CopyOptionsOnTheCharacterGrid) {
    // Index 2 is -v: the focus shows as ">" in the column before the box, the tick as "[X]".
    DialogState state{2, {false, false, true, false}};
    // A cell is 4 units wide and 8 high, with parts rounded up for the dialog: 141 by 68 units
    // become 36 columns and 9 rows inside the frame. A control stands on the row of its middle: -v
    // has y 19 and height 12, so 25 / 8 gives row 3, counted from 0 below the title, and OK has 49
    // + 7 = 56, row 7.
    const std::vector<std::string> expected = {
        "+------------------------------------+", "|[-]         Copy Options            |",
        "+------------------------------------+", "|                                    |",
        "| [ ] -p (Prompt Before Overwriting) |", "|                                    |",
        "|>[X] -v (Show file names as copied) |", "| [ ] -r (copy subdirectories)       |",
        "|                                    |", "|                                    |",
        "|          [    OK    ]              |", "|                                    |",
        "+------------------------------------+",
    };
    EXPECT_EQ(DrawDialog(CopyOptions(), state), expected);
}

TEST(DialogDrawing, TextsWrapInTheirControlOrRunOnBelow) {
    const DialogTemplate layout{
        0x80C00080,
        0,
        0,
        48,
        40,
        "Wrap",
        {{ControlKind::kCentredStatic, -1, 0, 0, 32, 16, "one two three", kCentred},
         {ControlKind::kStatic, -1, 4, 24, 16, 8, "alpha beta gamma", kStatic}}};
    // The dialog is 48 by 40 units, so 12 columns and 5 rows. The first text has 8 cells and 2
    // rows: "three" leaves 3 cells over and gets 1 of them on its left. The second has just 4
    // cells, too few even for "alpha", so it uses the width up to the dialog's edge and continues
    // on the row below.
    const std::vector<std::string> expected = {
        "+------------+", "|    Wrap    |", "+------------+",
        "|one two     |",  // centred in its 8 cells: "one two" fills 7 of them
        "| three      |", "|            |",
        "| alpha beta |",  // too long for its one row: wrapped to the edge, on below
        "| gamma      |", "+------------+",
    };
    // Statics take no focus, hence kNoFocus, but each control still needs its flag.
    EXPECT_EQ(DrawDialog(layout, DialogState{kNoFocus, {false, false}}), expected);
}

TEST(DialogDrawing, MnemonicsAreNotShown) {
    EXPECT_EQ(WithoutMnemonic("&OK"), "OK");
    EXPECT_EQ(WithoutMnemonic("-&p (x)"), "-p (x)");
    // A doubled ampersand stands for a real one; a single one is dropped unless, as in the next
    // check, no character follows it.
    EXPECT_EQ(WithoutMnemonic("a && b"), "a & b");
    EXPECT_EQ(WithoutMnemonic("end&"), "end&");
}

// ---- HostDialogs: where the keys come from, and the trace.

class FakeTerminal final : public KeyTerminal {
public:
    // The queue and the text belong to the test and are held by reference, so they can still be
    // read after HostDialogs has dropped the terminal it opened.
    FakeTerminal(std::deque<DialogKey>& keys, std::string& shown) : keys_(keys), shown_(shown) {}
    void Show(std::string_view text) override { shown_ += text; }
    std::optional<DialogKey> ReadKey() override {
        if (keys_.empty()) return std::nullopt;  // the terminal went away
        const DialogKey key = keys_.front();
        keys_.pop_front();
        return key;
    }

private:
    std::deque<DialogKey>& keys_;
    std::string& shown_;
};

class HostDialogsTest : public ::testing::Test {
protected:
    static const ByteTable& Utf8() {
        static const ByteTable table = ByteTable::Build("UTF-8");
        return table;
    }

    std::vector<nlohmann::json> Events() const {
        std::vector<nlohmann::json> events;
        const std::string contents = trace_file_.Contents();
        // Each event is one line of JSON; text after the last newline is not parsed.
        for (size_t start = 0, end; (end = contents.find('\n', start)) != std::string::npos;
             start = end + 1)
            events.push_back(nlohmann::json::parse(contents.substr(start, end - start)));
        return events;
    }

    // Runs one dialog as DialogBox does: created, WM_INITDIALOG, then the host's keys.
    int16_t Show(HostDialogs& dialogs, DLGPROC procedure = &CloseOnOk) {
        ModalDialog dialog(9, 0, "COPY", "OPTIONS", CopyOptions(), procedure, dialogs);
        // Set before the first message, because CloseOnOk ends the dialog through this pointer,
        // and cleared below because the dialog is a local.
        running = &dialog;
        dialogs.Created(dialog);
        dialog.Send(WM_INITDIALOG, 0);
        dialogs.Run(dialog);
        dialogs.Returned(0);
        running = nullptr;
        // -1 means that the dialog was never ended; CloseOnOk itself ends with 0, so the two
        // cannot be confused.
        return dialog.ended() ? dialog.result() : -1;
    }

    std::string Out() {
        // The console may still hold text back, so it is flushed before the file is read.
        console_.Flush();
        return out_file_.Contents();
    }

    // (msg, wparam) of every dialogmsg event.
    std::vector<Delivery> Messages() const {
        std::vector<Delivery> messages;
        for (const auto& event : Events())
            if (event["event"] == "dialogmsg")
                messages.push_back({event["msg"].get<UINT>(), event["wparam"].get<WPARAM>()});
        return messages;
    }

    // The order of these members matters: they are initialised as declared, and the console and
    // the trace take their descriptors from the two files.
    MemFile out_file_;
    MemFile trace_file_;
    Console console_{out_file_.fd(), false, Utf8()};
    Trace trace_{trace_file_.fd(), false, Utf8()};
    std::deque<DialogKey> terminal_keys_;
    std::string shown_;
    // Every terminal opened draws on the same queue and adds to the same text.
    KeyTerminalOpener terminal_ = [this] {
        return std::make_unique<FakeTerminal>(terminal_keys_, shown_);
    };
};

TEST_F(HostDialogsTest, WithoutATerminalTheKeysComeFirstThenOneDrawingAndOk) {
    HostDialogs dialogs({DialogKey::kEscape}, nullptr, console_, trace_, Utf8());
    EXPECT_EQ(Show(dialogs), 0);
    // Escape comes from the list and sends IDCANCEL, which CloseOnOk ignores. With the list used
    // up and no terminal, the dialog is drawn once and answered with IDOK.
    const std::vector<Delivery> expected = {
        {WM_INITDIALOG, 0}, {WM_COMMAND, IDCANCEL}, {WM_COMMAND, IDOK}};
    EXPECT_EQ(Messages(), expected);
    const std::string out = Out();
    EXPECT_NE(out.find("Copy Options"), std::string::npos) << out;
    // The first and the last match are the same place, so there is just one; the check above rules
    // out that both found nothing.
    EXPECT_EQ(out.find("Copy Options"), out.rfind("Copy Options")) << "drawn once: " << out;

    const auto events = Events();
    // The opening event, three messages and the end.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.front()["event"], "dialog");
    EXPECT_EQ(events.back(),
              nlohmann::json::parse(R"({"event":"dialogend","result":0,"returned":0})"));
}

TEST_F(HostDialogsTest, KeysThatEndTheDialogLeaveTheRestForTheNextOneAndDrawNothing) {
    // One HostDialogs serves both dialogs: kClose ends the first, and kEnter waits in the list for
    // the second.
    HostDialogs dialogs({DialogKey::kClose, DialogKey::kEnter}, nullptr, console_, trace_, Utf8());
    EXPECT_EQ(Show(dialogs), 0);
    EXPECT_EQ(Show(dialogs), 0);
    const std::vector<Delivery> expected = {
        {WM_INITDIALOG, 0}, {WM_CLOSE, 0}, {WM_INITDIALOG, 0}, {WM_COMMAND, IDOK}};
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Out(), "");
}

TEST_F(HostDialogsTest, ADialogThatIgnoresOkIsGivenUpWithoutHanging) {
    HostDialogs dialogs({}, nullptr, console_, trace_, Utf8());
    // With no keys and no terminal the driver answers OK, which this procedure ignores. The run
    // must still come back, with -1 as the result both here and in the trace.
    EXPECT_EQ(Show(dialogs, &NeverEnds), -1);
    const auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "dialogend");
    EXPECT_EQ(events.back()["result"], -1);
}

TEST_F(HostDialogsTest, OnATerminalTheListComesFirstThenTheTerminalsKeys) {
    terminal_keys_ = {DialogKey::kSpace, DialogKey::kEscape, DialogKey::kTab,
                      DialogKey::kTab,   DialogKey::kTab,    DialogKey::kEnter};
    HostDialogs dialogs({DialogKey::kTab}, terminal_, console_, trace_, Utf8());
    EXPECT_EQ(Show(dialogs), 0);
    // tab to -p (list), space ticks it, escape, three tabs round to OK, enter.
    const std::vector<Delivery> expected = {
        {WM_INITDIALOG, 0}, {WM_COMMAND, IDCANCEL}, {WM_COMMAND, IDOK}};
    EXPECT_EQ(Messages(), expected);
    // The sixth key is the one that ends the dialog, so none may be left over.
    EXPECT_TRUE(terminal_keys_.empty());
    // The text of all drawings is gathered in `shown_`, so the ticked box is found whichever
    // drawing showed it.
    EXPECT_NE(shown_.find("[X] -p (Prompt Before Overwriting)"), std::string::npos) << shown_;
    EXPECT_EQ(Out(), "") << "the drawing went to the terminal";
}

TEST_F(HostDialogsTest, ATerminalThatGoesAwayClosesTheDialog) {
    HostDialogs dialogs({}, terminal_, console_, trace_, Utf8());
    EXPECT_EQ(Show(dialogs), 0);
    // The queue is empty, so the first ReadKey returns nothing. That becomes WM_CLOSE and not a
    // command, so the answer OK is not given on behalf of a user who has gone.
    const std::vector<Delivery> expected = {{WM_INITDIALOG, 0}, {WM_CLOSE, 0}};
    EXPECT_EQ(Messages(), expected);
}

TEST_F(HostDialogsTest, TheDialogEventListsTheControlsWithTheirKinds) {
    HostDialogs dialogs({DialogKey::kEnter}, nullptr, console_, trace_, Utf8());
    Show(dialogs);
    const auto events = Events();
    ASSERT_FALSE(events.empty());
    const nlohmann::json& dialog = events.front();
    EXPECT_EQ(dialog["module"], "COPY");
    EXPECT_EQ(dialog["template"], "OPTIONS");
    EXPECT_EQ(dialog["caption"], "Copy Options");
    ASSERT_EQ(dialog["controls"].size(), 4u);
    // The style is written in decimal: 1342242816 is 0x50010000, the kButton of the layout. The
    // text keeps its "&", unlike in the drawing.
    EXPECT_EQ(dialog["controls"][0],
              nlohmann::json::parse(R"({"kind":"button","id":1,"x":43,"y":49,"cx":50,"cy":14,)"
                                    R"("text":"&OK","style":1342242816})"));
    EXPECT_EQ(dialog["controls"][1]["kind"], "checkbox");
}

// Tests and readers of the trace compare these words, so renaming one changes the trace format.
TEST(ControlKindNames, AreTheOnesTheTraceUses) {
    EXPECT_EQ(ControlKindName(ControlKind::kStatic), "static");
    EXPECT_EQ(ControlKindName(ControlKind::kCentredStatic), "ctext");
    EXPECT_EQ(ControlKindName(ControlKind::kButton), "button");
    EXPECT_EQ(ControlKindName(ControlKind::kCheckBox), "checkbox");
}

}  // namespace
}  // namespace ombrel::shell
