// The About and Options boxes of all nine modules through the real host: the templates
// from each module's own resources, the keys that end them or leave them open, and the
// copy check boxes that change nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;
using nlohmann::json;

struct Captions {
    std::string command;
    std::string module;
    std::string about;
    std::string options;
};
TABLE_ROW_PRINTS(Captions, row.command)

const Captions kCaptions[] = {
    {"grep", "GREP", "About Grep", "Options"},
    {"type", "TYPE", "About Type", "Options"},
    {"lc", "LC", "About LC", "Options"},
    {"dir", "DIR", "About DIR", "Options"},
    {"whereis", "WHEREIS", "About Whereis", "Options"},
    {"copy", "COPY", "About Copy", "Copy Options"},
    {"mv", "MV", "About Move", "Options"},
    {"comp", "COMP", "About Comp", "Options"},
    {"del", "DEL", "About Delete", "Options"},
};

// Copies the matching events in trace order, so callers may index the result by the order of their
// commands. An entry must have an "event" key, because operator[] on a const json can't insert a
// missing one.
std::vector<json> EventsNamed(const e2e::Run& run, std::string_view name) {
    std::vector<json> events;
    for (const json& event : run.trace)
        if (event["event"] == name) events.push_back(event);
    return events;
}

// (msg, wparam) of each dialogmsg event, in order.
std::vector<std::pair<int, int>> Messages(const e2e::Run& run) {
    std::vector<std::pair<int, int>> messages;
    // The vector returned here lives until the loop ends, so the references into it stay valid.
    for (const json& event : EventsNamed(run, "dialogmsg"))
        messages.push_back({event["msg"].get<int>(), event["wparam"].get<int>()});
    return messages;
}

// Windows message numbers, WM_INITDIALOG, WM_COMMAND and WM_CLOSE. With kCommand the wparam
// carries the control id: 1 is the OK button, 2 is the cancel id that Escape sends.
constexpr int kInitDialog = 0x0110, kCommand = 0x0111, kClose = 0x0010;

class EveryModule : public testing::TestWithParam<Captions> {};

TEST_P(EveryModule, AboutAndOptionsShowTheirTemplatesAndOkEndsThem) {
    const Captions& c = GetParam();
    TempDir drive;
    // Both boxes open in one run and share one key list: the first enter answers About, the second
    // answers Options.
    const auto run = OnDrive(drive, {"about " + c.command, "options " + c.command},
                             {"--dialog-keys", "enter,enter"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto dialogs = EventsNamed(run, "dialog");
    // Fatal on a wrong count, since the lines below index both entries.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0]["module"], c.module);
    EXPECT_EQ(dialogs[0]["template"], "ABOUT");
    EXPECT_EQ(dialogs[0]["caption"], c.about);
    EXPECT_EQ(dialogs[1]["module"], c.module);
    EXPECT_EQ(dialogs[1]["template"], "OPTIONS");
    EXPECT_EQ(dialogs[1]["caption"], c.options);

    const std::vector<std::pair<int, int>> expected = {
        {kInitDialog, 0}, {kCommand, 1}, {kInitDialog, 0}, {kCommand, 1}};
    EXPECT_EQ(Messages(run), expected) << "Enter on the first button, OK, ends each box";
    const auto ends = EventsNamed(run, "dialogend");
    ASSERT_EQ(ends.size(), 2u);
    // The whole object is compared, so an extra or missing field fails as well as a nonzero
    // result.
    for (const json& end : ends)
        EXPECT_EQ(end, json::parse(R"({"event":"dialogend","result":0,"returned":0})"));
    EXPECT_EQ(run.out, "") << "a dialog answered by its keys is not printed";
}

INSTANTIATE_TEST_SUITE_P(AllNine, EveryModule, testing::ValuesIn(kCaptions),
                         [](const auto& info) { return info.param.command; });

// The table above holds a row for every module the build makes, and no other.
TEST(Dialogs, CaptionsCoverTheBuiltModules) {
    // Sets make the comparison independent of row order. A module missing from the table, or a row
    // with no built command, makes them differ; a repeated row would collapse unnoticed here.
    std::set<std::string> in_table, built;
    for (const Captions& c : kCaptions) in_table.insert(c.command);
    for (const std::string& command : e2e::BuiltCommands()) built.insert(command);
    EXPECT_EQ(in_table, built);
}

TEST(Dialogs, DirAboutHasEveryControlOfItsTemplate) {
    TempDir drive;
    const auto run = OnDrive(drive, {"about dir"});
    const auto dialogs = EventsNamed(run, "dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    // Array equality makes the order of the controls count, along with each field, while the order
    // of keys inside an object doesn't matter. The styles are decimal: 1342177280 is 0x50000000,
    // the Windows child and visible bits.
    const json expected = json::parse(R"json([
        {"kind":"ctext","id":-1,"x":25,"y":4,"cx":94,"cy":17,"text":"Directory Listing Command for Ombrel","style":1342177281},
        {"kind":"button","id":1,"x":41,"y":81,"cx":50,"cy":15,"text":"OK","style":1342242816},
        {"kind":"static","id":-1,"x":2,"y":33,"cx":92,"cy":9,"text":"Lists the files in a directory.","style":1342177280},
        {"kind":"static","id":-1,"x":2,"y":54,"cx":33,"cy":9,"text":"Options:","style":1342177280},
        {"kind":"static","id":-1,"x":6,"y":64,"cx":137,"cy":10,"text":"-w : wide format (like UNIX \"ls\" command)","style":1342177280},
        {"kind":"static","id":-1,"x":2,"y":44,"cx":90,"cy":10,"text":"Usage: dir [-w] filespec","style":1342177280}
    ])json");
    EXPECT_EQ(dialogs[0]["controls"], expected);
}

TEST(Dialogs, CopyOptionsHasItsButtonAndThreeCheckBoxes) {
    TempDir drive;
    const auto run = OnDrive(drive, {"options copy"});
    const auto dialogs = EventsNamed(run, "dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    // The traced text keeps the ampersand that marks the shortcut letter, as in "-&p", whereas the
    // drawn box shows "-p".
    const json expected = json::parse(R"json([
        {"kind":"button","id":1,"x":43,"y":49,"cx":50,"cy":14,"text":"&OK","style":1342242816},
        {"kind":"checkbox","id":100,"x":5,"y":5,"cx":108,"cy":12,"text":"-&p (Prompt Before Overwriting)","style":1342177283},
        {"kind":"checkbox","id":101,"x":5,"y":19,"cx":115,"cy":12,"text":"-&v (Show file names as copied)","style":1342177283},
        {"kind":"checkbox","id":102,"x":5,"y":33,"cx":116,"cy":12,"text":"-&r (copy subdirectories)","style":1342177283}
    ])json");
    EXPECT_EQ(dialogs[0]["controls"], expected);
}

TEST(Dialogs, TheTyposOfTheTemplatesAreKept) {
    TempDir drive;
    const auto run = OnDrive(drive, {"about del", "about whereis"});
    const auto dialogs = EventsNamed(run, "dialog");
    ASSERT_EQ(dialogs.size(), 2u);
    // Controls are picked by their position in the template, so this breaks if the trace lists
    // them in another order.
    EXPECT_EQ(dialogs[0]["controls"][0]["text"], "Delete Command fow Ombrel");
    EXPECT_EQ(dialogs[1]["controls"][6]["text"],
              "-s : recursivley search downward from current directory only.");
}

struct KeyRun {
    const char* what;
    std::string keys;  // empty: no --dialog-keys
    std::vector<std::pair<int, int>> messages;
    bool drawn;  // printed on standard output, because the keys ran out with it open
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// KeyRun. A failure then shows the description in place of raw bytes.
void PrintTo(const KeyRun& k, std::ostream* out) {
    *out << k.what;
}

class DialogKeyRuns : public testing::TestWithParam<KeyRun> {};

TEST_P(DialogKeyRuns, EndTheDialogOrLeaveItToTheHostsFinalOk) {
    const KeyRun& k = GetParam();
    TempDir drive;
    std::vector<std::string> args;
    // Without keys the option itself is left out, rather than passed with an empty value.
    if (!k.keys.empty()) args = {"--dialog-keys", k.keys};
    const auto run = OnDrive(drive, {"about grep"}, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Messages(run), k.messages);
    const auto ends = EventsNamed(run, "dialogend");
    ASSERT_EQ(ends.size(), 1u);
    // The result is 0 however the box ends, by OK, by close or by the host's own OK, so the
    // message list is what tells the cases apart.
    EXPECT_EQ(ends[0]["result"], 0);
    EXPECT_EQ(ends[0]["returned"], 0);
    // Checks both directions: the caption must be printed when drawn is true and absent when it is
    // false.
    EXPECT_EQ(run.out.find("About Grep") != std::string::npos, k.drawn) << run.out;
    EXPECT_EQ(run.Events().back(), "unload") << "the dialog ended before ombrel did";
}

// Escape sends command 2 but doesn't end the box. Alone, it uses up the keys, so the box is drawn
// and the host's OK adds command 1; followed by enter, the same messages arrive with nothing
// drawn. Tab sends no message. Close ends the box with no command after it. Instances are named
// case0 to case5 because the descriptions hold spaces and punctuation that test names can't.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogKeyRuns,
    testing::Values(KeyRun{"no keys: drawn, then OK", "", {{kInitDialog, 0}, {kCommand, 1}}, true},
                    KeyRun{"enter on OK", "enter", {{kInitDialog, 0}, {kCommand, 1}}, false},
                    KeyRun{"space on OK", "space", {{kInitDialog, 0}, {kCommand, 1}}, false},
                    KeyRun{"escape leaves it open",
                           "escape",
                           {{kInitDialog, 0}, {kCommand, 2}, {kCommand, 1}},
                           true},
                    KeyRun{"close ends it", "close", {{kInitDialog, 0}, {kClose, 0}}, false},
                    KeyRun{"tab stays on the one button",
                           "tab,escape,enter",
                           {{kInitDialog, 0}, {kCommand, 2}, {kCommand, 1}},
                           false}),
    [](const testing::TestParamInfo<KeyRun>& info) { return "case" + std::to_string(info.index); });

TEST(Dialogs, WithoutKeysTheDrawingShowsTheTemplate) {
    TempDir drive;
    const auto run = OnDrive(drive, {"options copy"});
    // Pieces are searched for separately, so the frame and spacing around them are free to change.
    for (const char* piece :
         {"Copy Options", "[ ] -p (Prompt Before Overwriting)",
          "[ ] -v (Show file names as copied)", "[ ] -r (copy subdirectories)", "[    OK    ]"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << "no '" << piece << "' in:\n"
                                                          << run.out;
}

TEST(Dialogs, TickingCopysCheckBoxesChangesNothingInCopy) {
    TempDir drive;
    // The baseline is taken before any box is ticked, on the same drive, so ticks that persisted
    // there would show up as a difference.
    const auto before = OnDrive(drive, {"copy"});
    // Tab to each box and tick it, then Escape: the drawing shows them ticked, and the
    // host's final OK closes the box.
    const auto run = OnDrive(drive, {"options copy", "copy"},
                             {"--dialog-keys", "tab,space,tab,space,tab,space,escape"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* ticked : {"[X] -p", "[X] -v", "[X] -r"})
        EXPECT_NE(run.out.find(ticked), std::string::npos) << "no '" << ticked << "' in:\n"
                                                           << run.out;
    // The six tab and space keys leave no trace here: 2 comes from Escape and 1 from the host's
    // final OK.
    const std::vector<std::pair<int, int>> expected = {
        {kInitDialog, 0}, {kCommand, 2}, {kCommand, 1}};
    EXPECT_EQ(Messages(run), expected) << "ticking a box sends the procedure nothing";
    EXPECT_EQ(run.Prints(), before.Prints()) << "copy's usage is the same after the ticks";
    // Guards the index below, and with the equality above shows that the drawn box isn't counted
    // among the prints.
    ASSERT_EQ(before.Prints().size(), 1u);
    EXPECT_EQ(before.Prints()[0], "usage: copy <sourcefile> <destfile>\n");
}

TEST(Dialogs, AnUnknownModuleOrAMissingWordShowsNoDialog) {
    TempDir drive;
    const auto run = OnDrive(drive, {"about nosuch", "options"});
    // One line per command, in order: the unknown module gives the first, the missing word the
    // second. The first failure doesn't stop the next command from running.
    EXPECT_EQ(run.err, "Bad command or file name\nusage: options command\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(EventsNamed(run, "dialog").size(), 0u);
    EXPECT_EQ(EventsNamed(run, "dialogend").size(), 0u);
}

}  // namespace
