// The About and Options boxes: modal dialogs from the module's own resources, which
// only the OK button and the close command end.
#include "common/module.h"

namespace {

int16_t RunDialog(HWND owner, LPCSTR template_name, FARPROC procedure) {
    FARPROC instance = MakeProcInstance(procedure, hMod);
    DialogBox(hMod, template_name, owner, instance);  // what it returns is not used
    FreeProcInstance(instance);
    return 0;
}

BOOL CloseOnOk(HWND dialog, UINT message, WPARAM wparam) {
    switch (message) {
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return 1;
        case WM_COMMAND:
            if (wparam == IDOK) EndDialog(dialog, 0);
            return 1;  // every other command leaves the box open
        default:
            return 0;
    }
}

}  // namespace

OMB_EXPORT int16_t SHOWABOUT(HWND owner) {
    return RunDialog(owner, "ABOUT", reinterpret_cast<FARPROC>(&ABOUTDLG));
}

OMB_EXPORT int16_t SHOWOPTIONS(HWND owner) {
    return RunDialog(owner, "OPTIONS", reinterpret_cast<FARPROC>(&OPTIONSDLG));
}

OMB_EXPORT BOOL ABOUTDLG(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
    return CloseOnOk(dialog, message, wparam);
}

OMB_EXPORT BOOL OPTIONSDLG(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
    return CloseOnOk(dialog, message, wparam);
}
