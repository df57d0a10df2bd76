// What a command module's header says, as the loader reads it from the library file
// (the note platform/loader/module_note.h lays out) and the host lists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::kernel {

struct ModuleExport {
    uint16_t ordinal = 0;
    std::string name;
};

struct ModuleHeader {
    std::string name;         // "TYPE"
    std::string description;  // "Delete Command for use with Varnick"
    uint16_t heap_size = 0;
    std::vector<ModuleExport> exports;
};

}  // namespace ombrel::kernel
