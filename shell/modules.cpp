// Loading modules on first use and calling MODULEPROC, SHOWABOUT and SHOWOPTIONS.
#include "shell/modules.h"

#include <optional>

#include "platform/loader.h"
#include "shell/interrupts.h"

namespace ombrel::shell {
namespace {

constexpr uint16_t kModuleProcOrdinal = 3;

using ModuleProc = int16_t (*)(HWND window, int16_t argc, char** argv);
using DialogProc = int16_t (*)(HWND owner);

template <typename Procedure>
std::variant<Procedure, CallFailure> Entry(HINSTANCE instance, uint16_t ordinal,
                                           const ModuleInfo& module, std::string_view what) {
    const FARPROC address = kernel::GetProcAddress(instance, ordinal);
    if (address == nullptr)
        return CallFailure{"ombrel: module " + module.header.name + " has no " + std::string(what)};
    return reinterpret_cast<Procedure>(address);
}

}  // namespace

ArgumentVector::ArgumentVector(std::span<const std::string> words) {
    size_t size = 0;
    for (const std::string& word : words) size += word.size() + 1;
    storage_.reserve(size);
    std::vector<size_t> offsets;
    for (const std::string& word : words) {
        offsets.push_back(storage_.size());
        storage_.insert(storage_.end(), word.begin(), word.end());
        storage_.push_back('\0');
    }
    for (const size_t offset : offsets) pointers_.push_back(storage_.data() + offset);
    pointers_.push_back(nullptr);
}

LoadedModules::~LoadedModules() {
    for (auto it = load_order_.rbegin(); it != load_order_.rend(); ++it) {
        const int16_t result = kernel::FreeModule(it->instance);
        trace_.Unload(it->name, result);
    }
}

std::variant<HINSTANCE, CallFailure> LoadedModules::Instance(const ModuleInfo& module) {
    if (const auto found = by_path_.find(module.path); found != by_path_.end())
        return found->second;
    std::string error;
    const auto loaded = kernel::LoadModule(module.path, &error);
    if (!loaded)
        return CallFailure{"ombrel: cannot load module " + module.header.name + ": " + error};
    trace_.Load(module.header.name, loaded->entry_result);
    if (loaded->entry_result == 0 || loaded->instance == 0)
        return CallFailure{"ombrel: cannot load module " + module.header.name};
    by_path_.emplace(module.path, loaded->instance);
    load_order_.push_back({module.header.name, loaded->instance});
    return loaded->instance;
}

std::variant<int16_t, CallFailure> LoadedModules::RunCommand(const ModuleInfo& module, HWND window,
                                                             std::span<const std::string> words) {
    return Call(module, window, words, true);
}

std::variant<int16_t, CallFailure> LoadedModules::ProbeCommand(const ModuleInfo& module,
                                                               HWND window,
                                                               std::span<const std::string> words) {
    return Call(module, window, words, false);
}

std::variant<int16_t, CallFailure> LoadedModules::Call(const ModuleInfo& module, HWND window,
                                                       std::span<const std::string> words,
                                                       bool watched) {
    const auto instance = Instance(module);
    if (const auto* failure = std::get_if<CallFailure>(&instance)) return *failure;
    const HINSTANCE handle = std::get<HINSTANCE>(instance);
    const auto proc = Entry<ModuleProc>(handle, kModuleProcOrdinal, module, "MODULEPROC");
    if (const auto* failure = std::get_if<CallFailure>(&proc)) return *failure;

    ArgumentVector arguments(words);
    trace_.Call(module.header.name, words);
    int16_t result = 0;
    {
        std::optional<RunningCommand> running;
        if (watched) running.emplace(trace_);
        kernel::DataSegmentScope scope(handle);
        result = std::get<ModuleProc>(proc)(window, arguments.argc(), arguments.argv());
    }
    trace_.Return(module.header.name, result);
    return result;
}

std::variant<int16_t, CallFailure> LoadedModules::ShowDialog(const ModuleInfo& module, HWND window,
                                                             DialogEntry entry) {
    const auto instance = Instance(module);
    if (const auto* failure = std::get_if<CallFailure>(&instance)) return *failure;
    const HINSTANCE handle = std::get<HINSTANCE>(instance);
    const auto proc = Entry<DialogProc>(handle, static_cast<uint16_t>(entry), module,
                                        entry == DialogEntry::kAbout ? "SHOWABOUT" : "SHOWOPTIONS");
    if (const auto* failure = std::get_if<CallFailure>(&proc)) return *failure;
    kernel::DataSegmentScope scope(handle);
    return std::get<DialogProc>(proc)(window);
}

}  // namespace ombrel::shell
