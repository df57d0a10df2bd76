// Running one command line: the host's own commands first (cd, chdir, X:, about, options,
// help, names, cls, clear, exit), then the module the command word names; and the status
// each line leaves.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/charset.h"
#include "shell/host_window.h"
#include "shell/module_catalog.h"
#include "shell/modules.h"
#include "shell/output.h"

namespace ombrel::shell {

enum class LineOutcome { kContinue, kExit };

// The host's own command words, for help and completion.
std::span<const std::string_view> HostCommandWords();

class CommandShell {
public:
    // Module output and the host's answers go to `console`, the host's error lines to
    // `errors`. `screen`: the console is a terminal, whose screen cls and clear clear.
    CommandShell(std::span<const ModuleInfo> modules, LoadedModules& loaded, Console& console,
                 Console& errors, const WordConverter& converter, HostWindow& window,
                 bool screen);

    // `line` is in the terminal's encoding. The console is flushed before it returns.
    LineOutcome Run(std::string_view line);

    // The status of the last line run: 0 when it ran (whatever the command made of
    // it), 1 when it could not be run (an unknown command, a refused line, a module
    // that cannot be loaded), N after "exit N". A blank line and "exit" alone leave it
    // as it was. 0 before any line.
    int status() const { return status_; }
    // The last line's command was cancelled.
    bool cancelled() const { return cancelled_; }

    std::span<const ModuleInfo> modules() const { return modules_; }

    // Hears what SHOWABOUT / SHOWOPTIONS returned, after each "about" and "options".
    void OnDialogReturned(std::function<void(int16_t returned)> observer) {
        dialog_returned_ = std::move(observer);
    }

private:
    LineOutcome RunWords(const std::vector<std::string>& words);
    void ChangeDirectory(std::span<const std::string> arguments);
    void ShowDialog(std::span<const std::string> arguments, DialogEntry entry);
    void RunModule(const ModuleInfo& module, std::span<const std::string> words);
    void Help(std::span<const std::string> arguments);
    void Names(std::span<const std::string> arguments);
    LineOutcome Exit(std::span<const std::string> arguments);
    std::string UsageOf(const ModuleInfo& module);
    void Say(std::string_view windows_text) { console_.Write(windows_text); }
    // One of the host's error lines, after what the console holds.
    void Complain(std::string_view windows_text);
    void Fail(std::string_view windows_text) {
        Complain(windows_text);
        line_status_ = 1;
    }

    std::span<const ModuleInfo> modules_;
    LoadedModules& loaded_;
    Console& console_;
    Console& errors_;
    const WordConverter& converter_;
    HostWindow& window_;
    std::function<void(int16_t)> dialog_returned_;
    bool screen_;
    int status_ = 0;
    std::optional<int> line_status_;  // the status of the line that runs; none: as it was
    bool cancelled_ = false;
};

// "X:" alone names drive X; the letter in upper case, or 0.
char DriveWord(std::string_view word);

}  // namespace ombrel::shell
