// The module loader: each command module is its own shared library, loaded with
// RTLD_LOCAL so its variables are its own. Loading runs LibEntry with the module's new
// data segment; unloading runs WEP with it, then drops the module's local heap.
//
// Loading a library that is already loaded (the same file) shares it, as Windows shares a
// library loaded twice: the same instance comes back, LibEntry does not run again, and
// only the last FreeModule runs WEP. A second copy of the file at another path is a
// separate library with its own variables.
#include "platform/loader/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/kernel/heap.h"
#include "platform/kernel/segment.h"
#include "platform/loader/image.h"
#include "platform/loader/module_note.h"

namespace ombrel::kernel {
namespace {

constexpr uint16_t kWepOrdinal = 2;
using WEPPROC = int16_t (*)(int16_t exit_type);

// Function pointers of one type to another, through the type the compiler accepts for it.
template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

struct ResolvedExport {
    uint16_t ordinal = 0;
    std::string name;
    FARPROC address = nullptr;
};

struct Module {
    void* library = nullptr;  // the dlopen handle
    ModuleHeader header;
    std::vector<ResolvedExport> exports;
    int16_t entry_result = 0;
    int uses = 1;
    std::string resources;  // the resource note's descriptor
};

struct Modules {
    std::mutex mutex;
    std::unordered_map<HINSTANCE, Module> loaded;
    HINSTANCE last_instance = 0;
};

Modules& State() {
    static Modules modules;
    return modules;
}

// The caller holds the lock. Handles are not reused at once, so a stale instance does
// not reach the next module; 0 when all 65535 are in use.
HINSTANCE NewInstance(Modules& modules) {
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        modules.last_instance = static_cast<HINSTANCE>(modules.last_instance + 1);
        if (modules.last_instance == 0) modules.last_instance = 1;
        if (!modules.loaded.contains(modules.last_instance)) return modules.last_instance;
    }
    return 0;
}

HINSTANCE FindLoadedLibrary(const Modules& modules, void* library) {
    for (const auto& [instance, module] : modules.loaded)
        if (module.library == library) return instance;
    return 0;
}

std::vector<ResolvedExport> ResolveExports(void* library, const ModuleHeader& header) {
    std::vector<ResolvedExport> exports;
    for (const ModuleExport& e : header.exports) {
        void* address = dlsym(library, e.name.c_str());
        exports.push_back({e.ordinal, e.name, FunctionCast<FARPROC>(address)});
    }
    return exports;
}

std::string LastDlError() {
    const char* why = dlerror();
    return why == nullptr ? "the library cannot be loaded" : why;
}

const Module* FindModule(const Modules& modules, HINSTANCE instance) {
    auto module = modules.loaded.find(instance);
    return module == modules.loaded.end() ? nullptr : &module->second;
}

FARPROC FindExport(HINSTANCE instance, auto matches) {
    Modules& modules = State();
    std::lock_guard lock(modules.mutex);
    const Module* module = FindModule(modules, instance);
    if (module == nullptr) return nullptr;
    auto found = std::find_if(module->exports.begin(), module->exports.end(), matches);
    return found == module->exports.end() ? nullptr : found->address;
}

// A second load of a loaded library: one more use of the same instance.
LoadedModule ShareLoaded(Modules& modules, HINSTANCE instance, void* library) {
    Module& module = modules.loaded.at(instance);
    ++module.uses;
    dlclose(library);  // the first load's reference keeps it mapped
    return LoadedModule{instance, module.entry_result, module.header};
}

}  // namespace

Expected<ModuleHeader> ReadModuleHeader(const std::string& path) {
    Expected<ModuleImage> image = ReadModuleImage(path);
    if (!image) return Failure{image.error()};
    return std::move(image->header);
}

Expected<LoadedModule> LoadModule(const std::string& path) {
    Expected<ModuleImage> image = ReadModuleImage(path);
    if (!image) return Failure{image.error()};
    if (image->entry == 0) return Failure{"the module has no entry point"};

    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Failure{LastDlError()};
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        std::string why = LastDlError();
        dlclose(library);
        return Failure{std::move(why)};
    }

    Modules& modules = State();
    HINSTANCE instance = 0;
    {
        std::lock_guard lock(modules.mutex);
        if (HINSTANCE shared = FindLoadedLibrary(modules, library))
            return ShareLoaded(modules, shared, library);
        instance = NewInstance(modules);
        if (instance == 0) {
            dlclose(library);
            return Failure{"too many modules loaded"};
        }
        // Registered before LibEntry runs, so the module can already reach its exports.
        modules.loaded.emplace(
            instance, Module{library, image->header, ResolveExports(library, image->header), 0, 1,
                             std::move(image->resources)});
    }

    const auto entry = reinterpret_cast<LIBENTRYPROC>(map->l_addr + image->entry);
    char command_line[] = "";
    int16_t result = 0;
    {
        DataSegmentScope data_segment(instance);
        result = entry(instance, instance, image->header.heap_size, command_line);
    }

    std::lock_guard lock(modules.mutex);
    if (result == 0) {
        modules.loaded.erase(instance);
        FreeLocalHeap(instance);
        dlclose(library);
        return LoadedModule{0, 0, std::move(image->header)};
    }
    modules.loaded.at(instance).entry_result = result;
    return LoadedModule{instance, result, std::move(image->header)};
}

FARPROC GetProcAddress(HINSTANCE instance, uint16_t ordinal) {
    return FindExport(instance,
                      [ordinal](const ResolvedExport& e) { return e.ordinal == ordinal; });
}

FARPROC GetProcAddress(HINSTANCE instance, std::string_view name) {
    return FindExport(instance, [name](const ResolvedExport& e) { return e.name == name; });
}

std::optional<std::string> ModuleResources(HINSTANCE instance) {
    Modules& modules = State();
    std::lock_guard lock(modules.mutex);
    const Module* module = FindModule(modules, instance);
    if (module == nullptr) return std::nullopt;
    return module->resources;
}

std::string ModuleName(HINSTANCE instance) {
    Modules& modules = State();
    std::lock_guard lock(modules.mutex);
    const Module* module = FindModule(modules, instance);
    return module == nullptr ? std::string() : module->header.name;
}

// Returns 0 for an instance that is not loaded, and 1 while other uses keep the
// library loaded (WEP has not run).
int16_t FreeModule(HINSTANCE instance) {
    Modules& modules = State();
    void* library = nullptr;
    FARPROC wep = nullptr;
    {
        std::lock_guard lock(modules.mutex);
        auto module = modules.loaded.find(instance);
        if (module == modules.loaded.end()) return 0;
        if (--module->second.uses > 0) return 1;
        library = module->second.library;
        for (const ResolvedExport& e : module->second.exports)
            if (e.ordinal == kWepOrdinal) wep = e.address;
        modules.loaded.erase(module);
    }

    int16_t result = 1;  // a module without WEP has nothing to refuse
    if (wep != nullptr) {
        DataSegmentScope data_segment(instance);
        result = FunctionCast<WEPPROC>(wep)(0);
    }
    FreeLocalHeap(instance);
    dlclose(library);
    return result;
}

}  // namespace ombrel::kernel
