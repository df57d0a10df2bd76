// One command line from text to words to the host command or module that carries it out.
#include "shell/shell.h"

#include <array>
#include <charconv>
#include <filesystem>

#include "ombkit/ombkit.h"
#include "platform/api/dos.h"
#include "platform/dos/cancel.h"
#include "platform/dos/paths/drives.h"
#include "shell/interrupts.h"
#include "shell/words.h"

namespace ombrel::shell {
namespace {

constexpr std::string_view kBadCommand = "Bad command or file name\n";
constexpr std::string_view kInvalidDrive = "Invalid drive specification\n";
constexpr std::string_view kRefusedLine =
    "ombrel: the line holds a character the Windows character set does not have; "
    "it was not run\n";
// A module counts its words in 16 bits, the command word included.
constexpr size_t kMostWords = 32767;
constexpr std::string_view kTooManyWords =
    "ombrel: the line holds more words than a command can take (32767); it was not run\n";
constexpr std::string_view kUsageStart = "usage: ";

struct HostCommand {
    std::string_view word;
    std::string_view usage;
    std::string_view what;
};

constexpr std::array<HostCommand, 10> kHostCommands = {{
    {"cd", "cd [PATH]", "show or change the current directory"},
    {"chdir", "chdir [PATH]", "the same as cd"},
    {"X:", "X:", "make drive X the current drive"},
    {"about", "about COMMAND", "show the About box of a command"},
    {"options", "options COMMAND", "show the Options box of a command"},
    {"help", "help [COMMAND]", "list the commands, or show the usage of one"},
    {"names", "names [FILESPEC]", "show the host name behind each DOS name"},
    {"cls", "cls", "clear the screen"},
    {"clear", "clear", "the same as cls"},
    {"exit", "exit [N]", "leave ombrel, with the status N (0 to 255) when given"},
}};

constexpr std::array<std::string_view, 9> kHostWords = {
    "cd", "chdir", "about", "options", "help", "names", "cls", "clear", "exit"};

// The cursor to the top left corner, then the whole screen erased (ANSI / VT100).
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kExitUsage = "usage: exit [N], N a number from 0 to 255\n";
constexpr int kHighestStatus = 255;

std::string Padded(std::string_view text, size_t width) {
    std::string padded(text);
    if (padded.size() < width) padded.append(width - padded.size(), ' ');
    return padded;
}

// The directory prefix of a file specification: up to its last "\" or ":".
std::string_view DirectoryPrefix(std::string_view spec) {
    const size_t cut = spec.find_last_of("\\:");
    return cut == std::string_view::npos ? std::string_view{} : spec.substr(0, cut + 1);
}

}  // namespace

std::span<const std::string_view> HostCommandWords() {
    return kHostWords;
}

char DriveWord(std::string_view word) {
    if (word.size() != 2 || word[1] != ':') return 0;
    const char letter = word[0];
    if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') return letter;
    return 0;
}

CommandShell::CommandShell(std::span<const ModuleInfo> modules, LoadedModules& loaded,
                           Console& console, Console& errors, const WordConverter& converter,
                           HostWindow& window, bool screen)
    : modules_(modules),
      loaded_(loaded),
      console_(console),
      errors_(errors),
      converter_(converter),
      window_(window),
      screen_(screen) {}

LineOutcome CommandShell::Run(std::string_view line) {
    if (interrupts::Ending()) return LineOutcome::kExit;
    interrupts::Forget();  // a Ctrl-C at the prompt does not cancel the next command
    cancelled_ = false;
    line_status_.reset();
    LineOutcome outcome = LineOutcome::kContinue;
    // The whole line is converted before it is split, so that no character of the
    // terminal's encoding can be taken for a blank or a quote.
    if (const auto windows_line = converter_.ToWindows(line)) {
        outcome = RunWords(SplitWords(*windows_line));
    } else {
        Fail(kRefusedLine);
    }
    console_.Flush();
    if (console_.error() != 0) line_status_ = 1;  // its output is lost
    if (line_status_) status_ = *line_status_;
    // Nothing can be shown any more (a full disk, a closed pipe), or the run ends.
    if (interrupts::Ending() || console_.error() != 0) return LineOutcome::kExit;
    return outcome;
}

void CommandShell::Complain(std::string_view windows_text) {
    console_.Flush();  // what came before the error stays before it
    errors_.Write(windows_text);
    errors_.Flush();
}

LineOutcome CommandShell::RunWords(const std::vector<std::string>& words) {
    if (words.empty()) return LineOutcome::kContinue;
    if (words.size() > kMostWords) {
        Fail(kTooManyWords);
        return LineOutcome::kContinue;
    }
    line_status_ = 0;
    const std::string command = AsciiLower(words[0]);
    const std::span<const std::string> arguments = std::span(words).subspan(1);
    if (command == "exit") return Exit(arguments);
    if (command == "cd" || command == "chdir") {
        ChangeDirectory(arguments);
    } else if (command == "about") {
        ShowDialog(arguments, DialogEntry::kAbout);
    } else if (command == "options") {
        ShowDialog(arguments, DialogEntry::kOptions);
    } else if (command == "help") {
        Help(arguments);
    } else if (command == "names") {
        Names(arguments);
    } else if (command == "cls" || command == "clear") {
        if (!arguments.empty()) {
            Complain("usage: " + command + "\n");
        } else if (screen_) {
            console_.WriteScreenControl(kClearScreen);
        }
    } else if (const char drive = DriveWord(command); drive != 0 && arguments.empty()) {
        if (!dos::SelectDrive(drive)) Complain(kInvalidDrive);
    } else if (const ModuleInfo* module = FindModule(modules_, words[0])) {
        RunModule(*module, words);
    } else {
        Fail(kBadCommand);
    }
    return LineOutcome::kContinue;
}

// "exit" keeps the status of the line before it; "exit N" gives N. A word that is no
// such number is refused, and the session goes on: a typo does not end it.
LineOutcome CommandShell::Exit(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        line_status_.reset();
        return LineOutcome::kExit;
    }
    int status = -1;
    if (arguments.size() == 1) {
        const std::string& word = arguments[0];
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), status);
        if (error != std::errc() || end != word.data() + word.size() || status > kHighestStatus)
            status = -1;
    }
    if (status < 0) {
        Fail(kExitUsage);
        return LineOutcome::kContinue;
    }
    line_status_ = status;
    return LineOutcome::kExit;
}

void CommandShell::ChangeDirectory(std::span<const std::string> arguments) {
    if (arguments.size() > 1) {
        Complain("Too many parameters\n");
        return;
    }
    // No path, or a drive alone: show that drive's current directory.
    const char drive = arguments.empty() ? dos::CurrentDrive() : DriveWord(arguments[0]);
    if (arguments.empty() || drive != 0) {
        if (drive == 0 || !dos::IsMounted(drive)) {
            Complain(kInvalidDrive);
            return;
        }
        Say(dos::CurrentDirectory(drive));
        Say("\n");
        return;
    }
    if (const auto changed = dos::ChangeDirectory(arguments[0]); !changed) {
        const std::string& reason = changed.error();
        // One wording for a drive that is not there, wherever it is named.
        if (reason == "Invalid drive") {
            Complain(kInvalidDrive);
        } else {
            Complain(reason + "\n");
        }
    }
}

void CommandShell::ShowDialog(std::span<const std::string> arguments, DialogEntry entry) {
    if (arguments.size() != 1) {
        Complain(entry == DialogEntry::kAbout ? "usage: about command\n"
                                              : "usage: options command\n");
        return;
    }
    const ModuleInfo* module = FindModule(modules_, arguments[0]);
    if (module == nullptr) {
        Fail(kBadCommand);
        return;
    }
    console_.Flush();  // the dialog draws on the terminal after what is already shown
    const auto result = loaded_.ShowDialog(*module, window_.handle(), entry);
    if (!result) {
        Fail(result.error() + "\n");
    } else if (dialog_returned_) {
        dialog_returned_(*result);
    }
}

void CommandShell::RunModule(const ModuleInfo& module, std::span<const std::string> words) {
    const auto result = loaded_.RunCommand(module, window_.handle(), words);
    if (!result) {
        Fail(result.error() + "\n");
        return;
    }
    cancelled_ = dos::CancelRequested();
}

// The module's own usage text: MODULEPROC with the command word alone, and if that does
// not bring it, with an option no module has. Both run cancelled, so that whatever the
// module would do instead of answering with its usage reads, finds, creates, renames
// and deletes nothing; what it prints is kept, not shown.
std::string CommandShell::UsageOf(const ModuleInfo& module) {
    std::string usage;
    for (const std::vector<std::string>& words : {std::vector<std::string>{module.command},
                                                  std::vector<std::string>{module.command, "-?"}}) {
        std::string printed;
        window_.Capture(&printed);
        dos::RequestCancel();
        const auto result = loaded_.ProbeCommand(module, window_.handle(), words);
        if (!interrupts::Ending()) dos::ClearCancel();
        window_.Capture(nullptr);
        if (!result) break;
        if (const size_t at = printed.find(kUsageStart); at != std::string::npos) {
            usage = printed.substr(at);
            break;
        }
    }
    if (!usage.empty() && usage.back() != '\n') usage += '\n';
    return usage;
}

void CommandShell::Help(std::span<const std::string> arguments) {
    if (arguments.size() > 1) {
        Complain("usage: help [command]\n");
        return;
    }
    if (arguments.size() == 1) {
        const std::string word = AsciiLower(arguments[0]);
        for (const HostCommand& host : kHostCommands) {
            if (host.word == word || (host.word == "X:" && DriveWord(word) != 0)) {
                Say(std::string(host.usage) + "\n   " + std::string(host.what) + "\n");
                return;
            }
        }
        const ModuleInfo* module = FindModule(modules_, arguments[0]);
        if (module == nullptr) {
            Fail(kBadCommand);
            return;
        }
        Say(module->command + ": " + std::string(WhatItDoes(*module)) + "\n");
        Say(UsageOf(*module));
        return;
    }
    Say("The host's commands:\n");
    for (const HostCommand& host : kHostCommands)
        Say("  " + Padded(host.usage, 18) + std::string(host.what) + "\n");
    Say("The commands of the modules (help COMMAND for the options of one):\n");
    for (const ModuleInfo& module : modules_) {
        Say("  " + Padded(module.command, 10) + std::string(WhatItDoes(module)) + "\n");
        const std::string usage = UsageOf(module);
        const std::string first_line = usage.substr(0, usage.find('\n'));
        if (!first_line.empty()) Say("  " + Padded("", 10) + first_line + "\n");
    }
}

// "names" lists what a file specification matches (default *.*, a directory: its
// entries) with the host name behind each DOS name, so that generated short names can
// be told apart.
void CommandShell::Names(std::span<const std::string> arguments) {
    if (arguments.size() > 1) {
        Complain("usage: names [filespec]\n");
        return;
    }
    std::string spec = arguments.empty() ? "*.*" : arguments[0];
    if (ISDIRECTORY(spec.c_str())) {
        if (spec.back() != '\\' && spec.back() != ':') spec += '\\';
        spec += "*.*";
    }
    const std::string prefix(DirectoryPrefix(spec));
    constexpr uint16_t kEveryEntry = _A_SUBDIR | _A_HIDDEN | _A_SYSTEM;
    FindRecord record{};
    if (FindFirst(spec.c_str(), kEveryEntry, &record) != 0) {
        Complain("File not found\n");
        return;
    }
    do {
        const std::string_view name(record.name);
        if (name == "." || name == "..") continue;
        const std::string host = dos::HostPath(prefix + std::string(name));
        Say(Padded(name, 13));
        console_.WriteTerminal(std::filesystem::path(host).filename().string());
        Say((record.attributes & _A_SUBDIR) ? "\\\n" : "\n");
    } while (FindNext(&record) == 0);
}

}  // namespace ombrel::shell
