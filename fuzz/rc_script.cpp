// Fuzzes the resource script reader (rcgen's): whatever it accepts and compiles, the
// layer's resource reader must take, and find every dialog the name table names.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_input.h"
#include "platform/user/resources.h"
#include "tools/rcgen/resource_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const auto parsed = ombrel::rc::ParseScript(source);
    const auto* script = std::get_if<ombrel::rc::Script>(&parsed);
    if (script == nullptr) return 0;
    const auto descriptor = ombrel::rc::NoteDescriptor(*script);
    if (!descriptor) return 0;  // a resource over 64 KB: refused
    const std::string_view note(reinterpret_cast<const char*>(descriptor->data()),
                                descriptor->size());
    std::string error;
    fuzz::Check(ombrel::user::ParseResourceDirectory(note, &error).has_value(),
                "the layer refuses the resources rcgen wrote");
    for (const auto& name : script->names) {
        if (name.type != ombrel::kResourceTypeDialog) continue;
        bool defined = false;
        for (const auto& dialog : script->dialogs) defined = defined || dialog.id == name.id;
        if (!defined) continue;
        const auto found = ombrel::user::FindDialogTemplate(note, name.name, &error);
        fuzz::Check(found.has_value(), "a named dialog is not found");
    }
    return 0;
}
