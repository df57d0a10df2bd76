// Loading modules on first use and calling MODULEPROC, SHOWABOUT and SHOWOPTIONS.
#include "shell/modules.h"

#include <optional>

#include "platform/dos/command.h"
#include "platform/kernel/segment.h"
#include "platform/loader/loader.h"
#include "shell/interrupts.h"

namespace ombrel::shell {
namespace {

// Entry points are looked up by ordinal, not by name; those of the two dialogs are the values of
// DialogEntry.
constexpr uint16_t kModuleProcOrdinal = 3;

using ModuleProc = int16_t (*)(HWND window, int16_t argc, char** argv);
using DialogProc = int16_t (*)(HWND owner);

// The cast is unchecked: the caller must name the procedure type that belongs to the ordinal.
// `what` serves only the error text.
template <typename Procedure>
Expected<Procedure> Entry(HINSTANCE instance, uint16_t ordinal, const ModuleInfo& module,
                          std::string_view what) {
    const FARPROC address = kernel::GetProcAddress(instance, ordinal);
    if (address == nullptr)
        return Failure{"ombrel: module " + module.header.name + " has no " + std::string(what)};
    return reinterpret_cast<Procedure>(address);
}

}  // namespace

ArgumentVector::ArgumentVector(std::span<const std::string> words) {
    size_t size = 0;
    for (const std::string& word : words) size += word.size() + 1;
    storage_.reserve(size);
    // Offsets are kept first and turned into pointers once the storage has its final size, since a
    // vector that grows may move its bytes. The words "copy" and "a" need 5 + 2 = 7 bytes, with
    // offsets 0 and 5.
    std::vector<size_t> offsets;
    for (const std::string& word : words) {
        offsets.push_back(storage_.size());
        storage_.insert(storage_.end(), word.begin(), word.end());
        storage_.push_back('\0');
    }
    for (const size_t offset : offsets) pointers_.push_back(storage_.data() + offset);
    // argc() subtracts this closing null, so even an empty list of words must have it: one
    // pointer, argc 0.
    pointers_.push_back(nullptr);
}

// The trace is written to here, so it must outlive this object.
LoadedModules::~LoadedModules() {
    for (auto it = load_order_.rbegin(); it != load_order_.rend(); ++it) {
        const int16_t result = kernel::FreeModule(it->instance);
        trace_.Unload(it->name, result);
    }
}

Expected<HINSTANCE> LoadedModules::Instance(const ModuleInfo& module) {
    if (const auto found = by_path_.find(module.path); found != by_path_.end())
        return found->second;
    const auto loaded = kernel::LoadModule(module.path);
    if (!loaded)
        return Failure{"ombrel: cannot load module " + module.header.name + ": " + loaded.error()};
    // The load is traced before its result is judged, so a refused one shows in the trace too.
    trace_.Load(module.header.name, loaded->entry_result);
    if (loaded->entry_result == 0 || loaded->instance == 0)
        return Failure{"ombrel: cannot load module " + module.header.name};
    // Both records are made only after success. The map finds an instance by path but is ordered
    // by path, so the list keeps the order that the destructor needs.
    by_path_.emplace(module.path, loaded->instance);
    load_order_.push_back({module.header.name, loaded->instance});
    return loaded->instance;
}

Expected<int16_t> LoadedModules::RunCommand(const ModuleInfo& module, HWND window,
                                            std::span<const std::string> words) {
    return Call(module, window, words, true);
}

Expected<int16_t> LoadedModules::ProbeCommand(const ModuleInfo& module, HWND window,
                                              std::span<const std::string> words) {
    return Call(module, window, words, false);
}

Expected<int16_t> LoadedModules::Call(const ModuleInfo& module, HWND window,
                                      std::span<const std::string> words, bool watched) {
    const auto instance = Instance(module);
    if (!instance) return Failure{instance.error()};
    const HINSTANCE handle = *instance;
    const auto proc = Entry<ModuleProc>(handle, kModuleProcOrdinal, module, "MODULEPROC");
    if (!proc) return Failure{proc.error()};

    // The module may write into these copies, so they must live through the call; the trace gets
    // the untouched words.
    ArgumentVector arguments(words);
    trace_.Call(module.header.name, words);
    int16_t result = 0;
    {
        // Left empty for ProbeCommand. The block ends both guards before the lines after it run,
        // the data segment scope first and then this one, as destruction goes in reverse order.
        std::optional<RunningCommand> running;
        if (watched) running.emplace(trace_);
        kernel::DataSegmentScope scope(handle);
        result = (*proc)(window, arguments.argc(), arguments.argv());
    }
    dos::CommandReturned();
    trace_.Return(module.header.name, result);
    return result;
}

Expected<int16_t> LoadedModules::ShowDialog(const ModuleInfo& module, HWND window,
                                            DialogEntry entry) {
    const auto instance = Instance(module);
    if (!instance) return Failure{instance.error()};
    const HINSTANCE handle = *instance;
    const auto proc = Entry<DialogProc>(handle, static_cast<uint16_t>(entry), module,
                                        entry == DialogEntry::kAbout ? "SHOWABOUT" : "SHOWOPTIONS");
    if (!proc) return Failure{proc.error()};
    // The scope lasts until the dialog procedure has returned, because its result is worked out
    // before locals are destroyed.
    kernel::DataSegmentScope scope(handle);
    return (*proc)(window);
}

}  // namespace ombrel::shell
