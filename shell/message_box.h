// Answering the modules' message boxes: the --answers list first, in order, then the
// user at the terminal, and No when there is nobody to ask, said on standard error.
// Never Yes without a yes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/charset.h"
#include "shell/options.h"

namespace ombrel::shell {

// Asks the user one question and reads one line; std::nullopt at the end of input.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual void Show(std::string_view text) = 0;  // in the terminal's encoding
    virtual std::optional<std::string> ReadLine() = 0;
};

// Opens the controlling terminal (/dev/tty), never standard input, which may be a pipe
// of command lines; nullptr when the process has none.
using TerminalOpener = std::function<std::unique_ptr<Terminal>()>;
std::unique_ptr<Terminal> OpenControllingTerminal();

// "y" / "yes" and "n" / "no", in any case; std::nullopt for anything else.
std::optional<Answer> ParseAnswer(std::string_view reply);

// Hears, in the terminal's encoding, the line that says which question went unasked
// and what it got: "ombrel: CAPTION: TEXT -> No (no terminal; see --answers)\n".
using UnaskedReporter = std::function<void(std::string_view line)>;

class MessageBoxAnswerer {
public:
    MessageBoxAnswerer(std::vector<Answer> answers, TerminalOpener open_terminal,
                       const ByteTable& terminal_table, UnaskedReporter report_unasked = {});

    // IDYES / IDNO for a Yes/No box; IDOK for any other, which asks nothing. The texts
    // are in Windows-1252.
    int16_t Respond(std::string_view text, std::string_view caption, uint32_t style);

private:
    int16_t AskTerminal(std::string_view text, std::string_view caption);

    std::vector<shell::Answer> answers_;
    size_t next_answer_ = 0;
    TerminalOpener open_terminal_;
    const ByteTable& terminal_table_;
    UnaskedReporter report_unasked_;
};

}  // namespace ombrel::shell
