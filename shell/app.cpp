// Setting up one run of ombrel: the options checked, the trace opened, the modules found,
// the drives mounted, the host window, hooks and dialog driver registered; then the lines run.
#include "shell/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ombkit/host.h"
#include "platform/drives.h"
#include "platform/faults.h"
#include "platform/host.h"
#include "platform/loader.h"
#include "shell/charset.h"
#include "shell/dialog.h"
#include "shell/host_window.h"
#include "shell/interactive.h"
#include "shell/message_box.h"
#include "shell/module_catalog.h"
#include "shell/modules.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace ombrel::shell {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitCannotGoOn = 1;

int UsageFailure(std::string_view message) {
    std::cerr << "ombrel: " << message << "\nTry 'ombrel --help' for more information.\n";
    return kExitUsage;
}

// Opens the --trace destination; -1 when it cannot be written.
int OpenTrace(const std::string& name) {
    if (name == "-") return STDERR_FILENO;
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Mounts, labels, the current drive and the current directory, in that order: --cd may
// name a path on the drive --drive chose. Returns why not, or an empty string.
std::string SetUpDrives(const Options& options, const WordConverter& converter) {
    std::vector<MountRequest> mounts = options.mounts;
    if (mounts.empty()) {
        std::error_code error;
        const auto here = std::filesystem::current_path(error);
        if (error) return "no --mount, and the current directory is gone: " + error.message();
        mounts.push_back({'C', here.string()});
    }
    for (const MountRequest& mount : mounts)
        if (auto error = dos::Mount(mount.letter, mount.host_dir); !error.empty())
            return "--mount " + std::string(1, mount.letter) + ": " + error;
    for (const LabelRequest& label : options.labels) {
        const auto text = converter.ToWindows(label.label);
        if (!text) return "--label: a character the Windows character set does not have";
        if (auto error = dos::SetLabel(label.letter, *text); !error.empty())
            return "--label " + std::string(1, label.letter) + ": " + error;
    }
    char drive = options.drive.value_or(0);
    if (drive == 0)
        for (char letter = 'A'; letter <= 'Z' && drive == 0; ++letter)
            if (dos::IsMounted(letter)) drive = letter;
    if (!dos::SelectDrive(drive)) return "--drive " + std::string(1, drive) + ": not mounted";
    if (options.cd) {
        const auto path = converter.ToWindows(*options.cd);
        if (!path) return "--cd: a character the Windows character set does not have";
        if (auto error = dos::ChangeDirectory(*path); !error.empty()) return "--cd: " + error;
    }
    return {};
}

// The handlers USER and OMBKIT call into the host, taken back before what they refer to
// goes away.
class HostHooks {
public:
    HostHooks(Console& console, Trace& trace, MessageBoxAnswerer& answerer,
              std::shared_ptr<HostDialogs> dialogs) {
        user::SetMessageBoxHandler([&console, &trace, &answerer](HWND, std::string_view text,
                                                                 std::string_view caption,
                                                                 UINT style) {
            console.Flush();  // what the module printed so far belongs before the question
            const int16_t result = answerer.Respond(text, caption, style);
            trace.MessageBox(text, caption, style, result);
            return result;
        });
        ombkit::SetYieldHook([&trace] { trace.Yield(); });
        user::SetDialogHost(std::move(dialogs));
    }
    ~HostHooks() {
        user::SetDialogHost(nullptr);
        ombkit::SetYieldHook(nullptr);
        user::SetMessageBoxHandler(nullptr);
    }
    HostHooks(const HostHooks&) = delete;
    HostHooks& operator=(const HostHooks&) = delete;
};

// The -c lines, else the prompt on a terminal, else the lines of standard input.
void RunCommandLines(const Options& options, CommandShell& shell, const ByteTable& terminal_table) {
    if (!options.lines.empty()) {
        for (const std::string& line : options.lines)
            if (shell.Run(line) == LineOutcome::kExit) break;
    } else if (::isatty(STDIN_FILENO)) {
        RunPrompt(shell, [&terminal_table] {
            std::string prompt;
            AppendConverted(terminal_table, dos::CurrentDirectory(dos::CurrentDrive()), prompt);
            return prompt + ">";
        });
    } else {
        RunLines(shell, std::cin);
    }
}

}  // namespace

int RunOmbrel(int argc, char** argv) {
    kernel::FailAllocationsFromEnvironment();
    dos::FailFileIoFromEnvironment();

    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = ParseOptions(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) return UsageFailure(error->message);
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << "ombrel " OMBREL_VERSION "\n";
        return 0;
    }

    std::setlocale(LC_ALL, "");
    const std::string codeset = TerminalCodeset();
    const ByteTable terminal_table = ByteTable::Build(codeset);
    const ByteTable utf8_table = codeset == "UTF-8" ? terminal_table : ByteTable::Build("UTF-8");
    const WordConverter converter(codeset);

    const int trace_fd = options.trace_file ? OpenTrace(*options.trace_file) : -1;
    if (options.trace_file && trace_fd < 0)
        return UsageFailure("--trace: cannot write '" + *options.trace_file + "'");
    Trace trace(trace_fd, trace_fd != STDERR_FILENO, utf8_table);

    const std::string module_dir = options.modules_dir.value_or(DefaultModuleDirectory());
    std::vector<std::string> warnings;
    const std::vector<ModuleInfo> modules = ScanModules(module_dir, warnings);
    for (const std::string& warning : warnings) std::cerr << "ombrel: " << warning << '\n';
    if (modules.empty()) {
        std::cerr << "ombrel: no modules found in " << module_dir << '\n';
        return kExitCannotGoOn;
    }

    Console console(STDOUT_FILENO, ::isatty(STDOUT_FILENO) != 0, terminal_table);
    if (options.list_modules) {
        console.Write(FormatModuleList(modules));
        return 0;
    }
    if (const std::string error = SetUpDrives(options, converter); !error.empty())
        return UsageFailure(error);

    HostWindow window(console, trace, ColumnCount(options.columns, STDOUT_FILENO));
    MessageBoxAnswerer answerer(options.answers, OpenControllingTerminal, terminal_table);
    const auto dialogs = std::make_shared<HostDialogs>(options.dialog_keys, OpenKeyTerminal,
                                                       console, trace, terminal_table);
    HostHooks hooks(console, trace, answerer, dialogs);
    LoadedModules loaded(trace);
    CommandShell shell(modules, loaded, console, converter, window.handle());
    shell.OnDialogReturned([&dialogs](int16_t returned) { dialogs->Returned(returned); });

    RunCommandLines(options, shell, terminal_table);
    return 0;
}

}  // namespace ombrel::shell
