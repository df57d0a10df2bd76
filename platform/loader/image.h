// Reading a module's library file without loading it: the module header from the
// "Ombrel" ELF note, its resources from the second one, and the ELF entry point (LibEntry).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/api.h"
#include "platform/loader/module_header.h"
#include "platform/support/expected.h"

namespace ombrel::kernel {

struct ModuleImage {
    ModuleHeader header;
    uint64_t entry = 0;     // e_entry, relative to the load base; 0 when not in the code
    std::string resources;  // the resource note's descriptor; empty when there is none
};

// Fails, saying why, when the file is not an ELF shared object, carries no module
// header, or carries a malformed one.
Expected<ModuleImage> ReadModuleImage(const std::string& path);

// Parses a note descriptor laid out as platform/loader/module_note.h says.
OMBPLAT_TESTING Expected<ModuleHeader> ParseModuleNote(std::string_view descriptor);

}  // namespace ombrel::kernel
