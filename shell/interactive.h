// Where command lines come from without -c: the prompt with line editing and history on
// a terminal, else one command line per line of standard input.
#pragma once

#include <functional>
#include <istream>
#include <string>

#include "shell/shell.h"

namespace ombrel::shell {

// Prompts with `prompt()` (in the terminal's encoding, e.g. "C:\SRC>") until the end of
// input or exit.
void RunPrompt(CommandShell& shell, const std::function<std::string()>& prompt);

// Runs each line of `input` in order until its end or exit. A CR before the LF, as a
// file from DOS has it, is not part of the line.
void RunLines(CommandShell& shell, std::istream& input);

}  // namespace ombrel::shell
