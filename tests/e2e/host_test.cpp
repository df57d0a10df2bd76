// The host itself: exit statuses, where its errors go, lost output, help, names, and
// the options checked before anything is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;

// For the tests that need a real shell: the result goes unsplit into a command string, so a
// launcher in front of the binary stays part of it.
std::string Bin() {
    return e2e::OmbrelCommandLine();
}

// One row is one ombrel run: `lines` reach the same process as successive -c options, so a row can
// show what an earlier status becomes after a later line.
struct StatusCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> lines;
    // A parent sees only the low eight bits of an exit status: 256 would arrive as 0 and look like
    // success, so the table has a row on each side of that limit.
    int status;
    std::string err;  // a piece of standard error, empty: none at all
};
TABLE_ROW_PRINTS(StatusCase, row.name)

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// The drive holds a.txt alone, so in the table "type a.txt" finds its file and any other name does
// not.
TEST_P(ExitStatus, IsThatOfTheLastLine) {
    const StatusCase& c = GetParam();
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    const auto run = OnDrive(drive, c.lines);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Needs a branch of its own: find("") matches at position 0 of any text, so the other check
    // would pass whatever had been written.
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// The rows separate a line that could not run from a command that ran and reported a failure. An
// unknown command, a refused character or a bad exit argument gives 1; "type nosuch.txt" and "cd
// \nosuch" ran, so they give 0. The bytes D0 B4 are one Cyrillic letter in UTF-8, and the dot
// after them ends the hex escape; a name going on with a digit or a letter from a to f would be
// taken into it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExitStatus,
    testing::Values(
        StatusCase{"EveryLineRan", {"type a.txt", "type nosuch.txt", "cd \\"}, 0, ""},
        StatusCase{"AnUnknownCommandLast", {"type a.txt", "nosuchcmd"}, 1,
                   "Bad command or file name\n"},
        StatusCase{"AGoodLineAfterAnUnknownCommand", {"nosuchcmd", "type a.txt"}, 0,
                   "Bad command or file name\n"},
        StatusCase{"ARefusedLine", {"type \xD0\xB4.txt"}, 1, "the Windows character set"},
        StatusCase{"AGoodLineAfterARefusedOne", {"type \xD0\xB4.txt", "cd"}, 0,
                   "the Windows character set"},
        StatusCase{"AHostCommandThatFailsStillRan", {"cd \\nosuch"}, 0, "Invalid directory"},
        StatusCase{"HelpOfAnUnknownCommand", {"help nosuchcmd"}, 1, "Bad command or file name\n"},
        StatusCase{"ABlankLineLeavesTheStatus", {"nosuchcmd", "", "  "}, 1, "Bad command"},
        StatusCase{"ExitEndsTheRun", {"exit", "nosuchcmd"}, 0, ""},
        StatusCase{"ExitKeepsTheStatusBeforeIt", {"nosuchcmd", "exit", "type a.txt"}, 1,
                   "Bad command"},
        StatusCase{"ExitWithAStatus", {"exit 3", "nosuchcmd"}, 3, ""},
        StatusCase{"ExitZeroAfterAFailure", {"nosuchcmd", "exit 0"}, 0, "Bad command"},
        StatusCase{"ExitWithTheHighestStatus", {"exit 255"}, 255, ""},
        StatusCase{"ExitBeyondTheHighestStatusIsRefused", {"exit 256"}, 1,
                   "usage: exit [N], N a number from 0 to 255\n"},
        StatusCase{"ExitWithAWordIsRefusedAndTheRunGoesOn", {"exit now", "cd"}, 0,
                   "usage: exit [N]"},
        StatusCase{"ExitWithTwoWordsIsRefused", {"exit 1 2"}, 1, "usage: exit [N]"},
        StatusCase{"ExitWithANegativeNumberIsRefused", {"exit -1"}, 1, "usage: exit [N]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines from standard input follow the same rule as -c lines.
TEST(Host, TheStatusOfPipedLinesIsThatOfTheLast) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // There is no -c here, so the lines come from standard input.
    const std::vector<std::string> mount = {"--mount", "C=" + drive.path().string()};
    struct Case {
        const char* input;
        int status;
    };
    // In the third input nosuchcmd gives 1, then exit 4 replaces it and ends the run, so the type
    // after it cannot bring the status back to 0. In the fourth the blank line after the failure
    // leaves the 1 standing.
    for (const Case& c : {Case{"nosuchcmd\ntype a.txt\n", 0}, Case{"type a.txt\nnosuchcmd\n", 1},
                          Case{"nosuchcmd\nexit 4\ntype a.txt\n", 4}, Case{"nosuchcmd\n\n", 1}}) {
        const auto run = e2e::Ombrel(mount, c.input);
        EXPECT_EQ(run.status, c.status) << c.input << run.err;
    }
}

TEST(Host, ErrorsGoToStandardErrorAndOutputToStandardOutput) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // One line that prints and three that fail, the last two with the same message, which is why
    // it is expected twice. Both streams are compared whole, so text that strays into the other
    // one fails the test.
    const auto run = OnDrive(drive, {"type a.txt", "nosuchcmd", "q:", "cd q:\\x"});
    EXPECT_EQ(run.out, "hello\n");
    EXPECT_EQ(run.err,
              "Bad command or file name\nInvalid drive specification\n"
              "Invalid drive specification\n");
}

TEST(Host, OutputToAFullDiskIsReportedAndFails) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // Goes through a shell to redirect the output to /dev/full, a device on which each write fails
    // with ENOSPC. The single quotes keep "type a.txt" one argument of -c.
    const std::string command =
        Bin() + " --modules " OMBREL_MODULE_DIR " --mount C=" + drive.path().string() +
        " -c 'type a.txt' >/dev/full 2>" + (drive / "err").string();
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds, hence the ASSERT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(drive.Read("err").find("cannot write the output: No space left on device"),
              std::string::npos)
        << drive.Read("err");
}

// How ombrel ended when its standard output was a pipe whose reader took `keep` bytes
// and closed it (0: a pipe that had no reader from the start): its wait status, and what
// it wrote on standard error.
struct PipeEnd {
    int wait_status = 0;
    std::string err;
};

// Forks and runs ombrel with its output on a pipe, takes `keep` bytes, closes the reading end and
// then waits. `args` follow the module and mount options. The caller must pick a `keep` no larger
// than what ombrel writes, and finds a file named err added to the directory of `drive`.
PipeEnd RunIntoAClosedPipe(const TempDir& drive, std::vector<std::string> args, size_t keep) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // Closed before the fork, so neither process ever holds a reading end and the very first write
    // meets a pipe without a reader.
    if (keep == 0) ::close(pipe_fds[0]);
    const std::string err_file = (drive / "err").string();
    std::vector<std::string> full =
        e2e::OmbrelCommand({"--modules", OMBREL_MODULE_DIR, "--mount", "C=" + drive.path().string()});
    full.insert(full.end(), args.begin(), args.end());
    // The pointers lead into the strings of `full`, so that vector must not change from here to
    // the exec. Building the array before the fork leaves the child little more than system calls
    // to make.
    std::vector<char*> argv;
    for (std::string& word : full) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // If the exec fails, _exit leaves the copied test process at once, without its exit handlers
    // or buffered output. Status 127 is a normal exit, so the callers' WIFSIGNALED checks fail on
    // it.
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err_fd, STDERR_FILENO);
        // The child inherits a reading end too. Left open, it would count as a reader: ombrel
        // would block on the full pipe instead of getting SIGPIPE when the parent closes its end.
        if (keep != 0) ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::setsid();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string read;
    char buffer[4096];
    // Asks only for what is still wanted: with `keep` 10 and 4 bytes in, the next read takes at
    // most 6. The end of the pipe shows only when no writing end is open, so the parent had to
    // close its own first or a child that wrote too little would leave this loop waiting. With
    // `keep` 0 the closed descriptor is not touched.
    while (read.size() < keep) {
        const ssize_t got = ::read(pipe_fds[0], buffer, std::min(sizeof buffer, keep - read.size()));
        if (got <= 0) break;
        read.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(read.size(), keep) << "ombrel wrote less than the reader took";
    if (keep != 0) ::close(pipe_fds[0]);  // the reader goes, as head does
    // The wait has to follow the close of the reading end; before it, ombrel could be blocked on a
    // full pipe and never finish. The error file is read after the wait, when it is complete.
    PipeEnd end;
    ::waitpid(child, &end.wait_status, 0);
    end.err = drive.Read("err");
    return end;
}

// Written by the output writer thread (no trace) and at once (with one), a reader that
// went away ends the run as SIGPIPE ends cat: killed by the signal, status 141 in a shell,
// nothing said; the command is cancelled and no further line runs.
TEST(Host, AClosedPipeEndsTheRunQuietlyAsSigpipeWould) {
    TempDir drive;
    std::string lines;
    // More than a pipe holds: ombrel is still writing when the reader has gone.
    for (int i = 0; i < 100000; ++i) lines += "line " + std::to_string(i) + "\n";
    // The text comes to 1,088,890 bytes, while a Linux pipe holds 65,536 by default, so type
    // cannot finish into the pipe after the reader has taken its 10 bytes.
    drive.Write("a.txt", lines);
    TempDir scratch;
    const std::string trace = (scratch / "trace.jsonl").string();
    // The same two lines run along both output paths. The second one is there to be skipped: if it
    // ran, the trace would hold a second call event.
    for (const bool traced : {false, true}) {
        std::vector<std::string> args = {"-c", "type a.txt", "-c", "type a.txt"};
        if (traced) args.insert(args.begin(), {"--trace", trace});
        const PipeEnd end = RunIntoAClosedPipe(drive, args, 10);
        // Looks for death by the signal itself; a process that merely exited with 141 would not
        // satisfy WIFSIGNALED.
        EXPECT_TRUE(WIFSIGNALED(end.wait_status) && WTERMSIG(end.wait_status) == SIGPIPE)
            << "traced " << traced << ": wait status " << end.wait_status;
        EXPECT_EQ(end.err, "") << "traced " << traced;
    }
    // Only the second pass wrote a trace, so these events belong to one run. Each line of the file
    // is a JSON object of its own.
    std::vector<std::string> events;
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) {
        const auto event = nlohmann::json::parse(line);
        events.push_back(event["event"]);
        if (event["event"] == "cancel") {
            EXPECT_EQ(event["signal"], "SIGPIPE");
        }
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "call"), 1) << "the second line ran";
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancel"), 1) << "type was not cancelled";
    // Stops here on an empty trace, since back() of an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    // The module must still be unloaded in order before the signal ends the process, so unload has
    // to be the last event and not cancel.
    EXPECT_EQ(events.back(), "unload") << "WEP ran before the end";
    EXPECT_EQ(drive.Read("a.txt"), lines);

    // As a shell sees it.
    const std::string command = "set -o pipefail; " + Bin() + " --modules " OMBREL_MODULE_DIR +
                                " --mount C=" + drive.path().string() +
                                " -c 'type a.txt' -c 'type a.txt' 2>" + (drive / "err").string() +
                                " | head -c 10 >/dev/null";
    // Bash is named because std::system uses sh, which need not know pipefail. Without that option
    // the pipeline would have the status of head, 0; with it the status is that of ombrel, 128 +
    // 13 (SIGPIPE) = 141. The double quotes wrap the whole script, so only single quotes can be
    // used inside it.
    const int status = std::system(("bash -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 141);
    EXPECT_EQ(drive.Read("err"), "");
}

// The listing of the modules and the output of a short line into a pipe nobody reads.
TEST(Host, AReaderGoneBeforeAnythingWasWrittenEndsQuietlyToo) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // The first set runs command lines, the second prints the host's own listing and runs none.
    // Both outputs must meet the missing reader, however short they are.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", "type a.txt", "-c", "dir"},
          std::vector<std::string>{"--list-modules"}}) {
        const PipeEnd end = RunIntoAClosedPipe(drive, args, 0);
        EXPECT_TRUE(WIFSIGNALED(end.wait_status) && WTERMSIG(end.wait_status) == SIGPIPE)
            << args[0] << ": wait status " << end.wait_status;
        EXPECT_EQ(end.err, "") << args[0];
    }
}

// What each command does, in the host's words; the modules' own descriptions are for
// --list-modules.
const std::pair<const char*, const char*> kWhatTheyDo[] = {
    {"comp", "compares files byte by byte"},
    {"copy", "copies files onto a file or into a directory"},
    {"del", "deletes files, or with -r a whole directory subtree"},
    {"dir", "lists a directory: sizes and dates, or with -w only the names"},
    {"grep", "prints the lines of text files that hold a string, in any case"},
    {"lc", "counts the lines of text files and the pages they fill"},
    {"mv", "moves or renames files within one drive"},
    {"type", "prints text files"},
    {"whereis", "finds files by name anywhere on the current drive"},
};

TEST(Host, HelpListsTheHostCommandsAndEveryModuleWithItsUsage) {
    TempDir drive;
    // A witness that help runs nothing: a dir started for its usage would print this name, and a
    // del could remove the file.
    drive.Write("keep.txt", "kept\n");
    const auto run = OnDrive(drive, {"help"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* piece :
         {"cd [PATH]", "help [COMMAND]", "names [FILESPEC]", "\n  cls               clear the screen\n",
          "\n  clear             the same as cls\n", "\n  exit [N]          leave ombrel",
          "  dir       lists a directory: sizes and dates, or with -w only the names\n"
          "            usage: dir [-w] [filespec]\n",
          "usage: del [-r] file(s)\n", "usage: copy <sourcefile> <destfile>\n",
          "usage: type file(s)\n", "usage: whereis [-s] file(s)\n"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << " in\n" << run.out;
    for (const auto& [command, what] : kWhatTheyDo) {
        // The resize cuts as well as pads, so a command word of more than 10 characters would lose
        // its end here. The longest in the table, whereis, has 7 and gets 3 blanks.
        std::string line = std::string("\n  ") + command;
        line.resize(13, ' ');  // the line break, two blanks and the word in 10
        line += std::string(what) + "\n";
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    // This word stands in the descriptions the modules carry themselves, so finding it would mean
    // that help had fallen back on them.
    EXPECT_EQ(run.out.find("Varnick"), std::string::npos) << run.out;
    EXPECT_EQ(drive.Read("keep.txt"), "kept\n");
    EXPECT_EQ(run.out.find("keep"), std::string::npos) << "dir listed nothing";
}

TEST(Host, HelpOfOneCommandShowsWhatItDoesItsUsageAndOptions) {
    TempDir drive;
    // All five go to one run: the capitals of DIR must not matter, and the unknown name comes last
    // so that its failure decides the status.
    const auto run = OnDrive(drive, {"help DIR", "help cd", "help cls", "help exit", "help nosuch"});
    EXPECT_EQ(run.out,
              "dir: lists a directory: sizes and dates, or with -w only the names\n"
              "usage: dir [-w] [filespec]\n"
              "   -w : wide format (like UNIX)\n"
              "cd [PATH]\n   show or change the current directory\n"
              "cls\n   clear the screen\n"
              "exit [N]\n   leave ombrel, with the status N (0 to 255) when given\n");
    EXPECT_EQ(run.err, "Bad command or file name\n");
    EXPECT_EQ(run.status, 1);
    for (const auto& [command, what] : kWhatTheyDo) {
        const auto one = OnDrive(drive, {std::string("help ") + command});
        // Only the start is compared, as the arguments and options after it differ from module to
        // module; for type it is "type: prints text files", a line break and "usage: type".
        const std::string first = std::string(command) + ": " + what + "\nusage: " + command;
        EXPECT_EQ(one.out.substr(0, first.size()), first) << one.out;
    }
}

TEST(Host, ListModulesKeepsTheModulesOwnDescriptions) {
    const auto run = e2e::Ombrel({"--list-modules"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The expected texts are the modules' own, word for word, so those of grep and type do not
    // agree with kWhatTheyDo. Each piece ends at a tab because further fields follow.
    for (const char* line : {"dir\tDIR\tCommand for use with Varnick\t",
                             "grep\tGREP\tDelete Command for use with Varnick\t",
                             "type\tTYPE\tDelete Command for use with Varnick\t"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
}

// Off a terminal the screen is not there to clear: cls and clear write nothing.
TEST(Host, ClsAndClearWriteNothingOffATerminal) {
    TempDir drive;
    // Only cd has anything to print, so the output must be exactly its one line; "cls now" has a
    // word too many and gets the usage.
    const auto run = OnDrive(drive, {"cls", "CLEAR", "cd", "cls now"});
    EXPECT_EQ(run.out, "C:\\\n");
    EXPECT_EQ(run.err, "usage: cls\n");
    EXPECT_EQ(run.status, 0) << "a host command's usage is text, as cd's failures are";
}

// The hint of the interactive prompt is not for lines from a pipe or -c.
TEST(Host, NoHintWithoutAPrompt) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    const auto piped = e2e::Ombrel({"--mount", "C=" + drive.path().string()}, "type a.txt\n");
    EXPECT_EQ(piped.out, "hello\n");
    EXPECT_EQ(piped.err, "");
    const auto lines = OnDrive(drive, {"type a.txt"});
    EXPECT_EQ(lines.out, "hello\n");
    EXPECT_EQ(lines.err, "");
}

TEST(Host, NamesShowsTheHostNameBehindEachShortName) {
    TempDir drive;
    drive.Write("report-2024-final.txt", "f");
    drive.Write("report-2024-draft.txt", "d");
    drive.Write("sub/Long Directory Name/x.txt", "x");
    const auto run = OnDrive(drive, {"names", "names sub"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* host : {"report-2024-final.txt\n", "report-2024-draft.txt\n", "sub\\\n",
                             "Long Directory Name\\\n"})
        EXPECT_NE(run.out.find(host), std::string::npos) << host << " in\n" << run.out;
    // The short name fills a column of 13: at most 12 characters for an 8.3 name with its dot, and
    // a blank. SUB is therefore followed by 10 blanks, and the backslash after the host name marks
    // a directory.
    EXPECT_NE(run.out.find("SUB          sub\\\n"), std::string::npos) << run.out;
    const auto none = OnDrive(drive, {"names *.none"});
    EXPECT_EQ(none.err, "File not found\n");
}

// A mistake in the options is a usage error before anything is opened or written.
struct UsageCase {
    const char* name;
    // An @ stands for the temporary directory, known only when the test runs: "C=@/d" becomes C=,
    // its path and /d. Only the first @ of an argument is replaced.
    std::vector<std::string> args;
    std::string says;
};
TABLE_ROW_PRINTS(UsageCase, row.name)

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, LeaveTheTraceFileUntouched) {
    const UsageCase& c = GetParam();
    TempDir dir;
    dir.Write("trace.jsonl", "old trace\n");
    dir.Write("file", "a regular file");
    dir.Mkdir("d");
    // The trace option comes first and names a file with old content, so opening it for writing
    // before the other options are checked would show as lost or added text.
    std::vector<std::string> args = {"--trace", (dir / "trace.jsonl").string()};
    for (std::string arg : c.args) {
        if (const size_t at = arg.find("@"); at != std::string::npos)
            arg.replace(at, 1, dir.path().string());
        args.push_back(arg);
    }
    const auto run = e2e::Ombrel(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.Read("trace.jsonl"), "old trace\n");
}

// In SameDriveTwice the directories differ and the letters differ in case, so it is the drive
// letter alone that clashes. The two --cd rows and the --drive row need the mounts to be known,
// and even they must fail before the trace is opened.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageErrors,
    testing::Values(
        UsageCase{"UnknownOption", {"--frob"}, "unknown option '--frob'"},
        UsageCase{"MountOfAFile", {"--mount", "C=@/file"}, "not a directory: '"},
        UsageCase{"MountOfNothing", {"--mount", "C=@/none"}, "no such directory: '"},
        UsageCase{"SameDriveTwice", {"--mount", "C=@/d", "--mount", "c=@"}, "mounted twice"},
        UsageCase{"LabelWithADot", {"--mount", "C=@/d", "--label", "C=A.B"}, "cannot hold '.'"},
        UsageCase{"LabelWithAColon", {"--mount", "C=@/d", "--label", "C=A:B"}, "cannot hold ':'"},
        UsageCase{"LabelWithAStar", {"--mount", "C=@/d", "--label", "C=A*"}, "cannot hold '*'"},
        UsageCase{"LabelOfAnUnmountedDrive",
                  {"--mount", "C=@/d", "--label", "D=X"},
                  "--label D: Invalid drive specification"},
        UsageCase{"DriveNotMounted",
                  {"--mount", "C=@/d", "--drive", "E"},
                  "--drive E: Invalid drive specification"},
        UsageCase{"CdNamesThePath",
                  {"--mount", "C=@/d", "--cd", "\\NOSUCH"},
                  "--cd \\NOSUCH: Invalid directory"},
        UsageCase{"CdOnAnUnmountedDrive",
                  {"--mount", "C=@/d", "--cd", "Q:\\X"},
                  "--cd Q:\\X: Invalid drive specification"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for writing normally waits until someone opens it for reading. Nobody does here,
// so a plain open would hang the test instead of failing it.
TEST(Host, ATraceToAFifoNobodyReadsIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run =
        e2e::Ombrel({"--trace", fifo, "--mount", "C=" + dir.path().string(), "-c", "type x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("nothing reads the FIFO"), std::string::npos) << run.err;
}

TEST(Host, ShortHelpOptionAndAHelpInTheUsersWords) {
    const auto run = e2e::Ombrel({"-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Usage: ombrel"), std::string::npos);
    EXPECT_EQ(run.out.find("WM_HOST"), std::string::npos) << "no message names for users";
    EXPECT_NE(run.out.find("--text-encoding"), std::string::npos);
    // These phrases promise users what the exit status and closed pipe tests above check, so the
    // help and the behaviour have to change together.
    for (const char* piece : {"cls or clear", "exit [N]", "that of the last line run",
                              "ends by SIGPIPE", "(status 141)", "said on standard error"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << " in\n" << run.out;
}

}  // namespace
