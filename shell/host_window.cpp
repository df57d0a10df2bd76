// The window procedure of the host window: the hot path of every module's output.
#include "shell/host_window.h"

#include <cassert>

#include "platform/dos/cancel.h"
#include "platform/user/host.h"
#include "shell/interrupts.h"

namespace ombrel::shell {

HostWindow* HostWindow::active_ = nullptr;

HostWindow::HostWindow(Console& console, Trace& trace, ColumnCount columns)
    : console_(console), trace_(trace), columns_(columns) {
    assert(active_ == nullptr && "one host window at a time");
    active_ = this;
    handle_ = user::RegisterWindow(&HostWindow::Procedure);
}

HostWindow::~HostWindow() {
    user::UnregisterWindow(handle_);
    active_ = nullptr;
}

LRESULT HostWindow::Procedure(HWND, UINT message, WPARAM, LPARAM lparam) {
    if (active_ == nullptr) return 0;
    switch (message) {
        case WM_HOST_PRINT: {
            // The hot path of every module's output, taken without a call of its own:
            // neither trace nor capture nor cancel, the text straight to the console.
            HostWindow& window = *active_;
            const auto* const text = reinterpret_cast<const char*>(lparam);
            if (text != nullptr && !window.trace_.enabled() && window.capture_ == nullptr &&
                !dos::CancelRequested()) {
                window.console_.WriteModuleText(text);
            } else {
                window.Print(text);
            }
            return 0;
        }
        case WM_HOST_GETCOLUMNS:
            return active_->Columns();
        default:
            return 0;
    }
}

void HostWindow::Print(const char* text) {
    if (text == nullptr) return;
    const ScannedText scanned = ScanText(text);
    const std::string_view view = scanned.text;
    const bool cancelled = RunningCommand::Cancelled();  // recorded before this print
    if (trace_.enabled()) trace_.Print(view);            // the hot path: no call when not tracing
    if (cancelled) return;  // what a cancelled command says is not shown
    if (capture_ != nullptr) {
        capture_->append(view);
        return;
    }
    console_.Write(scanned);
}

int16_t HostWindow::Columns() {
    RunningCommand::Cancelled();
    const int16_t columns = columns_.Current();
    trace_.GetColumns(columns);
    return columns;
}

}  // namespace ombrel::shell
