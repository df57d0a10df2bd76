// The host's dialog driver: keys to messages, the drawing on the terminal or, without
// one, on standard output, and the trace of every dialog.
#include "shell/dialog.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/api/user.h"
#include "shell/interrupts.h"
#include "shell/write_all.h"

namespace ombrel::shell {
namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlW = 0x17;
constexpr char kEscape = 0x1B;

// The controlling terminal with line editing, echo and signal keys off, so keys arrive
// one by one and Ctrl-C is a key of the dialog; the settings come back when it is closed.
class RawTerminal final : public KeyTerminal {
public:
    RawTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
    ~RawTerminal() override {
        ::tcsetattr(fd_, TCSANOW, &saved_);
        ::close(fd_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    void Show(std::string_view text) override { WriteAll(fd_, text.data(), text.size()); }

    std::optional<DialogKey> ReadKey() override {
        while (true) {
            // A key that sends a sequence (an arrow: ESC [ A) arrives in one read, and
            // is not taken for Escape.
            char keys[16];
            const ssize_t got = interrupts::WaitReadable(fd_) ? ::read(fd_, keys, sizeof keys)
                                                              : (errno = EINTR, -1);
            if (got < 0 && errno == EINTR) {
                // SIGHUP or SIGTERM: the dialog is closed, as is the run. A SIGINT sent
                // from elsewhere is Ctrl-C, which closes the dialog alone.
                if (interrupts::Ending()) return std::nullopt;
                if (interrupts::Received() == 0) continue;
                interrupts::Forget();
                return DialogKey::kClose;
            }
            if (got <= 0) return std::nullopt;
            if (got == 1)
                if (const auto key = KeyOf(keys[0])) return key;
        }
    }

private:
    static std::optional<DialogKey> KeyOf(char c) {
        switch (c) {
            case '\r':
            case '\n':
                return DialogKey::kEnter;
            case ' ':
                return DialogKey::kSpace;
            case '\t':
                return DialogKey::kTab;
            case kEscape:
                return DialogKey::kEscape;
            case kCtrlW:
            case kCtrlC:
                return DialogKey::kClose;
            default:
                return std::nullopt;
        }
    }

    int fd_;
    termios saved_;
};

// The drawing as one text, each line ended with `line_end`.
std::string Drawing(const user::DialogTemplate& layout, const DialogState& state,
                    std::string_view line_end) {
    std::string text;
    for (const std::string& line : DrawDialog(layout, state)) {
        text += line;
        text += line_end;
    }
    return text;
}

}  // namespace

std::unique_ptr<KeyTerminal> OpenKeyTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return nullptr;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RawTerminal>(fd, saved);
}

DialogSession::DialogSession(const user::DialogTemplate& layout)
    : layout_(layout), state_{kNoFocus, std::vector<bool>(layout.controls.size(), false)} {
    for (size_t i = 0; i < layout.controls.size() && state_.focus == kNoFocus; ++i)
        if (layout.controls[i].kind == user::ControlKind::kButton) state_.focus = i;
    if (state_.focus == kNoFocus) MoveFocus();
}

bool DialogSession::IsFocusable(size_t index) const {
    const user::ControlKind kind = layout_.controls[index].kind;
    return kind == user::ControlKind::kButton || kind == user::ControlKind::kCheckBox;
}

// To the next button or check box in template order, round to the first.
void DialogSession::MoveFocus() {
    const size_t count = layout_.controls.size();
    const size_t from = state_.focus == kNoFocus ? count - 1 : state_.focus;
    for (size_t step = 1; step <= count; ++step) {
        const size_t candidate = (from + step) % count;
        if (IsFocusable(candidate)) {
            state_.focus = candidate;
            return;
        }
    }
}

void DialogSession::Press(DialogKey key, user::ModalDialog& dialog) {
    const user::DialogControl* focused =
        state_.focus == kNoFocus ? nullptr : &layout_.controls[state_.focus];
    const bool on_button = focused != nullptr && focused->kind == user::ControlKind::kButton;
    const auto command = [&dialog](int16_t id) {
        dialog.Send(WM_COMMAND, static_cast<WPARAM>(id));
    };
    switch (key) {
        case DialogKey::kEnter:
            command(on_button ? focused->id : IDOK);
            break;
        case DialogKey::kSpace:
            if (on_button) {
                command(focused->id);
            } else if (focused != nullptr) {
                state_.checked[state_.focus] = !state_.checked[state_.focus];
            }
            break;
        case DialogKey::kTab:
            if (!layout_.controls.empty()) MoveFocus();
            break;
        case DialogKey::kEscape:
            command(IDCANCEL);
            break;
        case DialogKey::kClose:
            dialog.Send(WM_CLOSE, 0);
            break;
    }
}

HostDialogs::HostDialogs(std::vector<DialogKey> keys, KeyTerminalOpener open_terminal,
                         Console& console, Trace& trace, const ByteTable& terminal_table)
    : keys_(std::move(keys)),
      open_terminal_(std::move(open_terminal)),
      console_(console),
      trace_(trace),
      terminal_table_(terminal_table) {}

void HostDialogs::Created(const user::ModalDialog& dialog) {
    std::vector<TraceControl> controls;
    for (const user::DialogControl& control : dialog.layout().controls)
        controls.push_back({ControlKindName(control.kind), control.id, control.x, control.y,
                            control.cx, control.cy, control.text, control.style});
    trace_.Dialog(dialog.module(), dialog.template_name(), dialog.layout().caption, controls);
    end_result_ = -1;
}

void HostDialogs::Delivered(const user::ModalDialog& dialog, UINT message, WPARAM wparam,
                            BOOL result) {
    trace_.DialogMessage(message, wparam, result);
    if (dialog.ended()) end_result_ = dialog.result();
}

void HostDialogs::Returned(int16_t returned) {
    if (!end_result_) return;  // no dialog was created
    trace_.DialogEnd(*end_result_, returned);
    end_result_.reset();
}

void HostDialogs::Run(user::ModalDialog& dialog) {
    DialogSession session(dialog.layout());
    const std::unique_ptr<KeyTerminal> terminal = open_terminal_ ? open_terminal_() : nullptr;
    if (terminal) {
        RunOnTerminal(dialog, session, *terminal);
        return;
    }
    while (!dialog.ended() && next_key_ < keys_.size()) session.Press(keys_[next_key_++], dialog);
    if (dialog.ended()) return;
    // Nobody to ask: what the dialog looks like, then the answer a user would most
    // likely give.
    console_.Write(Drawing(dialog.layout(), session.state(), "\n"));
    console_.Flush();
    dialog.Send(WM_COMMAND, static_cast<WPARAM>(IDOK));
}

void HostDialogs::RunOnTerminal(user::ModalDialog& dialog, DialogSession& session,
                                KeyTerminal& terminal) {
    size_t shown_lines = 0;
    const auto show = [&] {
        std::string text;
        if (shown_lines > 0)
            text = "\x1b[" + std::to_string(shown_lines) + "A\r";  // redraw in place
        const std::string drawing = Drawing(dialog.layout(), session.state(), "\r\n");
        AppendConverted(terminal_table_, drawing, text);
        terminal.Show(text);
        shown_lines = DrawDialog(dialog.layout(), session.state()).size();
    };
    show();
    while (!dialog.ended()) {
        std::optional<DialogKey> key;
        if (next_key_ < keys_.size()) {
            key = keys_[next_key_++];
        } else {
            key = terminal.ReadKey();
        }
        if (!key) {
            dialog.Send(WM_CLOSE, 0);  // the terminal went away: as if its window were closed
            return;
        }
        session.Press(*key, dialog);
        show();
    }
}

}  // namespace ombrel::shell
