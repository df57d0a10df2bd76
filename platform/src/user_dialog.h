// Where modal dialogs are run: DialogBox and EndDialog hand them to a driver the host
// plugs in. Without one a dialog cannot be created, as under Windows without its template.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/user.h"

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
void SetDialogDriver(std::shared_ptr<DialogDriver> driver);

}  // namespace ombrel::user
