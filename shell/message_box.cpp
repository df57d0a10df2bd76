// The message-box answerer and the controlling terminal it asks.
#include "shell/message_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/api/user.h"
#include "shell/interrupts.h"
#include "shell/write_all.h"

namespace ombrel::shell {
namespace {

// Applied to the style before the comparison, so MB_YESNO | MB_ICONQUESTION still counts as a
// Yes/No box.
constexpr uint32_t kButtonMask = 0x000F;

class ControllingTerminal final : public Terminal {
public:
    explicit ControllingTerminal(int fd) : fd_(fd) {}
    // Owns the descriptor. AskTerminal opens a terminal for each question it puts and drops it on
    // return, so nothing stays open between boxes.
    ~ControllingTerminal() override { ::close(fd_); }

    void Show(std::string_view text) override { WriteAll(fd_, text.data(), text.size()); }

    std::optional<std::string> ReadLine() override {
        std::string line;
        char c = 0;
        while (true) {
            // A reply is short; the tty is line-buffered.
            const ssize_t got =
                interrupts::WaitReadable(fd_) ? ::read(fd_, &c, 1) : (errno = EINTR, -1);
            // A signal cancels the command, and the box gets No.
            if (got < 0 && errno == EINTR && interrupts::Received() == 0) continue;
            // What was typed so far is dropped with the failed read: a "y" without its Enter is no
            // answer.
            if (got < 0) return std::nullopt;
            // End of input after some characters still yields them as a reply; only with nothing
            // read is it the end.
            if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
            if (c == '\n') return line;
            line += c;
        }
    }

private:
    int fd_;
};

// The result is a view into the argument and lives no longer than it; ParseAnswer copies it at
// once.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::unique_ptr<Terminal> OpenControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    return std::make_unique<ControllingTerminal>(fd);
}

// " Yes\r" is trimmed to "Yes", lowered to "yes" and gives kYes; "yep" or an empty line gives
// std::nullopt, and AskTerminal asks again.
std::optional<Answer> ParseAnswer(std::string_view reply) {
    std::string lower(Trim(reply));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "y" || lower == "yes") return Answer::kYes;
    if (lower == "n" || lower == "no") return Answer::kNo;
    return std::nullopt;
}

// The table is kept by reference and must outlive the answerer.
MessageBoxAnswerer::MessageBoxAnswerer(std::vector<shell::Answer> answers,
                                       TerminalOpener open_terminal,
                                       const ByteTable& terminal_table,
                                       UnaskedReporter report_unasked)
    : answers_(std::move(answers)),
      open_terminal_(std::move(open_terminal)),
      terminal_table_(terminal_table),
      report_unasked_(std::move(report_unasked)) {}

int16_t MessageBoxAnswerer::Respond(std::string_view text, std::string_view caption,
                                    uint32_t style) {
    // Returns before the list is looked at, so a box with other buttons uses up no answer.
    if ((style & kButtonMask) != MB_YESNO) return IDOK;
    // The index only moves forward: with the answers yes, no, the first two Yes/No boxes get IDYES
    // and IDNO, and the third goes to the terminal.
    if (next_answer_ < answers_.size())
        return answers_[next_answer_++] == Answer::kYes ? IDYES : IDNO;
    return AskTerminal(text, caption);
}

int16_t MessageBoxAnswerer::AskTerminal(std::string_view text, std::string_view caption) {
    // An empty opener counts as having no terminal.
    const std::unique_ptr<Terminal> terminal = open_terminal_ ? open_terminal_() : nullptr;
    if (!terminal) {
        // Not unseen: a run without a terminal says what it was asked and what it took.
        if (report_unasked_) {
            std::string line = "ombrel: ";
            AppendConverted(terminal_table_, caption, line);
            line += ": ";
            AppendConverted(terminal_table_, text, line);
            line += " -> No (no terminal; see --answers)\n";
            report_unasked_(line);
        }
        return IDNO;
    }
    std::string question = "\n";
    AppendConverted(terminal_table_, caption, question);
    question += "\n";
    AppendConverted(terminal_table_, text, question);
    question += "\n";
    terminal->Show(question);
    // Only the short prompt repeats; the caption and text are shown once. The loop ends with a
    // recognised answer or a failed or ended read, which is No.
    while (true) {
        terminal->Show("Yes or No (y/n)? ");
        const auto reply = terminal->ReadLine();
        if (!reply) return IDNO;
        if (const auto answer = ParseAnswer(*reply)) return *answer == Answer::kYes ? IDYES : IDNO;
    }
}

}  // namespace ombrel::shell
