// defgen: turns a module-definition file into what the build needs from it, so that the
// .def file stays the one source of a module's exports:
//   - a C++ source that puts the module header (name, description, heap size, exports
//     with ordinals) into the library's "Ombrel" ELF note, read by the loader;
//   - a linker version script that exports exactly the listed entry points.
//
// Usage: defgen MODULE.def HEADER.cpp EXPORTS.map

#include <fstream>
#include <iostream>
#include <string>

#include "platform/loader/module_note.h"
#include "tools/common/note_source.h"
#include "tools/defgen/module_definition.h"

using namespace ombrel::def;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: defgen MODULE.def HEADER.cpp EXPORTS.map\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "defgen: cannot read " << argv[1] << "\n";
        return 1;
    }
    ModuleDefinition def;
    ParseError error;
    if (!Parse(in, def, error)) {
        std::cerr << argv[1] << ":" << error.line << ": " << error.what << "\n";
        return 1;
    }
    if (!ombrel::tools::WriteFile(
            argv[2], ombrel::tools::NoteSource("defgen", argv[1], "module_note",
                                               ombrel::kModuleNoteType, Descriptor(def))) ||
        !ombrel::tools::WriteFile(argv[3], VersionScript(def))) {
        std::cerr << "defgen: cannot write the outputs\n";
        return 1;
    }
    return 0;
}
