// The resource script compiler: what it reads from a .rc file, the errors it reports with
// their lines, and the exact bytes of the name table and of a dialog template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/rcgen/resource_script.h"

namespace ombrel::rc {
namespace {

constexpr char kScript[] = R"(// two dialogs and their names
1 DIALOG 10, 35, 139, 78
STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME
CAPTION "About Copy"
BEGIN
    CTEXT "Copy Command for Ombrel", -1, 12, 4, 117, 10
    PUSHBUTTON "OK", 1, 45, 58, 50, 15
    LTEXT "say ""hi""", 105, 5, 44, 126, 10
END

2 dialog 10, 35, 141, 68
caption "Copy Options"
style 0x80C80080
begin
    CONTROL "-&p", 100, "button", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 5, 5, 108, 12
end

NAMETABLE
BEGIN
    "ABOUT", DIALOG, 1
    "OPTIONS", DIALOG, 2
END
)";

// A parse error is recorded as a non-fatal failure and an empty Script comes back. Callers
// therefore have to assert the sizes before they index into the dialogs or names.
Script Parsed(std::string_view source) {
    auto parsed = ParseScript(source);
    if (const auto* error = std::get_if<ScriptError>(&parsed))
        ADD_FAILURE() << "line " << error->line << ": " << error->what;
    return std::holds_alternative<Script>(parsed) ? std::get<Script>(parsed) : Script{};
}

TEST(ResourceScript, ReadsDialogsControlsAndNames) {
    const Script script = Parsed(kScript);
    ASSERT_EQ(script.dialogs.size(), 2u);
    const Dialog& about = script.dialogs[0];
    EXPECT_EQ(about.id, 1);
    EXPECT_EQ(about.x, 10);
    EXPECT_EQ(about.y, 35);
    EXPECT_EQ(about.cx, 139);
    EXPECT_EQ(about.cy, 78);
    // WS_POPUP is 0x80000000, WS_CAPTION 0x00C00000 and DS_MODALFRAME 0x80; or-ed together they
    // give 0x80C00080.
    EXPECT_EQ(about.style, 0x80C00080u);
    EXPECT_EQ(about.caption, "About Copy");
    // Fatal, because the loop below indexes three controls.
    ASSERT_EQ(about.controls.size(), 3u);

    struct Expected {
        uint8_t control_class;
        int16_t id, x, y, cx, cy;
        uint32_t style;
        std::string text;
    };
    // The short statements imply WS_CHILD | WS_VISIBLE, 0x50000000. CTEXT adds 1 for centring,
    // PUSHBUTTON adds WS_TABSTOP (0x00010000), and LTEXT adds nothing. The doubled quotes of the
    // script arrive as single ones.
    const Expected expected[] = {
        {kControlClassStatic, -1, 12, 4, 117, 10, 0x50000001, "Copy Command for Ombrel"},
        {kControlClassButton, 1, 45, 58, 50, 15, 0x50010000, "OK"},
        {kControlClassStatic, 105, 5, 44, 126, 10, 0x50000000, "say \"hi\""},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Control& control = about.controls[i];
        // Adds the index to the failures inside this iteration, since the expectations themselves
        // name no control.
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(control.control_class, expected[i].control_class);
        EXPECT_EQ(control.id, expected[i].id);
        EXPECT_EQ(control.x, expected[i].x);
        EXPECT_EQ(control.y, expected[i].y);
        EXPECT_EQ(control.cx, expected[i].cx);
        EXPECT_EQ(control.cy, expected[i].cy);
        EXPECT_EQ(control.style, expected[i].style);
        EXPECT_EQ(control.text, expected[i].text);
    }

    const Dialog& options = script.dialogs[1];
    EXPECT_EQ(options.style, 0x80C80080u) << "keywords in any case, STYLE after CAPTION";
    ASSERT_EQ(options.controls.size(), 1u);
    // The script writes the class as "button" in lower case, so class names match without regard
    // to case too.
    EXPECT_EQ(options.controls[0].control_class, kControlClassButton);
    // WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX is 0x40000000 + 0x10000000 + 3. CONTROL takes the
    // style as written and adds no WS_TABSTOP, unlike PUSHBUTTON.
    EXPECT_EQ(options.controls[0].style, 0x50000003u);
    EXPECT_EQ(options.controls[0].text, "-&p");

    ASSERT_EQ(script.names.size(), 2u);
    EXPECT_EQ(script.names[0].name, "ABOUT");
    EXPECT_EQ(script.names[0].id, 1);
    EXPECT_EQ(script.names[1].name, "OPTIONS");
    EXPECT_EQ(script.names[1].id, 2);
}

// One rejected script. The line counts from 1, and the message is matched as a substring, so the
// rest of the wording may change without breaking the case.
struct BadScript {
    const char* what;
    std::string source;
    int line;
    const char* message;  // a piece of the reported message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadScript. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadScript& bad, std::ostream* out) {
    *out << bad.what;
}

class ResourceScriptErrors : public ::testing::TestWithParam<BadScript> {};

TEST_P(ResourceScriptErrors, AreReportedWithTheirLine) {
    const BadScript& bad = GetParam();
    const auto parsed = ParseScript(bad.source);
    // The pointer refers into the variant, so the parse result must stay alive as long as the
    // error is used.
    const auto* error = std::get_if<ScriptError>(&parsed);
    ASSERT_NE(error, nullptr) << bad.what << " was accepted";
    EXPECT_EQ(error->line, bad.line) << error->what;
    EXPECT_NE(error->what.find(bad.message), std::string::npos)
        << "got '" << error->what << "', expected it to say '" << bad.message << "'";
}

const std::string kHead = "1 DIALOG 0, 0, 10, 10\nSTYLE 0\nCAPTION \"c\"\nBEGIN\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceScriptErrors,
    ::testing::Values(
        BadScript{"an open text", "1 DIALOG 0, 0, 1, 1\nCAPTION \"abc\nEND", 2, "closing quote"},
        BadScript{"a stray character", "1 DIALOG 0, 0, 1, 1 ;", 1, "unexpected character"},
        BadScript{"a byte that is not ASCII", "1 DIALOG 0, 0, 1, 1\nCAPTION \"\xE9\"", 2, "ASCII"},
        BadScript{"a missing comma", "1 DIALOG 0 0, 1, 1", 1, "comma"},
        BadScript{"dialog id 0", "0 DIALOG 0, 0, 1, 1", 1, "out of range"},
        BadScript{"a dialog id with the high bit", "32768 DIALOG 0, 0, 1, 1", 1, "out of range"},
        BadScript{"a coordinate past 16 bits", "1 DIALOG 0, 0, 40000, 1", 1, "out of range"},
        BadScript{"no caption", "1 DIALOG 0, 0, 1, 1\nSTYLE 0\nBEGIN\nEND", 3,
                  "STYLE and a CAPTION"},
        BadScript{"two captions", "1 DIALOG 0, 0, 1, 1\nCAPTION \"a\"\nCAPTION \"b\"", 3,
                  "once each"},
        BadScript{"an unknown style", "1 DIALOG 0, 0, 1, 1\nSTYLE WS_BORDER", 2, "WS_BORDER"},
        BadScript{"an unknown control", kHead + "EDITTEXT \"x\", 1, 0, 0, 1, 1\nEND", 5,
                  "EDITTEXT"},
        BadScript{"a control id below -1", kHead + "LTEXT \"x\", -2, 0, 0, 1, 1\nEND", 5,
                  "out of range"},
        BadScript{"an unknown control class",
                  kHead + "CONTROL \"x\", 1, \"Edit\", 0, 0, 0, 1, 1\nEND", 5, "Button or Static"},
        BadScript{"no END", kHead, 5, "END"},
        BadScript{"a dialog defined twice", kHead + "END\n" + kHead + "END", 6, "twice"},
        BadScript{"a name of a missing dialog",
                  kHead + "END\nNAMETABLE\nBEGIN\n\"A\", DIALOG, 3\nEND", 8, "not defined"},
        BadScript{"a name used twice",
                  kHead + "END\nNAMETABLE\nBEGIN\n\"A\", DIALOG, 1\n\"a\", DIALOG, 1\nEND", 9,
                  "used twice"},
        BadScript{"an empty name", kHead + "END\nNAMETABLE\nBEGIN\n\"\", DIALOG, 1\nEND", 8,
                  "empty"},
        BadScript{"a NUL in a text",
                  kHead + "LTEXT \"a" + std::string(1, '\0') + "b\", -1, 0, 0, 1, 1\nEND", 5,
                  "NUL"}),
    [](const ::testing::TestParamInfo<BadScript>& info) {
        // Test names may hold just letters, digits and underscores, so the index stands in for the
        // description with its spaces.
        return "case" + std::to_string(info.index);
    });

TEST(ResourceScript, NameTableBytesAreTheEntriesAndAZeroLength) {
    // An entry is its own length, the type, the id with 0x8000 set, a zero byte, and the name with
    // its NUL, the numbers being 16-bit little-endian. For ABOUT that is 2 + 2 + 2 + 1 + 5 + 1 =
    // 13. A zero length ends the table.
    const std::vector<uint8_t> expected = {
        13, 0, 5, 0, 0x01, 0x80, 0, 'A', 'B', 'O', 'U', 'T', 0,            // 13 bytes
        15, 0, 5, 0, 0x02, 0x80, 0, 'O', 'P', 'T', 'I', 'O', 'N', 'S', 0,  // 15 bytes
        0,  0};
    EXPECT_EQ(
        NameTableBytes({{"ABOUT", kResourceTypeDialog, 1}, {"OPTIONS", kResourceTypeDialog, 2}}),
        expected);
}

TEST(ResourceScript, DialogBytesFollowTheTemplateLayout) {
    Dialog dialog;
    dialog.style = 0x80C00080;
    dialog.x = 10;
    dialog.y = 35;
    dialog.cx = 141;
    // A negative height shows the two's complement form: -2 is written as 0xFE, 0xFF.
    dialog.cy = -2;
    dialog.caption = "Hi";
    // The struct holds the class and id first, whereas the template writes the rectangle, then the
    // id, the style, the class and the text.
    dialog.controls.push_back({kControlClassButton, -1, 1, 2, 3, 4, 0x50010000, "OK"});
    const std::vector<uint8_t> expected = {0x80, 0x00, 0xC0, 0x80,  // style
                                           1,                       // one control
                                           10,   0,    35,   0,    141, 0, 0xFE, 0xFF,
                                           0,              // no menu
                                           0,              // the system's class
                                           'H',  'i',  0,  // caption
                                           1,    0,    2,    0,    3,   0, 4,    0,
                                           0xFF, 0xFF,              // x y cx cy id
                                           0x00, 0x00, 0x01, 0x50,  // style
                                           0x80, 'O',  'K',  0};
    EXPECT_EQ(DialogBytes(dialog), expected);
}

TEST(ResourceScript, TheNoteListsEveryDialogThenTheNameTable) {
    const auto descriptor = NoteDescriptor(Parsed(kScript));
    ASSERT_TRUE(descriptor);
    const std::vector<uint8_t>& bytes = *descriptor;
    ASSERT_GE(bytes.size(), 10u);
    // Shift binds tighter than or, so this joins a low byte and a high byte into one 16-bit
    // number.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, kResourceNoteVersion);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 3) << "two dialogs and the name table";
    // Walk the directory: type, id, size, then the bytes.
    std::vector<std::pair<int, int>> seen;
    size_t offset = 4;
    // The six header bytes must fit before they are read. A size that is too large carries the
    // offset past the end, which stops the loop and then fails the equality below.
    while (offset + 6 <= bytes.size()) {
        seen.push_back(
            {bytes[offset] | bytes[offset + 1] << 8, bytes[offset + 2] | bytes[offset + 3] << 8});
        offset += 6 + (bytes[offset + 4] | bytes[offset + 5] << 8);
    }
    EXPECT_EQ(offset, bytes.size()) << "the sizes add up to the whole note";
    // Dialogs have type 5 and keep their script ids; the name table has type 15 and id 1, and
    // comes last.
    const std::vector<std::pair<int, int>> expected = {{5, 1}, {5, 2}, {15, 1}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace ombrel::rc
