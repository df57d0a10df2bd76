// Setting up one run of ombrel: the options checked, the trace opened, the modules found,
// the drives mounted, the host window, hooks and dialog driver registered; then the lines run.
#include "shell/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ombkit/host.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/text/encoding.h"
#include "platform/loader/loader.h"
#include "platform/support/faults.h"
#include "platform/user/host.h"
#include "shell/charset.h"
#include "shell/dialog.h"
#include "shell/host_window.h"
#include "shell/interactive.h"
#include "shell/interrupts.h"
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
constexpr int kExitLineFailed = 1;
constexpr int kExitInterrupted = 130;
static_assert(kExitOutputGone == 128 + SIGPIPE);
constexpr std::string_view kInvalidDrive = "Invalid drive specification";

int UsageFailure(std::string_view message) {
    std::cerr << "ombrel: " << message << "\nTry 'ombrel --help' for more information.\n";
    return kExitUsage;
}

// Opens the --trace destination, or says why not. A FIFO with no reader is refused
// rather than waited for; a file is emptied only once it is open for writing.
std::variant<int, std::string> OpenTrace(const std::string& name) {
    if (name == "-") return STDERR_FILENO;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ENXIO) return "--trace: nothing reads the FIFO '" + name + "'";
        return "--trace: cannot write '" + name + "': " + std::strerror(errno);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return "--trace: cannot empty '" + name + "'";
    }
    return fd;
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
        if (const auto mounted = dos::Mount(mount.letter, mount.host_dir); !mounted)
            return "--mount " + std::string(1, mount.letter) + ": " + mounted.error();
    for (const LabelRequest& label : options.labels) {
        const auto text = converter.ToWindows(label.label);
        if (!text) return "--label: a character the Windows character set does not have";
        if (const auto labelled = dos::SetLabel(label.letter, *text); !labelled)
            return "--label " + std::string(1, label.letter) + ": " +
                   (dos::IsMounted(label.letter) ? labelled.error() : std::string(kInvalidDrive));
    }
    char drive = options.drive.value_or(0);
    if (drive == 0)
        for (char letter = 'A'; letter <= 'Z' && drive == 0; ++letter)
            if (dos::IsMounted(letter)) drive = letter;
    if (!dos::SelectDrive(drive))
        return "--drive " + std::string(1, drive) + ": " + std::string(kInvalidDrive);
    if (options.cd) {
        const auto path = converter.ToWindows(*options.cd);
        if (!path) return "--cd: a character the Windows character set does not have";
        if (const auto changed = dos::ChangeDirectory(*path); !changed) {
            const std::string& error = changed.error();
            return "--cd " + *options.cd + ": " +
                   (error == "Invalid drive" ? std::string(kInvalidDrive) : error);
        }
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
            RunningCommand::Cancelled();  // a Ctrl-C at the question comes before its answer
            trace.MessageBox(text, caption, style, result);
            return result;
        });
        ombkit::SetYieldHook([&trace] {
            RunningCommand::Cancelled();
            trace.Yield();
        });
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

// The -c lines, else the prompt on a terminal, else the lines of standard input. False
// when a run without a prompt was cancelled: no further line ran.
bool RunCommandLines(const Options& options, CommandShell& shell, Console& console,
                     const ByteTable& terminal_table, const WordConverter& converter) {
    if (!options.lines.empty()) {
        for (const std::string& line : options.lines) {
            if (interrupts::Received() != 0) return false;
            const LineOutcome outcome = shell.Run(line);
            if (shell.cancelled()) return false;
            if (outcome == LineOutcome::kExit) break;
        }
        return interrupts::Received() == 0;
    }
    if (::isatty(STDIN_FILENO)) {
        RunPrompt(shell, console, terminal_table, converter, [&terminal_table] {
            std::string prompt;
            AppendConverted(terminal_table, dos::CurrentDirectory(dos::CurrentDrive()), prompt);
            return prompt + ">";
        });
        return true;
    }
    return RunLines(shell, std::cin);
}

// Says on standard error when output was lost; the status for it, or 0. A reader that
// went away is no error to report: the run ends as cat and grep end there.
int ReportOutput(const Console& console) {
    if (console.error() == 0) return 0;
    if (console.error() == EPIPE) return kExitOutputGone;
    std::cerr << "ombrel: cannot write the output: " << std::strerror(console.error()) << '\n';
    return kExitLineFailed;
}

// Output into a file or a pipe is written by a second thread while the lines run. Not
// with a trace: its events and the output may go to one file, in the order they come.
// The test suites run once more with OMBREL_WRITE_BEHIND_ALWAYS set, so that every
// run they trace (into a file of its own) has its writer thread as well.
bool WantsWriterThread(const Trace& trace) {
    static const bool always = std::getenv("OMBREL_WRITE_BEHIND_ALWAYS") != nullptr;
    struct stat status {};
    return (always || !trace.enabled()) && ::fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode));
}

// The writer thread while the lines run; it has ended before the modules are unloaded.
class WriterThreadScope {
public:
    WriterThreadScope(Console& console, bool on) : console_(console) {
        if (on) console_.SetWriterThread(true);
    }
    ~WriterThreadScope() { console_.SetWriterThread(false); }
    WriterThreadScope(const WriterThreadScope&) = delete;
    WriterThreadScope& operator=(const WriterThreadScope&) = delete;

private:
    Console& console_;
};

int RunWithTrace(const Options& options, const std::vector<ModuleInfo>& modules, Console& console,
                 Console& errors, Trace& trace, const ByteTable& terminal_table,
                 const WordConverter& converter) {
    bool completed = true;
    int status = 0;
    {
        HostWindow window(console, trace, ColumnCount(options.columns, STDOUT_FILENO));
        MessageBoxAnswerer answerer(options.answers, OpenControllingTerminal, terminal_table,
                                    [&errors](std::string_view line) {
                                        errors.WriteTerminal(line);
                                        errors.Flush();
                                    });
        const auto dialogs = std::make_shared<HostDialogs>(options.dialog_keys, OpenKeyTerminal,
                                                           console, trace, terminal_table);
        HostHooks hooks(console, trace, answerer, dialogs);
        LoadedModules loaded(trace);
        CommandShell shell(modules, loaded, console, errors, converter, window,
                           ::isatty(STDOUT_FILENO) != 0);
        shell.OnDialogReturned([&dialogs](int16_t returned) { dialogs->Returned(returned); });
        const WriterThreadScope writer(console, WantsWriterThread(trace));

        completed = RunCommandLines(options, shell, console, terminal_table, converter);
        status = shell.status();
        console.Flush();
    }  // every module unloaded: WEP has run
    if (interrupts::Ending()) return 128 + interrupts::Received();
    if (const int output = ReportOutput(console); output != 0) return output;
    if (!completed) {
        errors.Write("^C\n");
        errors.Flush();
        return kExitInterrupted;
    }
    return status;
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

    const std::string module_dir = options.modules_dir.value_or(DefaultModuleDirectory());
    std::vector<std::string> warnings;
    const std::vector<ModuleInfo> modules = ScanModules(module_dir, warnings);
    for (const std::string& warning : warnings) std::cerr << "ombrel: " << warning << '\n';
    if (modules.empty()) {
        std::cerr << "ombrel: no modules found in " << module_dir << '\n';
        return kExitCannotGoOn;
    }

    interrupts::Install();
    const bool decode_utf8 = options.text_encoding == TextDecoding::kAuto;
    // UTF-8 that the decoding of text files left as it was goes out as it is, on a UTF-8
    // terminal; elsewhere its bytes are Windows-1252.
    Console console(STDOUT_FILENO, ::isatty(STDOUT_FILENO) != 0, terminal_table,
                    decode_utf8 && codeset == "UTF-8");
    Console errors(STDERR_FILENO, false, terminal_table);
    console.OnError([](int error) {
        if (error == EPIPE) interrupts::OutputGone();
    });
    if (options.list_modules) {
        console.Write(FormatModuleList(modules));
        console.Flush();
        return ReportOutput(console);
    }
    if (const std::string error = SetUpDrives(options, converter); !error.empty())
        return UsageFailure(error);
    std::optional<Trace> trace;
    if (options.trace_file) {
        auto opened = OpenTrace(*options.trace_file);
        if (const auto* error = std::get_if<std::string>(&opened)) return UsageFailure(*error);
        const int fd = std::get<int>(opened);
        trace.emplace(fd, fd != STDERR_FILENO, utf8_table);
    } else {
        trace.emplace();
    }
    dos::SetTextEncoding(decode_utf8 ? dos::TextEncoding::kAuto : dos::TextEncoding::kWindows1252);

    const int status =
        RunWithTrace(options, modules, console, errors, *trace, terminal_table, converter);
    return status;
}

void EndAsKilledBySigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    ::raise(SIGPIPE);
}

}  // namespace ombrel::shell
