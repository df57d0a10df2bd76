// Message boxes and modal dialogs: both are answered by what the host registered.
// A message box with nobody to answer it never says Yes.
#include "platform/src/user_dialog.h"

#include <mutex>
#include <utility>

#include "platform/host.h"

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

}  // namespace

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

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    const auto handler = ombrel::user::CurrentMessageBoxHandler();
    if (!handler) return ombrel::user::DefaultAnswer(style);
    return handler(owner, text == nullptr ? "" : text, caption == nullptr ? "" : caption, style);
}

int16_t DialogBox(HINSTANCE instance, LPCSTR template_name, HWND owner, FARPROC dialog_proc) {
    const auto driver = ombrel::user::CurrentDialogDriver();
    if (!driver || dialog_proc == nullptr) return -1;
    return driver->Run(instance, template_name == nullptr ? "" : template_name, owner,
                       reinterpret_cast<DLGPROC>(dialog_proc));
}

void EndDialog(HWND dialog, int16_t result) {
    if (const auto driver = ombrel::user::CurrentDialogDriver()) driver->End(dialog, result);
}

}  // extern "C"
