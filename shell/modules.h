// The loaded modules: loading on first use, calling their entry points with their data
// segment, and unloading them all (so WEP runs) when ombrel exits.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/api/windef.h"
#include "platform/support/expected.h"
#include "shell/module_catalog.h"
#include "shell/trace.h"

namespace ombrel::shell {

enum class DialogEntry : uint16_t { kOptions = 4, kAbout = 5 };  // the exports' ordinals

class LoadedModules {
public:
    explicit LoadedModules(Trace& trace) : trace_(trace) {}
    ~LoadedModules();  // unloads in the reverse order of loading
    LoadedModules(const LoadedModules&) = delete;
    LoadedModules& operator=(const LoadedModules&) = delete;

    // Runs MODULEPROC with writable copies of `words` (word 0 the command word as typed).
    // Returns what it returned, or fails with one line for the user.
    // A cancel while it runs goes to the trace (see RunningCommand).
    Expected<int16_t> RunCommand(const ModuleInfo& module, HWND window,
                                 std::span<const std::string> words);
    // The same for a call the host makes for itself under its own cancel (help): no
    // cancel event.
    Expected<int16_t> ProbeCommand(const ModuleInfo& module, HWND window,
                                   std::span<const std::string> words);
    // Runs SHOWABOUT or SHOWOPTIONS with `window` as the owner.
    Expected<int16_t> ShowDialog(const ModuleInfo& module, HWND window, DialogEntry entry);

private:
    Expected<int16_t> Call(const ModuleInfo& module, HWND window,
                           std::span<const std::string> words, bool watched);
    // The instance of a loaded module, loading it now if it is not; a module whose
    // LIBMAIN refuses is tried again on its next use.
    Expected<HINSTANCE> Instance(const ModuleInfo& module);

    struct Loaded {
        std::string name;
        HINSTANCE instance;
    };
    Trace& trace_;
    std::map<std::string, HINSTANCE> by_path_;
    std::vector<Loaded> load_order_;
};

// The words as the module gets them: one writable NUL-terminated copy each, behind an
// argv array that ends in a null pointer.
class ArgumentVector {
public:
    explicit ArgumentVector(std::span<const std::string> words);
    int16_t argc() const { return static_cast<int16_t>(pointers_.size() - 1); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<char> storage_;
    std::vector<char*> pointers_;
};

}  // namespace ombrel::shell
