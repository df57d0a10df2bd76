// The interactive prompt over libedit, and command lines read from a pipe or a file.
#include "shell/interactive.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ombrel::shell {
namespace {

struct FreeLine {
    void operator()(char* line) const { std::free(line); }
};

}  // namespace

void RunPrompt(CommandShell& shell, const std::function<std::string()>& prompt) {
    // Tab is a character of the line: completing host file names would offer names
    // that are not the DOS names of the drives.
    rl_bind_key('\t', rl_insert);
    while (true) {
        const std::string text = prompt();
        const std::unique_ptr<char, FreeLine> line(readline(text.c_str()));
        if (!line) {
            std::fputs("\n", stdout);  // the prompt's line ends on Ctrl-D as well
            std::fflush(stdout);
            return;
        }
        if (line.get()[0] != '\0') add_history(line.get());
        if (shell.Run(line.get()) == LineOutcome::kExit) return;
    }
}

void RunLines(CommandShell& shell, std::istream& input) {
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (shell.Run(line) == LineOutcome::kExit) return;
    }
}

}  // namespace ombrel::shell
