// Reading a module's resources, laid out as platform/loader/resource_note.h says: the resource
// directory, the name table and the dialog templates. The bytes come from a library file
// anyone may have put in the module directory, so every read is bounds-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/api.h"
#include "platform/user/host.h"

namespace ombrel::user {

struct Resource {
    uint16_t type = 0;
    uint16_t id = 0;
    std::string_view bytes;  // into the note
};

// std::nullopt, with the reason in `error`, when the note is malformed.
std::optional<std::vector<Resource>> ParseResourceDirectory(std::string_view note,
                                                            std::string* error);

// The id (high bit cleared) the name table gives `name` for a resource of `type`; names
// compare without regard to case. std::nullopt, and `error` set, when the table is
// malformed or does not hold the name.
OMBPLAT_TESTING std::optional<uint16_t> LookUpName(std::string_view name_table,
                                                   std::string_view name, uint16_t type,
                                                   std::string* error);

std::optional<DialogTemplate> ParseDialogTemplate(std::string_view bytes, std::string* error);

// The dialog template the note's name table calls `name`.
OMBPLAT_TESTING std::optional<DialogTemplate> FindDialogTemplate(std::string_view note,
                                                                 std::string_view name,
                                                                 std::string* error);

}  // namespace ombrel::user
