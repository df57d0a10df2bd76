// One command line from text to words to the host command or module that carries it out.
#include "shell/shell.h"

#include "platform/drives.h"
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

}  // namespace

char DriveWord(std::string_view word) {
    if (word.size() != 2 || word[1] != ':') return 0;
    const char letter = word[0];
    if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') return letter;
    return 0;
}

CommandShell::CommandShell(std::span<const ModuleInfo> modules, LoadedModules& loaded,
                           Console& console, const WordConverter& converter, HWND window)
    : modules_(modules),
      loaded_(loaded),
      console_(console),
      converter_(converter),
      window_(window) {}

LineOutcome CommandShell::Run(std::string_view line) {
    LineOutcome outcome = LineOutcome::kContinue;
    // The whole line is converted before it is split, so that no character of the
    // terminal's encoding can be taken for a blank or a quote.
    if (const auto windows_line = converter_.ToWindows(line)) {
        outcome = RunWords(SplitWords(*windows_line));
    } else {
        Say(kRefusedLine);
    }
    console_.Flush();
    return outcome;
}

LineOutcome CommandShell::RunWords(const std::vector<std::string>& words) {
    if (words.empty()) return LineOutcome::kContinue;
    if (words.size() > kMostWords) {
        Say(kTooManyWords);
        return LineOutcome::kContinue;
    }
    const std::string command = AsciiLower(words[0]);
    const std::span<const std::string> arguments = std::span(words).subspan(1);
    if (command == "exit") return LineOutcome::kExit;
    if (command == "cd" || command == "chdir") {
        ChangeDirectory(arguments);
    } else if (command == "about") {
        ShowDialog(arguments, DialogEntry::kAbout);
    } else if (command == "options") {
        ShowDialog(arguments, DialogEntry::kOptions);
    } else if (const char drive = DriveWord(command); drive != 0 && arguments.empty()) {
        if (!dos::SelectDrive(drive)) Say(kInvalidDrive);
    } else if (const ModuleInfo* module = FindModule(modules_, words[0])) {
        RunModule(*module, words);
    } else {
        Say(kBadCommand);
    }
    return LineOutcome::kContinue;
}

void CommandShell::ChangeDirectory(std::span<const std::string> arguments) {
    if (arguments.size() > 1) {
        Say("Too many parameters\n");
        return;
    }
    // No path, or a drive alone: show that drive's current directory.
    const char drive = arguments.empty() ? dos::CurrentDrive() : DriveWord(arguments[0]);
    if (arguments.empty() || drive != 0) {
        if (drive == 0 || !dos::IsMounted(drive)) {
            Say(kInvalidDrive);
            return;
        }
        Say(dos::CurrentDirectory(drive));
        Say("\n");
        return;
    }
    if (const std::string reason = dos::ChangeDirectory(arguments[0]); !reason.empty()) {
        Say(reason);
        Say("\n");
    }
}

void CommandShell::ShowDialog(std::span<const std::string> arguments, DialogEntry entry) {
    if (arguments.size() != 1) {
        Say(entry == DialogEntry::kAbout ? "usage: about command\n" : "usage: options command\n");
        return;
    }
    const ModuleInfo* module = FindModule(modules_, arguments[0]);
    if (module == nullptr) {
        Say(kBadCommand);
        return;
    }
    console_.Flush();  // the dialog draws on the terminal after what is already shown
    const auto result = loaded_.ShowDialog(*module, window_, entry);
    if (const auto* failure = std::get_if<CallFailure>(&result)) {
        Say(failure->message);
        Say("\n");
    } else if (dialog_returned_) {
        dialog_returned_(std::get<int16_t>(result));
    }
}

void CommandShell::RunModule(const ModuleInfo& module, std::span<const std::string> words) {
    const auto result = loaded_.RunCommand(module, window_, words);
    if (const auto* failure = std::get_if<CallFailure>(&result)) {
        Say(failure->message);
        Say("\n");
    }
}

}  // namespace ombrel::shell
