// In-process harness: loads a real module through the real loader into the test
// process, with a window of the test's own that records every message.
#pragma once

#include <string>
#include <vector>

#include "platform/api/windef.h"

namespace e2e {

class LoadedCommand {
public:
    explicit LoadedCommand(const std::string& command);  // "grep" loads grep.so
    ~LoadedCommand();
    LoadedCommand(const LoadedCommand&) = delete;
    LoadedCommand& operator=(const LoadedCommand&) = delete;

    bool loaded() const { return instance_ != 0; }
    int16_t entry_result() const { return entry_result_; }

    // Calls MODULEPROC with writable copies of `words`; they are handed back changed.
    int16_t Run(std::vector<std::string>& words);
    int16_t Run(std::vector<std::string>&& words) { return Run(words); }

    // The texts of WM_HOST_PRINT since the last call.
    std::vector<std::string> TakePrints();

    static int16_t columns;  // the answer to WM_HOST_GETCOLUMNS

private:
    HINSTANCE instance_ = 0;
    int16_t entry_result_ = 0;
    HWND window_ = 0;
};

// Handles the next global allocations will be given (freed handles are handed out
// again, the last freed first): after a command, each must be free again.
std::vector<HGLOBAL> NextGlobalHandles();

}  // namespace e2e
