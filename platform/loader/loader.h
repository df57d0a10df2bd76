// The loader: reads a module's header, loads its library, runs its start-up with the
// module's data segment, finds entry points by ordinal or name, and unloads it.
// C++ API for the host and the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/api.h"
#include "platform/api/windef.h"
#include "platform/loader/module_header.h"
#include "platform/support/expected.h"

OMBPLAT_API_BEGIN

namespace ombrel::kernel {

// Reads the header from the library file without loading it.
Expected<ModuleHeader> ReadModuleHeader(const std::string& path);

struct LoadedModule {
    HINSTANCE instance = 0;
    int16_t entry_result = 0;  // what LibEntry (so LIBMAIN) returned
    ModuleHeader header;
};

// Loads the library with its own copy of every module variable and runs LibEntry.
// When LibEntry returns 0 the library is unloaded again: instance is 0 and
// entry_result 0. Fails, saying why, when the file cannot be loaded at all.
Expected<LoadedModule> LoadModule(const std::string& path);

FARPROC GetProcAddress(HINSTANCE instance, uint16_t ordinal);
FARPROC GetProcAddress(HINSTANCE instance, std::string_view name);

// The resources of a loaded module: its resource note's descriptor, laid out as
// platform/loader/resource_note.h says; empty when it carries none. std::nullopt when
// `instance` is not loaded.
std::optional<std::string> ModuleResources(HINSTANCE instance);

// The module name of a loaded module ("DIR"); empty when `instance` is not loaded.
std::string ModuleName(HINSTANCE instance);

// Runs WEP (ordinal 2) with its data segment, then unloads. Returns what WEP returned.
int16_t FreeModule(HINSTANCE instance);

}  // namespace ombrel::kernel

OMBPLAT_API_END
