// Where command lines come from without -c: the prompt with line editing, history and
// completion on a terminal, else one command line per line of standard input.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "shell/charset.h"
#include "shell/output.h"
#include "shell/shell.h"

namespace ombrel::shell {

// Prints a one-line hint (help, exit), then prompts with `prompt()` (in the terminal's
// encoding, e.g. "C:\SRC>") until the end of input, exit, SIGHUP or SIGTERM. The prompt
// always starts a line of its own; Ctrl-C drops the line being typed, or cancels the
// command that runs, and prompts again.
void RunPrompt(CommandShell& shell, Console& console, const ByteTable& terminal_table,
               const WordConverter& converter, const std::function<std::string()>& prompt);

// Runs each line of `input` in order until its end, exit, or a cancel (then false). A CR
// before the LF, as a file from DOS has it, is not part of the line.
bool RunLines(CommandShell& shell, std::istream& input);

// $XDG_STATE_HOME/ombrel/history, else ~/.local/state/ombrel/history; empty when neither
// can be named.
std::string HistoryFile();

}  // namespace ombrel::shell
