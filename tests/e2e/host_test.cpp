// The host itself: exit statuses, where its errors go, lost output, help, names, and
// the options checked before anything is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/harness.h"

namespace {

using e2e::OnDrive;
using e2e::TempDir;

// Returned as a std::string so that the tests can build shell commands from it with +.
std::string Bin() {
    return OMBREL_BINARY;
}

struct StatusCase {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string err;  // a piece of standard error, empty: none at all
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// Each case runs on a fresh drive holding only a.txt. An expected error is looked for as a piece
// of standard error, but an empty one demands that nothing at all was written there.
TEST_P(ExitStatus, SaysWhetherEveryLineRan) {
    const StatusCase& c = GetParam();
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    const auto run = OnDrive(drive, c.lines);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// The status tells whether each line could be run, not whether its command succeeded: a missing
// file or directory leaves it at 0, while one unknown word makes it 1 even though a good line
// follows. In the last case status 0 shows that nosuchcmd was never reached, since it would have
// given 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExitStatus,
    testing::Values(
        StatusCase{"EveryLineRan", {"type a.txt", "type nosuch.txt", "cd \\"}, 0, ""},
        StatusCase{
            "AnUnknownCommand", {"nosuchcmd", "type a.txt"}, 1, "Bad command or file name\n"},
        StatusCase{"ARefusedLine", {"type \xD0\xB4.txt"}, 1, "the Windows character set"},
        StatusCase{"AHostCommandThatFailsStillRan", {"cd \\nosuch"}, 0, "Invalid directory"},
        StatusCase{"ExitEndsTheRun", {"exit", "nosuchcmd"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Host, ErrorsGoToStandardErrorAndOutputToStandardOutput) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // One good line and three bad ones share a run. Both streams are compared whole, so a message
    // on the wrong stream, or out of order, fails the test.
    const auto run = OnDrive(drive, {"type a.txt", "nosuchcmd", "q:", "cd q:\\x"});
    EXPECT_EQ(run.out, "hello\n");
    EXPECT_EQ(run.err,
              "Bad command or file name\nInvalid drive specification\n"
              "Invalid drive specification\n");
}

TEST(Host, OutputToAFullDiskIsReportedAndFails) {
    TempDir drive;
    drive.Write("a.txt", "hello\n");
    // The command goes through a shell because Ombrel() always sends standard output to a file of
    // its own. Writes to /dev/full fail with "No space left on device", and standard error is kept
    // in a file on the drive to be read afterwards.
    const std::string command =
        Bin() + " --modules " OMBREL_MODULE_DIR " --mount C=" + drive.path().string() +
        " -c 'type a.txt' >/dev/full 2>" + (drive / "err").string();
    const int status = std::system(command.c_str());
    // std::system returns a wait status, which has to be decoded before it can be compared with an
    // exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(drive.Read("err").find("cannot write the output: No space left on device"),
              std::string::npos)
        << drive.Read("err");
}

TEST(Host, AClosedPipeEndsTheRunWithAFailure) {
    TempDir drive;
    std::string lines;
    // More than a pipe holds: ombrel is still writing when head has gone.
    for (int i = 0; i < 100000; ++i) lines += "line " + std::to_string(i) + "\n";
    // The file comes to 1,088,890 bytes and is typed twice, while head takes only 10 before it
    // leaves.
    drive.Write("a.txt", lines);
    // With pipefail the pipeline reports ombrel's failure; without it the status would be the 0 of
    // head. Not every sh knows this option, hence the explicit bash below.
    const std::string command = "set -o pipefail; " + Bin() + " --modules " OMBREL_MODULE_DIR +
                                " --mount C=" + drive.path().string() +
                                " -c 'type a.txt' -c 'type a.txt' 2>/dev/null | head -c 10 "
                                ">/dev/null";
    // Within the double quotes the single quotes are plain characters to the outer shell, so they
    // reach bash, which uses them to keep each -c line one argument.
    const int status = std::system(("bash -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "not killed by SIGPIPE, and not a success";
}

TEST(Host, HelpListsTheHostCommandsAndEveryModuleWithItsUsage) {
    TempDir drive;
    // This file is a probe for commands that really run while help collects their usage: dir would
    // print its name and del could remove it. Both are checked at the end.
    drive.Write("keep.txt", "kept\n");
    const auto run = OnDrive(drive, {"help"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* piece :
         {"cd [PATH]", "help [COMMAND]", "names [FILESPEC]", "exit",
          "  dir       Command for use with Varnick\n            usage: dir [-w] [filespec]\n",
          "usage: del [-r] file(s)\n", "usage: copy <sourcefile> <destfile>\n",
          "usage: type file(s)\n", "usage: whereis [-s] file(s)\n"})
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << " in\n" << run.out;
    EXPECT_EQ(drive.Read("keep.txt"), "kept\n");
    EXPECT_EQ(run.out.find("keep"), std::string::npos) << "dir listed nothing";
}

TEST(Host, HelpOfOneCommandShowsItsUsageAndOptions) {
    TempDir drive;
    // The upper-case DIR must find the same command as dir. The unknown name fails only its own
    // line: the two help texts before it are still printed, and the status becomes 1.
    const auto run = OnDrive(drive, {"help DIR", "help cd", "help nosuch"});
    EXPECT_EQ(run.out,
              "dir: Command for use with Varnick\nusage: dir [-w] [filespec]\n"
              "   -w : wide format (like UNIX)\n"
              "cd [PATH]\n   show or change the current directory\n");
    EXPECT_EQ(run.err, "Bad command or file name\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Host, NamesShowsTheHostNameBehindEachShortName) {
    TempDir drive;
    // These two names share their first twelve characters and are too long for an 8.3 name, and
    // the directory below has spaces in its name, so none of the three can serve as its own short
    // name.
    drive.Write("report-2024-final.txt", "f");
    drive.Write("report-2024-draft.txt", "d");
    drive.Write("sub/Long Directory Name/x.txt", "x");
    const auto run = OnDrive(drive, {"names", "names sub"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* host : {"report-2024-final.txt\n", "report-2024-draft.txt\n", "sub\\\n",
                             "Long Directory Name\\\n"})
        EXPECT_NE(run.out.find(host), std::string::npos) << host << " in\n" << run.out;
    // "sub" needs no shortening, so its exact line can be checked: the short name in capitals,
    // padding, then the host name with a backslash that marks a directory.
    EXPECT_NE(run.out.find("SUB          sub\\\n"), std::string::npos) << run.out;
    const auto none = OnDrive(drive, {"names *.none"});
    EXPECT_EQ(none.err, "File not found\n");
}

// A mistake in the options is a usage error before anything is opened or written.
struct UsageCase {
    const char* name;
    // The first "@" in each argument stands for the test's directory, which is not known until the
    // test runs.
    std::vector<std::string> args;
    std::string says;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Each case must end with status 2, which keeps a usage error apart from the 1 of a line that
// could not run, and must print nothing to standard output.
TEST_P(UsageErrors, LeaveTheTraceFileUntouched) {
    const UsageCase& c = GetParam();
    TempDir dir;
    // Old content makes an early opening visible: truncating the file or adding to it would change
    // these bytes.
    dir.Write("trace.jsonl", "old trace\n");
    dir.Write("file", "a regular file");
    dir.Mkdir("d");
    std::vector<std::string> args = {"--trace", (dir / "trace.jsonl").string()};
    // Taken by value, because the placeholder is replaced in the copy: "C=@/d" becomes "C=", the
    // directory's path and "/d".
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

// Each case makes a single mistake, with the rest of its options valid, so the message can only
// come from that one. SameDriveTwice mounts two existing directories, and only the letters C and c
// collide.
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

TEST(Host, ATraceToAFifoNobodyReadsIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    // Opening a FIFO for writing normally blocks until someone opens it for reading. Nobody does
    // here, so if ombrel waited, the harness would wait with it and the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run =
        e2e::Ombrel({"--trace", fifo, "--mount", "C=" + dir.path().string(), "-c", "type x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("nothing reads the FIFO"), std::string::npos) << run.err;
}

TEST(Host, ShortHelpOptionAndAHelpInTheUsersWords) {
    // No drive is mounted and no line is given: help must work without either.
    const auto run = e2e::Ombrel({"-h"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Usage: ombrel"), std::string::npos);
    EXPECT_EQ(run.out.find("WM_HOST"), std::string::npos) << "no message names for users";
    EXPECT_NE(run.out.find("--text-encoding"), std::string::npos);
}

}  // namespace
