// The host's side of modal dialogs: it draws each dialog and turns keys into messages
// for the module's dialog procedure. Keys come from --dialog-keys first, then from the
// terminal; with no terminal the dialog is printed once and answered with OK. Every
// dialog, message and end goes to the trace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/user/host.h"
#include "shell/charset.h"
#include "shell/dialog_drawing.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/trace.h"

namespace ombrel::shell {

// The keys of one dialog: the focus moves among its buttons and check boxes, starting on
// its first button.
class DialogSession {
public:
    explicit DialogSession(const user::DialogTemplate& layout);

    // Enter sends the focused button's command (IDOK from a check box, the dialog's
    // default), Space a button's command or ticks a check box, Tab moves the focus,
    // Escape sends IDCANCEL, Close sends WM_CLOSE.
    void Press(DialogKey key, user::ModalDialog& dialog);

    const DialogState& state() const { return state_; }

private:
    bool IsFocusable(size_t index) const;
    void MoveFocus();

    const user::DialogTemplate& layout_;
    DialogState state_;
};

// The terminal a dialog is shown on and its keys read from.
class KeyTerminal {
public:
    virtual ~KeyTerminal() = default;
    virtual void Show(std::string_view text) = 0;  // in the terminal's encoding
    // The next key the dialogs know; std::nullopt when the terminal is gone.
    virtual std::optional<DialogKey> ReadKey() = 0;
};
using KeyTerminalOpener = std::function<std::unique_ptr<KeyTerminal>()>;

// The controlling terminal (/dev/tty) in raw mode while it is open; nullptr without one.
std::unique_ptr<KeyTerminal> OpenKeyTerminal();

class HostDialogs final : public user::DialogHost {
public:
    HostDialogs(std::vector<DialogKey> keys, KeyTerminalOpener open_terminal, Console& console,
                Trace& trace, const ByteTable& terminal_table);

    void Created(const user::ModalDialog& dialog) override;
    void Delivered(const user::ModalDialog& dialog, UINT message, WPARAM wparam,
                   BOOL result) override;
    void Run(user::ModalDialog& dialog) override;

    // SHOWABOUT or SHOWOPTIONS returned `returned`: the end of the dialog it showed, if it
    // could show one, goes to the trace.
    void Returned(int16_t returned);

private:
    void RunOnTerminal(user::ModalDialog& dialog, DialogSession& session, KeyTerminal& terminal);

    std::vector<DialogKey> keys_;
    size_t next_key_ = 0;
    KeyTerminalOpener open_terminal_;
    Console& console_;
    Trace& trace_;
    const ByteTable& terminal_table_;
    std::optional<int16_t> end_result_;  // of the last dialog created: -1 until it ends
};

}  // namespace ombrel::shell
