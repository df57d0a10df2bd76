// Running one command line: the host's own commands first (cd, chdir, X:, about, options,
// exit), then the module the command word names.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/charset.h"
#include "shell/module_catalog.h"
#include "shell/modules.h"
#include "shell/output.h"

namespace ombrel::shell {

enum class LineOutcome { kContinue, kExit };

class CommandShell {
public:
    CommandShell(std::span<const ModuleInfo> modules, LoadedModules& loaded, Console& console,
                 const WordConverter& converter, HWND window);

    // `line` is in the terminal's encoding. The console is flushed before it returns.
    LineOutcome Run(std::string_view line);

    // Hears what SHOWABOUT / SHOWOPTIONS returned, after each "about" and "options".
    void OnDialogReturned(std::function<void(int16_t returned)> observer) {
        dialog_returned_ = std::move(observer);
    }

private:
    LineOutcome RunWords(const std::vector<std::string>& words);
    void ChangeDirectory(std::span<const std::string> arguments);
    void ShowDialog(std::span<const std::string> arguments, DialogEntry entry);
    void RunModule(const ModuleInfo& module, std::span<const std::string> words);
    void Say(std::string_view windows_text) { console_.Write(windows_text); }

    std::span<const ModuleInfo> modules_;
    LoadedModules& loaded_;
    Console& console_;
    const WordConverter& converter_;
    HWND window_;
    std::function<void(int16_t)> dialog_returned_;
};

// "X:" alone names drive X; the letter in upper case, or 0.
char DriveWord(std::string_view word);

}  // namespace ombrel::shell
