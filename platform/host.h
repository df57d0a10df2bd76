// What the host registers with the stand-in USER: its window, its answer to message
// boxes, and its driver for modal dialogs. C++ API for the host and the tests.
#pragma once

#include <functional>
#include <string_view>

#include "platform/user.h"

namespace ombrel::user {

HWND RegisterWindow(WNDPROC procedure);
void UnregisterWindow(HWND window);

// Answers MessageBox: IDYES / IDNO / IDOK. Without a handler MessageBox answers IDNO
// for MB_YESNO (never Yes without an explicit yes) and IDOK otherwise.
using MessageBoxHandler =
    std::function<int16_t(HWND owner, std::string_view text, std::string_view caption, UINT style)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace ombrel::user
