// The host's window, as the modules see it: WM_HOST_PRINT puts a text on the console and
// WM_HOST_GETCOLUMNS answers the column count; both are traced.
#pragma once

#include <string>

#include "platform/api/user.h"
#include "shell/columns.h"
#include "shell/output.h"
#include "shell/trace.h"

namespace ombrel::shell {

constexpr UINT WM_HOST_PRINT = 0x0400;
constexpr UINT WM_HOST_GETCOLUMNS = 0x0405;

// Registered with USER while alive. One at a time: a window procedure is a plain C
// function, so it finds its window through one static pointer.
class HostWindow {
public:
    HostWindow(Console& console, Trace& trace, ColumnCount columns);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND handle() const { return handle_; }

    // While `into` is set, printed texts are appended to it instead of shown.
    void Capture(std::string* into) { capture_ = into; }

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // A text the hot path in Procedure leaves: traced, captured, or after a cancel.
    void Print(const char* text);
    int16_t Columns();

    static HostWindow* active_;
    Console& console_;
    Trace& trace_;
    ColumnCount columns_;
    HWND handle_ = 0;
    std::string* capture_ = nullptr;
};

}  // namespace ombrel::shell
