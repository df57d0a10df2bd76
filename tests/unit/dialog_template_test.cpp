// Reading the resources back as DialogBox does: a script compiled by the resource
// compiler is found by name and parsed into the template the host draws; malformed
// resources are refused with a reason and never read past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/segment.h"
#include "platform/user/dialog.h"
#include "platform/user/resources.h"
#include "tools/rcgen/resource_script.h"

namespace ombrel::user {
namespace {

// Two dialogs and the name table that leads to them: ABOUT is dialog 1, OPTIONS dialog 2. The
// tests below expect these very positions, ids and texts, and index the controls in the order
// given here, so a change to the script has to be carried over to them.
constexpr char kScript[] = R"(
1 DIALOG 10, 35, 139, 78
STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME
CAPTION "About Copy"
BEGIN
    CTEXT "Copy Command for Ombrel", -1, 12, 4, 117, 10
    PUSHBUTTON "OK", 1, 45, 58, 50, 15
    LTEXT "Usage: copy file1 file2", 105, 5, 44, 126, 10
END
2 DIALOG 10, 35, 141, 68
STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
CAPTION "Copy Options"
BEGIN
    PUSHBUTTON "&OK", 1, 43, 49, 50, 14
    CONTROL "-&p", 100, "Button", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 5, 5, 108, 12
END
NAMETABLE
BEGIN
    "ABOUT", DIALOG, 1
    "OPTIONS", DIALOG, 2
END
)";

std::string Compiled(std::string_view script) {
    const auto parsed = rc::ParseScript(script);
    EXPECT_TRUE(std::holds_alternative<rc::Script>(parsed));
    // Returns before std::get, which would throw on the other alternative. EXPECT is used above
    // because ASSERT needs a function that returns void; the empty note then makes the caller's
    // lookup fail.
    if (!std::holds_alternative<rc::Script>(parsed)) return {};
    const auto bytes = rc::NoteDescriptor(std::get<rc::Script>(parsed));
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(DialogTemplate, TheNameTableLeadsToEachTemplate) {
    const std::string note = Compiled(kScript);
    std::string error;
    const auto about = FindDialogTemplate(note, "ABOUT", &error);
    ASSERT_TRUE(about) << error;
    EXPECT_EQ(about->caption, "About Copy");
    // WS_POPUP 0x80000000, WS_CAPTION 0x00C00000 and DS_MODALFRAME 0x80 together. OPTIONS further
    // down adds WS_SYSMENU 0x00080000, which gives 0x80C80080.
    EXPECT_EQ(about->style, 0x80C00080u);
    EXPECT_EQ(about->x, 10);
    EXPECT_EQ(about->y, 35);
    EXPECT_EQ(about->cx, 139);
    EXPECT_EQ(about->cy, 78);
    ASSERT_EQ(about->controls.size(), 3u);
    const DialogControl& usage = about->controls[2];
    EXPECT_EQ(usage.kind, ControlKind::kStatic);
    EXPECT_EQ(usage.id, 105);
    EXPECT_EQ(usage.x, 5);
    EXPECT_EQ(usage.y, 44);
    EXPECT_EQ(usage.cx, 126);
    EXPECT_EQ(usage.cy, 10);
    EXPECT_EQ(usage.text, "Usage: copy file1 file2");
    // WS_CHILD 0x40000000 and WS_VISIBLE 0x10000000: the script names no style for the LTEXT, so
    // these come from the resource compiler.
    EXPECT_EQ(usage.style, 0x50000000u);

    const auto options = FindDialogTemplate(note, "options", &error);
    ASSERT_TRUE(options) << "names are found without regard to case: " << error;
    EXPECT_EQ(options->caption, "Copy Options");
    EXPECT_EQ(options->style, 0x80C80080u);
}

TEST(DialogTemplate, KindsComeFromTheClassAndTheStyle) {
    const std::string note = Compiled(kScript);
    const auto about = FindDialogTemplate(note, "ABOUT", nullptr);
    const auto options = FindDialogTemplate(note, "OPTIONS", nullptr);
    ASSERT_TRUE(about && options);
    // CTEXT and LTEXT share a window class and differ in style, as do the push button and the
    // check box, so the class alone would not give the kind.
    EXPECT_EQ(about->controls[0].kind, ControlKind::kCentredStatic);
    EXPECT_EQ(about->controls[1].kind, ControlKind::kButton);
    EXPECT_EQ(about->controls[2].kind, ControlKind::kStatic);
    EXPECT_EQ(options->controls[1].kind, ControlKind::kCheckBox);
    EXPECT_EQ(options->controls[1].id, 100);
    // The ampersand that marks the access key stays in the text as written.
    EXPECT_EQ(options->controls[1].text, "-&p");
}

TEST(DialogTemplate, AnIdWithoutItsHighBitIsStillTheId) {
    // The high bit says "a number"; the lookup hands back the dialog's own id.
    const std::string table = Bytes(rc::NameTableBytes({{"X", kResourceTypeDialog, 0x1234}}));
    EXPECT_EQ(LookUpName(table, "x", kResourceTypeDialog, nullptr), 0x1234);
    std::string error;
    // The name is in the table, but as a dialog, so asking for type 9 has to fail as if the name
    // were missing.
    EXPECT_FALSE(LookUpName(table, "X", 9, &error)) << "another type of resource";
    EXPECT_NE(error.find("no resource is called X"), std::string::npos) << error;
}

struct Malformed {
    const char* what;
    std::string note;
    const char* reason;  // a piece of the error
};

// Prints the label alone, since the note holds raw bytes. GoogleTest finds this function through
// the namespace of Malformed.
void PrintTo(const Malformed& bad, std::ostream* out) {
    *out << bad.what;
}

class MalformedResources : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedResources, AreRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(FindDialogTemplate(GetParam().note, "ABOUT", &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos)
        << "got '" << error << "', expected it to say '" << GetParam().reason << "'";
}

// A note of one resource: type, id, and the bytes.
std::string Note(std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::string>> resources,
                 uint16_t version = kResourceNoteVersion) {
    // Builds the bytes by hand, so that a row can damage one part of them. The layout is version
    // and count, then type, id, size and content for each resource, with words low byte first. One
    // resource holding "abc" takes 4 + 6 + 3 = 13 bytes; the row that cuts this to 12 is one byte
    // short.
    std::string out;
    auto word = [&out](uint16_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    };
    word(version);
    word(static_cast<uint16_t>(resources.size()));
    for (const auto& [key, bytes] : resources) {
        word(key.first);
        word(key.second);
        word(static_cast<uint16_t>(bytes.size()));
        out += bytes;
    }
    return out;
}

// Maps ABOUT to dialog 1, so rows that get as far as the template store it under type 5, id 1.
const std::string kNames = Bytes(rc::NameTableBytes({{"ABOUT", kResourceTypeDialog, 1}}));

std::string AboutWithClass(uint8_t control_class) {
    // A dialog with a single control, whole except that its class may be unknown: 0x80 is
    // accepted, 0x81 is the 129 in the expected error.
    rc::Dialog dialog;
    dialog.caption = "c";
    dialog.controls.push_back({control_class, 1, 0, 0, 1, 1, 0, "x"});
    return Bytes(rc::DialogBytes(dialog));
}

// Rows that test a template carry a good name table, because the lookup goes by name first. The
// literals with NUL bytes are given their length, as a C string would end at the first NUL. The
// 0x40 in the first word of a table claims an entry of 64 bytes, more than that table holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedResources,
    ::testing::Values(
        Malformed{"an empty note", "", "truncated"},
        Malformed{"another version", Note({}, 2), "version 2"},
        Malformed{"a resource longer than the note", Note({{{5, 1}, "abc"}}).substr(0, 12),
                  "truncated"},
        Malformed{"no name table", Note({{{5, 1}, AboutWithClass(0x80)}}), "no name table"},
        Malformed{"a name table without its end",
                  Note({{{15, 1}, Bytes(rc::NameTableBytes({{"OTHER", 5, 1}})).substr(0, 13)}}),
                  "no end"},
        Malformed{"an entry longer than the table",
                  Note({{{15, 1}, std::string("\x40\x00", 2) + kNames.substr(2)}}), "malformed"},
        Malformed{"an entry too short for its fields",
                  Note({{{15, 1}, std::string("\x03\x00\x05\x00", 4)}}), "malformed"},
        Malformed{"a name that is not there",
                  Note({{{15, 1}, Bytes(rc::NameTableBytes({{"OTHER", 5, 1}}))}}),
                  "no resource is called ABOUT"},
        Malformed{"a name of a missing dialog", Note({{{15, 1}, kNames}}), "missing"},
        Malformed{"a control of an unknown class",
                  Note({{{5, 1}, AboutWithClass(0x81)}, {{15, 1}, kNames}}), "unknown class 129"},
        Malformed{"a template cut short",
                  Note({{{5, 1}, AboutWithClass(0x80).substr(0, 20)}, {{15, 1}, kNames}}),
                  "truncated"},
        Malformed{"bytes after the controls",
                  Note({{{5, 1}, AboutWithClass(0x80) + "z"}, {{15, 1}, kNames}}),
                  "after the last control"}),
    [](const ::testing::TestParamInfo<Malformed>& info) {
        // Test names take letters, digits and underscores, so the index is used; the blanks in the
        // labels would not be accepted.
        return "case" + std::to_string(info.index);
    });

TEST(DialogTemplate, EveryCutOfAGoodNoteIsRefused) {
    // Under the sanitizers this also shows that no cut makes the reader go past the end.
    const std::string note = Compiled(kScript);
    // Stops one byte short of the full note, in which the first test finds both dialogs. The check
    // asks for the two together, so it allows a cut that still yields one of them.
    for (size_t size = 0; size < note.size(); ++size) {
        const std::string cut = note.substr(0, size);
        const auto about = FindDialogTemplate(cut, "ABOUT", nullptr);
        const auto options = FindDialogTemplate(cut, "OPTIONS", nullptr);
        EXPECT_FALSE(about && options) << "a note cut to " << size << " of " << note.size()
                                       << " bytes still held both dialogs";
    }
}

// ---- The dialog itself, while DialogBox runs it.

struct Delivery {
    UINT message;
    WPARAM wparam;
    BOOL result;
    bool operator==(const Delivery&) const = default;
};

class RecordingHost : public DialogHost {
public:
    void Created(const ModalDialog&) override { ++created; }
    void Delivered(const ModalDialog&, UINT message, WPARAM wparam, BOOL result) override {
        delivered.push_back({message, wparam, result});
    }
    // Returns at once without ending the dialog; the test drives ModalDialog through Send and End
    // itself.
    void Run(ModalDialog&) override {}
    int created = 0;
    std::vector<Delivery> delivered;
};

// A global, because the dialog procedure is a plain function and cannot capture a place to store
// what it saw. The test resets it before use.
HINSTANCE segment_seen = 0;

BOOL EndsOnCommand(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    segment_seen = kernel::CurrentDataSegment();
    // Messages other than WM_COMMAND return 0, the result the host is expected to record for
    // WM_INITDIALOG.
    if (message != WM_COMMAND) return 0;
    EndDialog(dialog, static_cast<int16_t>(wparam));
    return 1;
}

TEST(ModalDialog, TheProcedureRunsWithTheModulesDataSegmentAndTheHostHearsOfIt) {
    RecordingHost host;
    constexpr HINSTANCE kInstance = 77;
    ModalDialog dialog(5, kInstance, "COPY", "ABOUT", {}, &EndsOnCommand, host);
    segment_seen = 0;
    EXPECT_EQ(dialog.Send(WM_INITDIALOG, 0), 0);
    EXPECT_EQ(segment_seen, kInstance);
    EXPECT_NE(kernel::CurrentDataSegment(), kInstance) << "the segment is the host's again";
    dialog.End(3);
    EXPECT_TRUE(dialog.ended());
    EXPECT_EQ(dialog.result(), 3);
    // The procedure would return 1 for WM_COMMAND, so 0 shows that it did not run; the list of
    // deliveries below shows that the host did not hear of it either.
    EXPECT_EQ(dialog.Send(WM_COMMAND, 1), 0) << "an ended dialog gets nothing";
    const std::vector<Delivery> expected = {{WM_INITDIALOG, 0, 0}};
    EXPECT_EQ(host.delivered, expected);
}

TEST(ModalDialog, WithoutTheModulesResourcesNoDialogIsCreated) {
    auto host = std::make_shared<RecordingHost>();
    SetDialogHost(host);
    // No module is loaded under this instance, so there is no template to find.
    EXPECT_EQ(DialogBox(4321, "ABOUT", 1, reinterpret_cast<FARPROC>(&EndsOnCommand)), -1);
    EXPECT_EQ(host->created, 0);
    EXPECT_TRUE(host->delivered.empty());
    // Clearing the host keeps it from later tests, and the second call shows that DialogBox gives
    // -1 without a host too.
    SetDialogHost(nullptr);
    EXPECT_EQ(DialogBox(4321, "ABOUT", 1, reinterpret_cast<FARPROC>(&EndsOnCommand)), -1);
}

}  // namespace
}  // namespace ombrel::user
