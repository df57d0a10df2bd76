// End-to-end harness: temporary drives, running ombrel, reading its trace.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {
// Splits the variable at white space, so "tool --flag" gives two words. Quotes have no special
// meaning, and a launcher path with a space in it would come apart. An unset variable gives no
// words.
std::vector<std::string> LauncherWords() {
    std::vector<std::string> words;
    const char* const launcher = std::getenv("OMBREL_TEST_LAUNCHER");
    std::istringstream in(launcher != nullptr ? launcher : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}
}  // namespace

// The launcher words come first, so that execvp starts the launcher and hands it the binary and
// its arguments.
std::vector<std::string> OmbrelCommand(const std::vector<std::string>& args) {
    std::vector<std::string> words = LauncherWords();
    words.push_back(OMBREL_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::string OmbrelCommandLine() {
    std::string line;
    for (const std::string& word : OmbrelCommand()) line += (line.empty() ? "" : " ") + word;
    return line;
}

std::vector<std::string> Run::Prints() const {
    std::vector<std::string> texts;
    for (const auto& event : trace)
        if (event.value("event", "") == "print") texts.push_back(event.value("text", ""));
    return texts;
}

// An event without a name is kept as an empty string, so positions here match those in the trace.
std::vector<std::string> Run::Events() const {
    std::vector<std::string> names;
    for (const auto& event : trace) names.push_back(event.value("event", ""));
    return names;
}

size_t Run::Count(std::string_view name) const {
    size_t count = 0;
    for (const auto& event : trace) count += event.value("event", "") == name;
    return count;
}

// Standard input, output and error are files, not pipes, so the child can't block on a full pipe
// while the parent waits for it to end. The scratch directory lasts only for this call, so
// everything is read into the result before returning.
Run Ombrel(std::vector<std::string> args, std::string_view input) {
    TempDir scratch;
    const fs::path out = scratch / "stdout", err = scratch / "stderr", in = scratch / "stdin",
                   trace = scratch / "trace.jsonl";
    scratch.Write("stdin", input);

    std::vector<std::string> full =
        OmbrelCommand({"--modules", OMBREL_MODULE_DIR, "--trace", trace.string()});
    full.insert(full.end(), args.begin(), args.end());
    // These pointers refer to the strings in full, which must not change from here until execvp.
    // The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& word : full) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int in_fd = open(in.c_str(), O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        setsid();  // no controlling terminal: message boxes must not ask one
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stream buffers
        // copied from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);

    Run run;
    // Death by a signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    run.out = scratch.Read("stdout");
    run.err = scratch.Read("stderr");
    std::istringstream lines(scratch.Read("trace.jsonl"));
    // The trace holds one JSON value on each line. A malformed line makes parse throw, which fails
    // the test instead of dropping the event.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) run.trace.push_back(nlohmann::json::parse(line));
    return run;
}

Run OnDrive(const TempDir& drive, const std::vector<std::string>& lines,
            std::vector<std::string> extra_args) {
    // Each line gets its own -c, in the given order and after the extra arguments, and all of them
    // go to a single run.
    std::vector<std::string> args = {"--mount", "C=" + drive.path().string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    for (const auto& line : lines) {
        args.push_back("-c");
        args.push_back(line);
    }
    return Ombrel(args);
}

Run OnDrives(const std::vector<std::pair<char, std::string>>& drives,
             const std::vector<std::string>& lines, std::vector<std::string> extra_args) {
    std::vector<std::string> args;
    // Drives are mounted in the order given: the pair 'D' and "/x" becomes --mount D=/x.
    for (const auto& [letter, dir] : drives) {
        args.push_back("--mount");
        args.push_back(std::string(1, letter) + "=" + dir);
    }
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    for (const auto& line : lines) {
        args.push_back("-c");
        args.push_back(line);
    }
    return Ombrel(args);
}

// The exit status and standard error are dropped here; a test that needs them calls OnDrive.
std::vector<std::string> PrintsOf(const TempDir& drive, const std::string& line) {
    return OnDrive(drive, {line}).Prints();
}

// Lets a test compare the whole text without depending on where it was split into pieces.
std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
}

// Each step is two characters long, so the result has twice count characters. A count of zero or
// less gives an empty string.
std::string DotSteps(int count) {
    std::string steps;
    for (int i = 0; i < count; ++i) steps += ".\\";
    return steps;
}

std::vector<std::string> BuiltCommands() {
    std::vector<std::string> commands;
    // The list is split at commas alone, so a space next to a comma would become part of a
    // command's name.
    std::istringstream list(OMBREL_COMMANDS);
    for (std::string command; std::getline(list, command, ',');) commands.push_back(command);
    return commands;
}

std::string ModulePath(const std::string& command) {
    return std::string(OMBREL_MODULE_DIR) + "/" + command + ".so";
}

}  // namespace e2e
