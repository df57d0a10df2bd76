// rcgen: compiles a module's resource script (its dialog templates and their name table)
// into a C++ source that puts them into the library's "Ombrel" ELF note of type 2, laid
// out as platform/loader/resource_note.h describes, so that the .rc file stays the one source of
// a module's resources.
//
// Usage: rcgen MODULE.rc RESOURCES.cpp

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loader/module_note.h"
#include "platform/loader/resource_note.h"
#include "tools/common/note_source.h"
#include "tools/rcgen/resource_script.h"

namespace {}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rcgen MODULE.rc RESOURCES.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "rcgen: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = ombrel::rc::ParseScript(source);
    if (const auto* error = std::get_if<ombrel::rc::ScriptError>(&parsed)) {
        std::cerr << argv[1] << ":" << error->line << ": " << error->what << "\n";
        return 1;
    }
    const auto descriptor = ombrel::rc::NoteDescriptor(std::get<ombrel::rc::Script>(parsed));
    if (!descriptor) {
        std::cerr << argv[1] << ": a resource is larger than 64 KB\n";
        return 1;
    }
    if (!ombrel::tools::WriteFile(
            argv[2], ombrel::tools::NoteSource("rcgen", argv[1], "resource_note",
                                               ombrel::kResourceNoteType, *descriptor))) {
        std::cerr << "rcgen: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
