// Message boxes and modal dialogs: both are answered by what the host registered.
// A message box with nobody to answer it never says Yes. A dialog comes from the
// template its module's name table names, and lasts until its procedure ends it.
#include "platform/user/dialog.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dos/cancel.h"
#include "platform/kernel/segment.h"
#include "platform/loader/loader.h"
#include "platform/user/resources.h"

namespace ombrel::user {
namespace {

constexpr UINT kButtonsMask = 0x000F;
constexpr UINT kYesNoCancel = 0x0003;

struct Answerers {
    std::mutex mutex;
    MessageBoxHandler message_box;
    std::shared_ptr<DialogDriver> dialogs;
};

Answerers& State() {
    static Answerers answerers;
    return answerers;
}

// Copies taken under the lock, so a handler may itself set a new handler or open a box.
MessageBoxHandler CurrentMessageBoxHandler() {
    std::lock_guard lock(State().mutex);
    return State().message_box;
}

std::shared_ptr<DialogDriver> CurrentDialogDriver() {
    std::lock_guard lock(State().mutex);
    return State().dialogs;
}

int16_t DefaultAnswer(UINT style) {
    const UINT buttons = style & kButtonsMask;
    return buttons == MB_YESNO || buttons == kYesNoCancel ? IDNO : IDOK;
}

// A dialog's own window: messages sent to it with SendMessage are not answered, since
// the modules never send any; it exists so that the dialog has a handle of its own.
LRESULT DialogWindow(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

class WindowHandle {
public:
    WindowHandle() : handle_(RegisterWindow(&DialogWindow)) {}
    ~WindowHandle() { UnregisterWindow(handle_); }
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;
    HWND get() const { return handle_; }

private:
    HWND handle_;
};

class TemplateDialogDriver final : public DialogDriver {
public:
    explicit TemplateDialogDriver(std::shared_ptr<DialogHost> host) : host_(std::move(host)) {}

    int16_t Run(HINSTANCE instance, std::string_view template_name, HWND /*owner*/,
                DLGPROC procedure) override {
        const auto resources = kernel::ModuleResources(instance);
        if (!resources) return -1;
        auto layout = FindDialogTemplate(*resources, template_name, nullptr);
        if (!layout) return -1;
        const WindowHandle window;
        if (window.get() == 0) return -1;

        ModalDialog dialog(window.get(), instance, kernel::ModuleName(instance),
                           std::string(template_name), std::move(*layout), procedure, *host_);
        const Running running(*this, dialog);
        host_->Created(dialog);
        dialog.Send(WM_INITDIALOG, 0, 0);
        if (!dialog.ended()) host_->Run(dialog);
        return dialog.ended() ? dialog.result() : -1;
    }

    void End(HWND handle, int16_t result) override {
        std::lock_guard lock(mutex_);
        for (ModalDialog* dialog : running_)
            if (dialog->handle() == handle) dialog->End(result);
    }

private:
    // Lists the dialog with the running ones while it runs, so EndDialog can find it.
    class Running {
    public:
        Running(TemplateDialogDriver& driver, ModalDialog& dialog) : driver_(driver) {
            std::lock_guard lock(driver_.mutex_);
            driver_.running_.push_back(&dialog);
        }
        ~Running() {
            std::lock_guard lock(driver_.mutex_);
            driver_.running_.pop_back();
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        TemplateDialogDriver& driver_;
    };

    std::shared_ptr<DialogHost> host_;
    std::mutex mutex_;
    std::vector<ModalDialog*> running_;  // a dialog may open another: the newest last
};

}  // namespace

ModalDialog::ModalDialog(HWND handle, HINSTANCE instance, std::string module,
                         std::string template_name, DialogTemplate layout, DLGPROC procedure,
                         DialogHost& host)
    : handle_(handle),
      instance_(instance),
      module_(std::move(module)),
      template_name_(std::move(template_name)),
      layout_(std::move(layout)),
      procedure_(procedure),
      host_(host) {}

BOOL ModalDialog::Send(UINT message, WPARAM wparam, LPARAM lparam) {
    if (ended_) return 0;
    BOOL result = 0;
    {
        kernel::DataSegmentScope data_segment(instance_);
        result = procedure_(handle_, message, wparam, lparam);
    }
    host_.Delivered(*this, message, wparam, result);
    return result;
}

void ModalDialog::End(int16_t result) {
    ended_ = true;  // called twice in one message, the last result counts, as under Windows
    result_ = result;
}

std::shared_ptr<DialogDriver> MakeTemplateDialogDriver(std::shared_ptr<DialogHost> host) {
    return std::make_shared<TemplateDialogDriver>(std::move(host));
}

void SetDialogHost(std::shared_ptr<DialogHost> host) {
    SetDialogDriver(host ? MakeTemplateDialogDriver(std::move(host)) : nullptr);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(State().mutex);
    State().message_box = std::move(handler);
}

void SetDialogDriver(std::shared_ptr<DialogDriver> driver) {
    std::lock_guard lock(State().mutex);
    State().dialogs = std::move(driver);
}

}  // namespace ombrel::user

extern "C" {

/* MessageBox (USER.1) */
int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    const auto handler = ombrel::user::CurrentMessageBoxHandler();
    // A cancelled command asks nobody: the answer is No.
    if (!handler || ombrel::dos::CancelRequested()) return ombrel::user::DefaultAnswer(style);
    return handler(owner, text == nullptr ? "" : text, caption == nullptr ? "" : caption, style);
}

/* DialogBox (USER.87) */
int16_t DialogBox(HINSTANCE instance, LPCSTR template_name, HWND owner, FARPROC dialog_proc) {
    const auto driver = ombrel::user::CurrentDialogDriver();
    if (!driver || dialog_proc == nullptr) return -1;
    return driver->Run(instance, template_name == nullptr ? "" : template_name, owner,
                       reinterpret_cast<DLGPROC>(dialog_proc));
}

/* EndDialog (USER.88) */
void EndDialog(HWND dialog, int16_t result) {
    if (const auto driver = ombrel::user::CurrentDialogDriver()) driver->End(dialog, result);
}

}  // extern "C"
