// In-process harness: the real loader, the real module, a recording window.
#include "tests/e2e/inprocess.h"

#include <gtest/gtest.h>

#include "platform/api/kernel.h"
#include "platform/dos/command.h"
#include "platform/kernel/segment.h"
#include "platform/loader/loader.h"
#include "platform/user/host.h"
#include "tests/e2e/harness.h"

namespace e2e {

namespace {

constexpr UINT kPrint = 0x0400;
constexpr UINT kGetColumns = 0x0405;

// The window procedure is a plain function with no object to write to, so the record is shared by
// the whole process. Two LoadedCommand objects alive together would mix their prints.
std::vector<std::string>& Recorded() {
    static std::vector<std::string> prints;
    return prints;
}

LRESULT RecordingWindow(HWND, UINT message, WPARAM, LPARAM lparam) {
    // Copies the text at once, so the module may reuse its buffer after the message.
    if (message == kPrint) Recorded().emplace_back(reinterpret_cast<const char*>(lparam));
    if (message == kGetColumns) return LoadedCommand::columns;
    return 0;
}

}  // namespace

int16_t LoadedCommand::columns = 4;

// On a failed load the members stay 0: loaded() is then false and the destructor has nothing to
// release.
LoadedCommand::LoadedCommand(const std::string& command) {
    auto module = ombrel::kernel::LoadModule(ModulePath(command));
    const std::string error = module.error();
    if (!module) {
        ADD_FAILURE() << "cannot load " << command << ": " << error;
        return;
    }
    instance_ = module->instance;
    entry_result_ = module->entry_result;
    window_ = ombrel::user::RegisterWindow(&RecordingWindow);
    Recorded().clear();
}

LoadedCommand::~LoadedCommand() {
    // The module goes first, so the window still exists while it unloads.
    if (instance_ != 0) ombrel::kernel::FreeModule(instance_);
    if (window_ != 0) ombrel::user::UnregisterWindow(window_);
}

int16_t LoadedCommand::Run(std::vector<std::string>& words) {
    using ModuleProc = int16_t (*)(HWND, int16_t, char**);
    auto proc =
        reinterpret_cast<ModuleProc>(ombrel::kernel::GetProcAddress(instance_, uint16_t{3}));
    if (proc == nullptr) {
        ADD_FAILURE() << "MODULEPROC not found at ordinal 3";
        return 0;
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ombrel::kernel::DataSegmentScope segment(instance_);
    const int16_t result = proc(window_, static_cast<int16_t>(words.size()), argv.data());
    ombrel::dos::CommandReturned();
    // Assigning from a char pointer stops at the first NUL, so a word the module shortened gets
    // its new length too.
    for (size_t i = 0; i < words.size(); ++i) words[i] = argv[i];  // changed in place
    return result;
}

std::vector<std::string> LoadedCommand::TakePrints() {
    std::vector<std::string> prints;
    prints.swap(Recorded());
    return prints;
}

std::vector<HGLOBAL> NextGlobalHandles() {
    std::vector<HGLOBAL> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(GlobalAlloc(GMEM_MOVEABLE, 1));
    // Freed in reverse, the first handle is the last one freed and so the next given out; repeated
    // calls return the same list unless a handle was kept in between.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) GlobalFree(*it);
    return handles;
}

}  // namespace e2e
