// The interactive prompt on a real terminal: the DOS prompt, line editing, history kept
// between runs, Tab completion, and Ctrl-C, SIGHUP and SIGTERM wherever they come.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using nlohmann::json;

// ombrel on a pseudo-terminal of 80 columns (or `columns`), its history in a directory
// of its own.
class Terminal {
public:
    explicit Terminal(const e2e::TempDir& drive, std::vector<std::string> extra = {},
                      const e2e::TempDir* state = nullptr, unsigned short columns = 80) {
        std::vector<std::string> args = e2e::OmbrelCommand(
            {"--modules", OMBREL_MODULE_DIR, "--mount", "C=" + drive.path().string()});
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string state_home = (state ? state->path() : state_.path()).string();
        winsize size{24, columns, 0, 0};
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            std::vector<char*> argv;
            for (auto& word : args) argv.push_back(word.data());
            argv.push_back(nullptr);
            setenv("TERM", "xterm", 1);
            setenv("XDG_STATE_HOME", state_home.c_str(), 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        tcgetattr(master_, &initial_);
    }
    ~Terminal() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    void Type(const std::string& keys) {
        // A failed ASSERT returns only from Type, not from the test that called it, so the test
        // goes on to its next step.
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until `wanted` has appeared in the screen output since the last call.
    bool WaitFor(const std::string& wanted) {
        // The 20 seconds cover the whole wait, not each read. poll returns at least every 200 ms,
        // so the deadline is noticed even when the terminal is silent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen_.find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            // Once the child has closed its side, read on the master fails or returns nothing.
            // Both mean that no more output will come.
            if (got <= 0) return false;
            all_.append(buffer, static_cast<size_t>(got));
            seen_.append(buffer, static_cast<size_t>(got));
        }
        // Everything up to the end of the match is dropped, so a second wait for the same prompt
        // needs a new prompt. Output after the match stays for the next call.
        seen_.erase(0, seen_.find(wanted) + wanted.size());
        return true;
    }

    // The exit status; a run still going after 20 seconds is killed and counts as -2,
    // so that a test fails instead of waiting for ever.
    int Exit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(child_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child_, SIGKILL);
                waitpid(child_, &status, 0);
                child_ = -1;
                return -2;
            }
            usleep(10000);
        }
        child_ = -1;
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status) + 1000;  // killed: never expected
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int signal) { kill(child_, signal); }
    // The terminal goes away, as when its window is closed.
    void Hangup() {
        close(master_);
        // Keeps the destructor from closing the descriptor again. Typing, waiting and
        // ModesRestored no longer work after this.
        master_ = -1;
    }

    // The terminal's modes now are those it had before ombrel changed them.
    bool ModesRestored() const {
        termios now{};
        if (tcgetattr(master_, &now) != 0) return false;
        // Only the local, input and output flags are compared, the ones that hold echo, line mode
        // and newline translation.
        return now.c_lflag == initial_.c_lflag && now.c_iflag == initial_.c_iflag &&
               now.c_oflag == initial_.c_oflag;
    }

    const std::string& seen() const { return seen_; }
    const std::string& all() const { return all_; }

private:
    // Members are destroyed after the destructor's body, so the child is dead before its history
    // directory is removed.
    e2e::TempDir state_;
    int master_ = -1;
    pid_t child_ = -1;
    termios initial_{};
    // The output not yet consumed by WaitFor.
    std::string seen_;
    // All output read so far, for checks that something never appeared. It grows only inside
    // WaitFor, so a test must wait past the point it wants to judge.
    std::string all_;
};

// A trace that does not exist gives no events, the same as an empty one.
std::vector<json> TraceOf(const e2e::TempDir& dir) {
    std::vector<json> events;
    std::ifstream file(dir / "trace.jsonl");
    std::string line;
    while (std::getline(file, line))
        if (!line.empty()) events.push_back(json::parse(line));
    return events;
}

std::vector<std::string> EventNames(const std::vector<json>& events) {
    std::vector<std::string> names;
    // Each event must have an "event" key, since the lookup on a const object cannot add a missing
    // one. The names keep the positions of the events, so an index found in one list is valid in
    // the other.
    for (const json& event : events) names.push_back(event["event"]);
    return names;
}

// Lines enough that type cannot finish while nobody reads the terminal.
std::string LargeText() {
    // The first line shows that output has begun and the last that it ran to the end. Between them
    // lie more than 9 million bytes, far beyond what a terminal buffers.
    std::string text = "FIRST LINE\n";
    for (int i = 0; i < 200000; ++i)
        text += "a line of text that goes on for a while " + std::to_string(i) + "\n";
    return text + "THE END\n";
}

constexpr char kHint[] = "Type help for the commands, exit to leave.\r\n";

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

TEST(Interactive, TheFirstPromptComesWithAHintTheOthersWithout) {
    e2e::TempDir drive;
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor(std::string(kHint) + "C:\\>")) << terminal.seen();
    terminal.Type("cd\r");
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("nosuchcmd\r");
    ASSERT_TRUE(terminal.WaitFor("Bad command or file name")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 1) << "the status of the line before exit";
    EXPECT_EQ(CountOf(terminal.all(), "Type help"), 1u) << terminal.all();
}

// -c lines on a terminal have no prompt, and no hint.
TEST(Interactive, LinesFromTheCommandLineGetNoHint) {
    e2e::TempDir drive;
    drive.Write("a.txt", "hello\n");
    Terminal terminal(drive, {"-c", "type a.txt"});
    ASSERT_TRUE(terminal.WaitFor("hello")) << terminal.seen();
    terminal.WaitFor("never shown");  // reads to the end
    EXPECT_EQ(terminal.Exit(), 0);
    EXPECT_EQ(terminal.all(), "hello\r\n");
}

TEST(Interactive, HelpSaysWhatEachCommandDoesInItsOwnWords) {
    e2e::TempDir drive;
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("help\r");
    for (const char* line :
         {"  cls               clear the screen\r\n",
          "  exit [N]          leave ombrel, with the status N (0 to 255) when given\r\n",
          "  grep      prints the lines of text files that hold a string, in any case\r\n"
          "            usage: grep spec file(s)\r\n",
          "  type      prints text files\r\n            usage: type file(s)\r\n",
          "  whereis   finds files by name anywhere on the current drive\r\n"})
        ASSERT_TRUE(terminal.WaitFor(line)) << line << " in\n" << terminal.all();
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("help grep\r");
    ASSERT_TRUE(
        terminal.WaitFor("grep: prints the lines of text files that hold a string, in "
                         "any case\r\nusage: grep spec file(s)\r\n"))
        << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    EXPECT_EQ(terminal.all().find("Varnick"), std::string::npos) << terminal.all();
}

// A session's status is that of its last line, or N after "exit N"; a failing line
// earlier does not change it.
struct SessionCase {
    const char* name;
    std::vector<std::string> lines;
    std::string end;  // what is typed last: "exit", "exit N", or Ctrl-D
    int status;
};
TABLE_ROW_PRINTS(SessionCase, row.name)

// What a line of these shows once it has run, so that the next keys are typed only at
// the prompt after it. A Ctrl-D typed while the line still runs would reach the
// terminal's own line editing, which takes it for the end of a read no one makes.
std::string ShownAfter(const std::string& line) {
    if (line == "cd") return "C:\\\r\n";
    if (line.rfind("exit", 0) == 0) return "usage: exit";
    return "Bad command or file name";
}

class SessionStatus : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionStatus, IsThatOfTheLastLine) {
    const SessionCase& c = GetParam();
    e2e::TempDir drive;
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    for (const std::string& line : c.lines) {
        terminal.Type(line + "\r");
        ASSERT_TRUE(terminal.WaitFor(ShownAfter(line))) << line << ": " << terminal.seen();
        ASSERT_TRUE(terminal.WaitFor("C:\\>")) << line << ": " << terminal.seen();
    }
    terminal.Type(c.end);
    EXPECT_EQ(terminal.Exit(), c.status) << terminal.all();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SessionStatus,
    testing::Values(SessionCase{"FailingThenGoodThenExit", {"nosuchcmd", "cd"}, "exit\r", 0},
                    SessionCase{"FailingThenGoodThenCtrlD", {"nosuchcmd", "cd"}, "\x04", 0},
                    SessionCase{"GoodThenFailingThenExit", {"cd", "nosuchcmd"}, "exit\r", 1},
                    SessionCase{"GoodThenFailingThenCtrlD", {"cd", "nosuchcmd"}, "\x04", 1},
                    SessionCase{"ExitWithAStatus", {"nosuchcmd"}, "exit 5\r", 5},
                    SessionCase{"ExitZeroAfterAFailure", {"nosuchcmd"}, "exit 0\r", 0},
                    SessionCase{"ARefusedExitThenAGoodLine", {"exit 999", "cd"}, "\x04", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// cls and clear: the cursor home and the screen erased, and the prompt at the top.
TEST(Interactive, ClsAndClearClearTheScreen) {
    e2e::TempDir drive;
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    for (const char* word : {"cls", "CLEAR"}) {
        terminal.Type(std::string(word) + "\r");
        ASSERT_TRUE(terminal.WaitFor("\x1b[H\x1b[2JC:\\>")) << word << ": " << terminal.seen();
    }
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

// Tab lists the candidates in columns that fit the terminal, down then across, each as
// wide as the longest name and two blanks, as bash lists them.
TEST(Interactive, TabListsTheCandidatesInColumnsThatFitTheTerminal) {
    struct Case {
        unsigned short columns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // 12 cells a column: two fit in 30.
        {30, {"a1.txt      a4444.txt", "a22.txt     a55555.txt", "a333.txt"}},
        // Two would fill 24 to its end, where a terminal may wrap: one a line.
        {24, {"a1.txt", "a22.txt", "a333.txt", "a4444.txt", "a55555.txt"}},
        {80, {"a1.txt      a22.txt     a333.txt    a4444.txt   a55555.txt"}},
    };
    for (const Case& c : cases) {
        e2e::TempDir drive;
        for (const char* name : {"a1.txt", "a22.txt", "a333.txt", "a4444.txt", "a55555.txt"})
            drive.Write(name, "");
        Terminal terminal(drive, {}, nullptr, c.columns);
        ASSERT_TRUE(terminal.WaitFor("C:\\>"));
        terminal.Type("type a\t");
        ASSERT_TRUE(terminal.WaitFor("a55555.txt")) << terminal.seen();
        ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
        const std::string& screen = terminal.all();
        const size_t start = screen.find("\r\na1.txt");
        ASSERT_NE(start, std::string::npos) << screen;
        std::string list;
        for (const std::string& line : c.lines) list += line + "\r\n";
        EXPECT_EQ(screen.substr(start + 2, list.size()), list) << c.columns << " columns";
        terminal.Type(
            "\x15"
            "exit\r");
        EXPECT_EQ(terminal.Exit(), 0);
    }
}

TEST(Interactive, PromptEditingAndHistory) {
    e2e::TempDir drive;
    drive.Write("sub/a.txt", "hello from sub\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("cd sub\r");
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    // \x7f removes the z, so "a.tz" becomes "a.t" and then "a.txt".
    terminal.Type("type a.tz\x7fxt\r");  // a typing error mended with backspace
    ASSERT_TRUE(terminal.WaitFor("hello from sub")) << terminal.seen();
    // Waiting for the prompt first makes sure that the next keys reach the line editor and not a
    // command still running.
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    terminal.Type("\x1b[A\r");  // the line before, from the history
    ASSERT_TRUE(terminal.WaitFor("hello from sub")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\SUB>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, TabsAreExpandedOnTheTerminal) {
    e2e::TempDir drive;
    drive.Write("t.txt", "a\tb\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type t.txt\r");
    // The a fills column 0 and the tab runs to column 8, which makes seven spaces before the b.
    ASSERT_TRUE(terminal.WaitFor("a       b")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, CtrlCAtThePromptDropsTheLineAndPromptsAgain) {
    e2e::TempDir drive, scratch;
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    // No return follows, so the line is still being edited when Ctrl-C arrives.
    terminal.Type("type nothing.txt");
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("^C")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0) << "Ctrl-C does not end the shell";
    // An empty trace says more than the absence of a call: no module was even loaded for the line.
    EXPECT_EQ(EventNames(TraceOf(scratch)), std::vector<std::string>{})
        << "the dropped line ran nothing";
}

TEST(Interactive, CtrlCInAHistorySearchEndsTheSearchAndPromptsAgain) {
    e2e::TempDir drive, scratch;
    drive.Write("a.txt", "hello\n");
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type a.txt\r");
    ASSERT_TRUE(terminal.WaitFor("hello")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("\x12ty");  // Ctrl-R and the start of the line searched for
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("^C")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    // The one call is the line run at the start. Had Ctrl-C accepted the match, there would be a
    // second.
    const auto names = EventNames(TraceOf(scratch));
    EXPECT_EQ(std::count(names.begin(), names.end(), "call"), 1)
        << "the line found by the search was not run";
}

TEST(Interactive, CtrlCDuringALongTypeCancelsItAndThePromptReturns) {
    e2e::TempDir drive, scratch;
    drive.Write("big.txt", LargeText());
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type big.txt\r");
    ASSERT_TRUE(terminal.WaitFor("FIRST LINE")) << terminal.seen();
    terminal.Type("\x03");  // nobody reads the terminal now: type cannot have finished
    // Only the start of the output is shown on a failure, as the whole could run to megabytes.
    ASSERT_TRUE(terminal.WaitFor("^C")) << terminal.all().substr(0, 200);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    // Checked after the prompt has come back, so everything the command printed before it is
    // already in all().
    EXPECT_EQ(terminal.all().find("THE END"), std::string::npos) << "output after the cancel";
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    EXPECT_TRUE(terminal.ModesRestored());
    const auto names = EventNames(TraceOf(scratch));
    // The three iterators point into the same list, so comparing them compares the order of the
    // events.
    const auto call = std::find(names.begin(), names.end(), "call");
    const auto cancel = std::find(names.begin(), names.end(), "cancel");
    const auto ret = std::find(names.begin(), names.end(), "return");
    ASSERT_NE(cancel, names.end());
    EXPECT_TRUE(call < cancel && cancel < ret) << "the cancel lies within the call";
    // The position in the names is also the position in the events, which gives the cancel event
    // itself and its signal.
    EXPECT_EQ(TraceOf(scratch)[cancel - names.begin()]["signal"], "SIGINT");
}

// Ctrl-C while copy works through many files: whenever it lands, every file copied is
// whole, the sources are as they were, and no file is left half written.
TEST(Interactive, CtrlCDuringACopyLeavesOnlyWholeFiles) {
    e2e::TempDir drive, target;
    constexpr int kFiles = 12000;  // their names alone fill more than the output holds
    const std::string content(3000, 'x');
    for (int i = 0; i < kFiles; ++i) drive.Write("F" + std::to_string(i) + ".TXT", content);
    Terminal terminal(drive, {"--mount", "D=" + target.path().string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("copy *.txt d:\\\r");
    // The typed line is echoed with a lower-case ".txt", so the capitals can only come from copy's
    // own output and prove that it has begun.
    ASSERT_TRUE(terminal.WaitFor(".TXT")) << terminal.seen();
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    int copied = 0;
    // Every entry in the target is compared, whatever its name, so a leftover temporary file with
    // partial content would fail here too.
    for (const auto& entry : std::filesystem::directory_iterator(target.path())) {
        ++copied;
        EXPECT_EQ(target.Read(entry.path().filename().string()), content)
            << entry.path().filename() << " is not whole";
    }
    // Fewer files than were asked for shows that the cancel took effect and did not come after the
    // end of the copy.
    EXPECT_LT(copied, kFiles) << "the copy went on after the cancel";
    int sources = 0;
    for (const auto& entry : std::filesystem::directory_iterator(drive.path())) {
        ++sources;
        EXPECT_EQ(drive.Read(entry.path().filename().string()), content);
    }
    // The count catches a source that disappeared as well as a stray file left beside the sources;
    // the loop above catches changed content.
    EXPECT_EQ(sources, kFiles);
}

// A recursive delete stops at the cancel: what it had not reached stays, and nothing
// beside the named tree is touched.
TEST(Interactive, CtrlCDuringARecursiveDeleteStopsIt) {
    e2e::TempDir drive;
    constexpr int kDirectories = 12000;  // each empty one reports, more than the output holds
    for (int i = 0; i < kDirectories; ++i) drive.Mkdir("TREE/D" + std::to_string(i));
    drive.Write("KEEP.TXT", "kept");
    Terminal terminal(drive, {"--answers", "yes"});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("del -r tree\r");
    // This message is the sign that the delete is under way. Cancelling earlier could stop the
    // command before it reached the tree and prove nothing.
    ASSERT_TRUE(terminal.WaitFor("No matching files found")) << terminal.seen();
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    EXPECT_EQ(drive.Read("KEEP.TXT"), "kept");
    // An ASSERT, because directory_iterator throws when the directory does not exist.
    ASSERT_TRUE(std::filesystem::is_directory(drive.path() / "TREE")) << "the top went too";
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(drive.path() / "TREE")) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
        ++left;
    }
    EXPECT_GT(left, 0) << "the delete went on after the cancel";
}

// At 80 columns a wide listing has three names a line, 64 cells once its tabs are
// expanded; four would need 88.
TEST(Interactive, AWideListingFitsTheTerminal) {
    e2e::TempDir drive;
    // Seven names at three to a line make lines of three, three and one.
    for (int i = 1; i <= 7; ++i) drive.Write("name" + std::to_string(i) + ".txt", "");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("dir -w\r");
    ASSERT_TRUE(terminal.WaitFor("name7.txt"));
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    std::vector<std::string> lines;
    std::istringstream screen(terminal.all());
    // The terminal ends its lines with \r\n and getline splits at \n, so the \r is cut off. The
    // echoed command does not begin with "name" and is left out.
    for (std::string line; std::getline(screen, line);)
        if (line.starts_with("name")) lines.push_back(line.substr(0, line.find('\r')));
    ASSERT_EQ(lines.size(), 3u) << terminal.all();
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << "[" << line << "]";
    // Each name has 9 characters and is followed by a tab to column 24 or 48. The last is followed
    // by 7 spaces up to column 64.
    EXPECT_EQ(lines[0], "name1.txt               name2.txt               name3.txt       ");
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, OutputWithoutALineBreakGetsThePromptOnAFreshLine) {
    e2e::TempDir drive;
    drive.Write("n.txt", "No newline at end");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type n.txt\r");
    // The expected text has nothing between the line break and the prompt, so both a prompt glued
    // to the output and an extra empty line would fail.
    ASSERT_TRUE(terminal.WaitFor("No newline at end\r\nC:\\>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, HistoryIsKeptBetweenRuns) {
    e2e::TempDir drive, state;
    drive.Write("a.txt", "hello from a\n");
    {
        // The inner block ends the first run completely before the second starts, so the second
        // can only learn the line from the saved file.
        Terminal first(drive, {}, &state);
        ASSERT_TRUE(first.WaitFor("C:\\>"));
        first.Type("type a.txt\r");
        ASSERT_TRUE(first.WaitFor("hello from a"));
        first.Type("exit\r");
        EXPECT_EQ(first.Exit(), 0);
    }
    // The directory passed as `state` reaches ombrel as XDG_STATE_HOME, and the history lies in a
    // directory of its own below it.
    EXPECT_TRUE(std::filesystem::exists(state / "ombrel" / "history"));
    Terminal second(drive, {}, &state);
    ASSERT_TRUE(second.WaitFor("C:\\>"));
    second.Type("\x1b[A\x1b[A\r");  // "exit" of the last run, then the line before it
    ASSERT_TRUE(second.WaitFor("hello from a")) << second.seen();
    second.Type("exit\r");
    EXPECT_EQ(second.Exit(), 0);
}

TEST(Interactive, TabCompletesCommandWordsAndDosPaths) {
    e2e::TempDir drive;
    drive.Write("sub/readme.txt", "hello from readme\n");
    drive.Write("sub/report.txt", "report\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    // What the line shows is redrawn in pieces; what it ran shows what Tab made of it.
    terminal.Type("ty\tsu\tre\t");  // two names begin with "re": both are listed
    ASSERT_TRUE(terminal.WaitFor("readme.txt  report.txt")) << terminal.seen();
    // "rea" fits only readme.txt, so this Tab completes the name and the line that runs is the
    // type of sub\readme.txt.
    terminal.Type("a\t\r");
    ASSERT_TRUE(terminal.WaitFor("hello from readme")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

// Host names are offered beside the DOS names; one that holds a blank comes quoted.
TEST(Interactive, TabOffersHostNamesAndQuotesThoseWithBlanks) {
    e2e::TempDir drive;
    drive.Write("docs/Quarterly Report 2024.docx", "the quarter\n");
    drive.Write("docs/quota.txt", "quota\n");
    Terminal terminal(drive);
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("type docs\\qu\t");
    ASSERT_TRUE(terminal.WaitFor("Quarterly Report 2024.docx")) << terminal.seen();
    ASSERT_TRUE(terminal.WaitFor("quota.txt")) << terminal.seen();
    // Ctrl-U clears the line first. Unquoted, the name would be three words, none a file.
    terminal.Type("\x15type docs\\Quar\t\r");
    ASSERT_TRUE(terminal.WaitFor("the quarter")) << terminal.all();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(Interactive, CtrlCInADialogClosesItAndTheTerminalComesBack) {
    e2e::TempDir drive, scratch;
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("about dir\r");
    ASSERT_TRUE(terminal.WaitFor("About DIR")) << terminal.seen();
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.WaitFor("C:\\>")) << terminal.seen();
    terminal.Type("exit\r");
    EXPECT_EQ(terminal.Exit(), 0);
    EXPECT_TRUE(terminal.ModesRestored());
    // The dialog can receive many messages, so the flag stays set once any of them is the close.
    bool closed = false;
    for (const json& event : TraceOf(scratch))
        closed |= event["event"] == "dialogmsg" && event["msg"] == 0x0010;
    EXPECT_TRUE(closed) << "Ctrl-C is WM_CLOSE in a dialog";
}

TEST(Interactive, SigtermAtThePromptEndsTheRunAndRestoresTheTerminal) {
    e2e::TempDir drive, scratch;
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    // Running one command first loads a module, so there is something to unload at the end of the
    // run.
    terminal.Type("type nothing.txt\r");
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    // Left without a return: SIGTERM has to end the run from within the line editor, when the
    // terminal's modes are changed.
    terminal.Type("half a line");
    terminal.Signal(SIGTERM);
    EXPECT_EQ(terminal.Exit(), 128 + SIGTERM);
    EXPECT_TRUE(terminal.ModesRestored()) << "the line editor's modes are taken back";
    const auto names = EventNames(TraceOf(scratch));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "unload") << "WEP ran";
    EXPECT_EQ(std::count(names.begin(), names.end(), "call"), 1) << "the half line did not run";
}

// SIGTERM, or the terminal going away, during a dialog: WM_CLOSE, the dialog's end, WEP,
// all in the trace, and an orderly exit.
void ExpectClosedAndUnloaded(const std::vector<json>& events) {
    const auto names = EventNames(events);
    // Guards the back() calls below. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_GE(names.size(), 3u);
    auto close = std::find_if(events.begin(), events.end(), [](const json& event) {
        return event["event"] == "dialogmsg" && event["msg"] == 0x0010;
    });
    ASSERT_NE(close, events.end()) << "no WM_CLOSE";
    EXPECT_NE(std::find(names.begin(), names.end(), "dialogend"), names.end());
    EXPECT_EQ(names.back(), "unload");
    // The last event must belong to DIR, the module whose dialog was open.
    EXPECT_EQ(events.back()["module"], "DIR");
}

TEST(Interactive, SigtermInADialogClosesItUnloadsAndEnds) {
    e2e::TempDir drive, scratch;
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("about dir\r");
    ASSERT_TRUE(terminal.WaitFor("About DIR"));
    terminal.Signal(SIGTERM);
    // 143, an orderly exit. Exit() would give 1143 if the signal had simply killed the process.
    EXPECT_EQ(terminal.Exit(), 128 + SIGTERM);
    EXPECT_TRUE(terminal.ModesRestored());
    ExpectClosedAndUnloaded(TraceOf(scratch));
}

TEST(Interactive, HangupInADialogClosesItUnloadsAndEnds) {
    e2e::TempDir drive, scratch;
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string()});
    ASSERT_TRUE(terminal.WaitFor("C:\\>"));
    terminal.Type("about dir\r");
    ASSERT_TRUE(terminal.WaitFor("About DIR"));
    // Closing the master side takes the terminal away, which sends SIGHUP to the process it
    // controls. The modes are not checked afterwards, as there is no terminal left to ask.
    terminal.Hangup();
    EXPECT_EQ(terminal.Exit(), 128 + SIGHUP);
    ExpectClosedAndUnloaded(TraceOf(scratch));
}

// Without a prompt a cancel ends the run: no further line, status 130; SIGTERM the same
// with its own status. Either way the trace ends with the cancel, the return and WEP.
struct CancelCase {
    const char* name;
    int signal;  // 0: Ctrl-C typed
    int status;
    // The signal's name as the trace's cancel event gives it.
    const char* recorded;
};
TABLE_ROW_PRINTS(CancelCase, row.name)

class CancelledRun : public testing::TestWithParam<CancelCase> {};

TEST_P(CancelledRun, EndsAfterTheCommandWindsDown) {
    const CancelCase& c = GetParam();
    e2e::TempDir drive, scratch;
    drive.Write("big.txt", LargeText());
    // With -c there is no prompt to return to. The second line is there to show that a cancel also
    // drops the lines still waiting.
    Terminal terminal(drive, {"--trace", (scratch / "trace.jsonl").string(), "-c", "type big.txt",
                              "-c", "lc big.txt"});
    ASSERT_TRUE(terminal.WaitFor("FIRST LINE"));
    if (c.signal == 0) {
        terminal.Type("\x03");
    } else {
        terminal.Signal(c.signal);
    }
    // The text never comes, so the wait ends when the child closes the terminal, and its result is
    // of no interest. The reading itself is needed: with a full terminal buffer the child could
    // block in a write and Exit() would wait for it.
    terminal.WaitFor("never shown");  // reads to the end
    EXPECT_EQ(terminal.all().find("THE END"), std::string::npos);
    EXPECT_EQ(terminal.Exit(), c.status);
    const auto events = TraceOf(scratch);
    const auto names = EventNames(events);
    EXPECT_EQ(std::count(names.begin(), names.end(), "call"), 1) << "the lc line did not run";
    const auto cancel = std::find(names.begin(), names.end(), "cancel");
    ASSERT_NE(cancel, names.end());
    EXPECT_EQ(events[cancel - names.begin()]["signal"], c.recorded);
    ASSERT_GE(names.size(), 2u);
    // The last two events show the order of the end: the cancelled command returns first, and only
    // then is its module unloaded.
    EXPECT_EQ(names[names.size() - 2], "return");
    EXPECT_EQ(names.back(), "unload");
}

// The statuses follow the rule of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM
// gives 143 and SIGHUP 129. Here SIGHUP is sent directly, so the terminal stays open and the
// output can still be read.
INSTANTIATE_TEST_SUITE_P(Signals, CancelledRun,
                         testing::Values(CancelCase{"CtrlC", 0, 130, "SIGINT"},
                                         CancelCase{"Sigterm", SIGTERM, 128 + SIGTERM, "SIGTERM"},
                                         CancelCase{"Sighup", SIGHUP, 128 + SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
