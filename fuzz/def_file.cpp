// Fuzzes the reader of module-definition files (defgen's): whatever it accepts, the module
// note it writes must read back through the loader's own parser as the same header.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/loader/image.h"
#include "tools/defgen/module_definition.h"

// Runs the input as definition text through Parse, Descriptor and ParseModuleNote in turn, then
// compares the header with the definition field by field. Text that Parse refuses ends the run
// early, and needs only a reason in the error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ombrel::def::ModuleDefinition def;
    ombrel::def::ParseError error;
    if (!ombrel::def::Parse(in, def, error)) {
        fuzz::Check(!error.what.empty(), "a refusal without a reason");
        return 0;
    }
    const std::vector<uint8_t> descriptor = ombrel::def::Descriptor(def);
    const auto header = ombrel::kernel::ParseModuleNote(
        std::string_view(reinterpret_cast<const char*>(descriptor.data()), descriptor.size()));
    // Check aborts on false, so the header is dereferenced below only when it holds a value.
    fuzz::Check(header.has_value(), "the loader refuses the note defgen wrote");
    // The export counts must agree before the loop, which indexes the header's list by the
    // definition's size.
    fuzz::Check(header->name == def.name && header->description == def.description &&
                    header->heap_size == def.heap_size &&
                    header->exports.size() == def.exports.size(),
                "the note reads back as another header");
    // Exports are compared by position, so a changed order fails too.
    for (size_t i = 0; i < def.exports.size(); ++i)
        fuzz::Check(header->exports[i].name == def.exports[i].name &&
                        header->exports[i].ordinal == def.exports[i].ordinal,
                    "an export reads back as another");
    (void)ombrel::def::VersionScript(def);
    return 0;
}
