// Where modal dialogs are run: DialogBox and EndDialog hand them to a driver. The
// standard driver, which SetDialogHost installs, finds the template in the module's own
// resources and lets the host's DialogHost feed it messages; without a driver a dialog
// cannot be created, as under Windows without its template.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/api/api.h"
#include "platform/api/user.h"
#include "platform/user/host.h"

namespace ombrel::user {

class DialogDriver {
public:
    virtual ~DialogDriver() = default;
    // Runs the dialog to its end; returns what EndDialog was given, or -1 when the
    // dialog cannot be created.
    virtual int16_t Run(HINSTANCE instance, std::string_view template_name, HWND owner,
                        DLGPROC procedure) = 0;
    virtual void End(HWND dialog, int16_t result) = 0;
};

// nullptr removes the driver.
OMBPLAT_TESTING void SetDialogDriver(std::shared_ptr<DialogDriver> driver);

// The standard driver over `host`.
std::shared_ptr<DialogDriver> MakeTemplateDialogDriver(std::shared_ptr<DialogHost> host);

}  // namespace ombrel::user
