// ombrel's output into a file or a pipe, which a second thread writes: the same bytes,
// in the same order against standard error, as when each buffer is written at once (as
// it is with a trace), and a cancel or SIGTERM still ends the run in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/table_row.h"

namespace {

using e2e::TempDir;

std::string Host(const TempDir& drive) {
    return e2e::OmbrelCommandLine() +
           " --modules " OMBREL_MODULE_DIR " --mount C=" + drive.path().string();
}

// A text of several of the console's buffers, its lines numbered.
std::string LargeText(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the large text\n";
    return text;
}

int StatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The lines of a run whose errors fall between outputs of several buffers.
const char* const kLines =
    " -c 'type big.txt' -c nosuchcmd -c 'type small.txt' -c 'type nosuch.txt' -c q:"
    " -c 'type big.txt' -c 'cd \\nosuch' -c 'type small.txt' -c nosuchcmd";

struct Destination {
    const char* name;
    const char* redirection;  // after the command line; "out" is the file to read
};
TABLE_ROW_PRINTS(Destination, row.name)

class OutputWriter : public testing::TestWithParam<Destination> {};

TEST_P(OutputWriter, ShowsWhatTheRunWithATraceShowsInTheSameOrderAgainstErrors) {
    TempDir drive;
    const std::string big = LargeText(40000);
    drive.Write("big.txt", big);
    drive.Write("small.txt", "small\n");
    const std::string out = (drive / "out").string();
    const std::string redirection = std::string(" ") + GetParam().redirection + " " + out + " 2>&1";
    std::string shown[2];
    for (const bool traced : {false, true}) {
        const std::string trace = traced ? " --trace " + (drive / "trace").string() : "";
        const std::string command = Host(drive) + trace + kLines;
        // In a pipe the output goes through cat; the errors go to the same file.
        const std::string shell =
            std::string(GetParam().name) == std::string("Pipe")
                ? "bash -c \"set -o pipefail; (" + command + " 2>&1) | cat > " + out + "\""
                : command + redirection;
        const int status = std::system(shell.c_str());
        EXPECT_EQ(StatusOf(status), 1) << shell;  // the last line's: an unknown command
        shown[traced] = drive.Read("out");
    }
    const std::string expected = big + "Bad command or file name\nsmall\nFile not found\n" +
                                 "Invalid drive specification\n" + big + "Invalid directory\n" +
                                 "small\nBad command or file name\n";
    EXPECT_EQ(shown[true].size(), expected.size());
    EXPECT_TRUE(shown[true] == expected) << "the run with a trace";
    EXPECT_EQ(shown[false].size(), expected.size());
    EXPECT_TRUE(shown[false] == expected) << "the run without one";
}

INSTANTIATE_TEST_SUITE_P(Destinations, OutputWriter,
                         testing::Values(Destination{"File", ">"}, Destination{"Pipe", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ombrel writing into a pipe this test reads, its errors into a file.
class PipedRun {
public:
    PipedRun(const TempDir& drive, const std::vector<std::string>& lines) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        std::vector<std::string> args = e2e::OmbrelCommand(
            {"--modules", OMBREL_MODULE_DIR, "--mount", "C=" + drive.path().string()});
        for (const std::string& line : lines) {
            args.push_back("-c");
            args.push_back(line);
        }
        const std::string errors = (drive / "err").string();
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::close(ends[0]);
            std::vector<char*> argv;
            for (auto& word : args) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        read_end_ = ends[0];
    }
    ~PipedRun() {
        if (read_end_ >= 0) ::close(read_end_);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    PipedRun(const PipedRun&) = delete;
    PipedRun& operator=(const PipedRun&) = delete;

    // Reads until at least `bytes` came, or the end.
    void ReadAtLeast(size_t bytes) {
        char buffer[65536];
        while (out_.size() < bytes) {
            const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
            if (got <= 0) return;
            out_.append(buffer, static_cast<size_t>(got));
        }
    }
    void Signal(int signal) { ::kill(child_, signal); }
    int Exit() {
        ReadAtLeast(std::string::npos);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return StatusOf(status);
    }
    const std::string& out() const { return out_; }

private:
    pid_t child_ = -1;
    int read_end_ = -1;
    std::string out_;
};

struct SignalCase {
    const char* name;
    int signal;
    int status;
    const char* err;
};
TABLE_ROW_PRINTS(SignalCase, row.name)

class OutputWriterSignal : public testing::TestWithParam<SignalCase> {};

// The main thread, not the writer, takes the signal: the command is cancelled, what it
// printed before arrives whole and in order, and no further line runs.
TEST_P(OutputWriterSignal, EndsTheRunWithTheOutputSoFarInOrder) {
    const SignalCase& c = GetParam();
    TempDir drive;
    const std::string big =
        LargeText(200000);  // more than a pipe and the buffers hold past what is read
    drive.Write("big.txt", big);
    drive.Write("end.txt", "THE END\n");
    PipedRun run(drive, {"type big.txt", "type end.txt"});
    run.ReadAtLeast(1 << 20);
    run.Signal(c.signal);
    EXPECT_EQ(run.Exit(), c.status);
    const std::string& out = run.out();
    EXPECT_GE(out.size(), size_t{1} << 20);
    EXPECT_LT(out.size(), big.size()) << "the command was not cancelled";
    EXPECT_TRUE(big.compare(0, out.size(), out) == 0) << "not the start of the text";
    EXPECT_EQ(out.find("THE END"), std::string::npos) << "a line after the cancel ran";
    EXPECT_EQ(drive.Read("err"), c.err);
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputWriterSignal,
                         testing::Values(SignalCase{"CtrlC", SIGINT, 130, "^C\n"},
                                         SignalCase{"Sigterm", SIGTERM, 128 + SIGTERM, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
