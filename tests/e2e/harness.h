// End-to-end harness: runs the real ombrel binary on temporary directories mounted as
// drives and reads back its standard output and its --trace event log.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_drive.h"

namespace e2e {

// A temporary host directory, removed with everything in it at the end of the test:
// the shared fixture, with the names these tests use.
class TempDir : public ombrel::test::TempDir {
public:
    std::filesystem::path path() const { return ombrel::test::TempDir::path(); }
    std::filesystem::path operator/(std::string_view relative) const { return path() / relative; }

    // Writes a file (creating its directories), with these exact bytes.
    void Write(std::string_view relative, std::string_view bytes) const {
        WriteFile(relative, bytes);
    }
    void Mkdir(std::string_view relative) const { MakeDir(relative); }
    std::string Read(std::string_view relative) const { return ReadFile(relative); }
};

struct Run {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    std::vector<nlohmann::json> trace;

    // The texts of the print events, in order: the message boundaries.
    std::vector<std::string> Prints() const;
    // Every event's name, in order ("call", "yield", "print", ...).
    std::vector<std::string> Events() const;
    size_t Count(std::string_view event) const;
};

// The words that start ombrel with `args`: the binary of this build, after the words of
// $OMBREL_TEST_LAUNCHER, split at spaces, when that is set (a build for another processor
// runs under an emulator: OMBREL_TEST_LAUNCHER=qemu-aarch64).
// For execvp: the launcher is looked up in PATH.
std::vector<std::string> OmbrelCommand(const std::vector<std::string>& args = {});
// The binary, after the launcher, as the start of a shell's command line.
std::string OmbrelCommandLine();

// Runs ombrel with `args` (the modules of this build, a trace file added), feeding
// `input` to its standard input. Output is converted by the host; tests compare bytes
// in UTF-8 and in the trace.
Run Ombrel(std::vector<std::string> args, std::string_view input = {});

// ombrel --mount C=<dir> -c LINE... : the usual shape of a test.
Run OnDrive(const TempDir& drive, const std::vector<std::string>& lines,
            std::vector<std::string> extra_args = {});

// ombrel with each (letter, directory) mounted, `extra_args` (--drive, --cd...), then
// -c LINE for each line.
Run OnDrives(const std::vector<std::pair<char, std::string>>& drives,
             const std::vector<std::string>& lines, std::vector<std::string> extra_args = {});

// One command line on drive C: the prints it produced.
std::vector<std::string> PrintsOf(const TempDir& drive, const std::string& line);

std::string Joined(const std::vector<std::string>& pieces);

// ".\" `count` times: a directory prefix of 2 * `count` characters that names the current
// directory, for paths of a chosen length.
std::string DotSteps(int count);

// The command words of the modules this build made, in the build's order.
std::vector<std::string> BuiltCommands();
// The path of a built module: "grep" gives .../grep.so.
std::string ModulePath(const std::string& command);

}  // namespace e2e
