// What the host registers with the stand-in USER: its window, its answer to message
// boxes, and its driver for modal dialogs. C++ API for the host and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/api.h"
#include "platform/api/user.h"

OMBPLAT_API_BEGIN

namespace ombrel::user {

HWND RegisterWindow(WNDPROC procedure);
void UnregisterWindow(HWND window);

// Answers MessageBox: IDYES / IDNO / IDOK. Without a handler MessageBox answers IDNO
// for MB_YESNO (never Yes without an explicit yes) and IDOK otherwise.
using MessageBoxHandler =
    std::function<int16_t(HWND owner, std::string_view text, std::string_view caption, UINT style)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// ---- Modal dialogs from the module's own resources. DialogBox finds the template by
// its name in the module's name table and hands the dialog to the host's DialogHost.

// What a control is, from its window class and the low bits of its style.
enum class ControlKind { kStatic, kCentredStatic, kButton, kCheckBox };

struct DialogControl {
    ControlKind kind = ControlKind::kStatic;
    int16_t id = -1;                       // -1: a static text without an id of its own
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units, from the dialog's top left
    std::string text;                      // Windows character set; "&" marks the mnemonic
    uint32_t style = 0;
};

struct DialogTemplate {
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string caption;
    std::vector<DialogControl> controls;  // in template order
};

class DialogHost;

// One dialog while DialogBox runs it. The host sends it messages; its procedure ends it
// with EndDialog, and DialogBox then returns the result EndDialog was given.
class ModalDialog {
public:
    ModalDialog(HWND handle, HINSTANCE instance, std::string module, std::string template_name,
                DialogTemplate layout, DLGPROC procedure, DialogHost& host);

    HWND handle() const { return handle_; }
    HINSTANCE instance() const { return instance_; }
    const std::string& module() const { return module_; }                // "DIR"
    const std::string& template_name() const { return template_name_; }  // "ABOUT"
    const DialogTemplate& layout() const { return layout_; }

    // Calls the dialog procedure with the module's data segment current and tells the
    // host what it returned. Once the dialog has ended nothing is delivered: 0.
    BOOL Send(UINT message, WPARAM wparam, LPARAM lparam = 0);

    void End(int16_t result);
    bool ended() const { return ended_; }
    int16_t result() const { return result_; }

private:
    HWND handle_;
    HINSTANCE instance_;
    std::string module_;
    std::string template_name_;
    DialogTemplate layout_;
    DLGPROC procedure_;
    DialogHost& host_;
    bool ended_ = false;
    int16_t result_ = -1;
};

class DialogHost {
public:
    virtual ~DialogHost() = default;
    // The dialog exists; WM_INITDIALOG comes next.
    virtual void Created(const ModalDialog& dialog) = 0;
    // One message was delivered to the dialog procedure, which returned `result`.
    virtual void Delivered(const ModalDialog& dialog, UINT message, WPARAM wparam, BOOL result) = 0;
    // Sends the dialog its messages until it has ended. Returning with the dialog still
    // open (nothing more can come) destroys it, and DialogBox returns -1.
    virtual void Run(ModalDialog& dialog) = 0;
};

// DialogBox runs its dialogs with `host`; nullptr: no dialog can be created.
void SetDialogHost(std::shared_ptr<DialogHost> host);

}  // namespace ombrel::user

OMBPLAT_API_END
