// 8.3 names: which host names show as themselves, the generated short names of the
// others, and the DOS wildcard match over blank-padded 11-byte (FCB-style) forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api.h"

namespace ombrel::dos {

bool IsDosNameChar(uint8_t byte);
bool HasWildcards(std::string_view text);

// The upper-case 8.3 name when `cp1252` already is a valid 8.3 name, else nullopt.
OMBPLAT_TESTING std::optional<std::string> PlainShortName(std::string_view cp1252);

// A generated short name derived from the host name's bytes: up to two legal leading
// characters of the base, "~", five hex digits of an FNV-1a hash (salted on collision),
// and up to three legal characters of the last extension.
OMBPLAT_TESTING std::string GeneratedShortName(std::string_view host_name, uint32_t salt);
// True when an upper-case 8.3 name has the shape GeneratedShortName gives: at most two
// characters, "~", five hex digits, and an optional extension of one to three.
OMBPLAT_TESTING bool HasGeneratedForm(std::string_view upper_name);

// A path component as DOS takes it: trailing blanks and dots end the name ("TRAIL." is
// "TRAIL", "SUB " is "SUB"); "." and ".." stay as they are. Empty when nothing is left.
std::string_view DosComponent(std::string_view component);

// True for a name a file may be created under: not "", ".", "..", no control byte and
// none of " * ? < > | / \ :.
OMBPLAT_TESTING bool IsCreatableName(std::string_view cp1252);

using FcbName = std::array<char, 11>;
// The pattern's last component: split at the first ".", parts truncated to 8 and 3,
// "*" fills the rest of its part with "?", upper-cased, blank-padded.
OMBPLAT_TESTING FcbName FcbPattern(std::string_view component);
// A short name (or "." / "..") in the same blank-padded form.
OMBPLAT_TESTING FcbName FcbForm(std::string_view short_name);
OMBPLAT_TESTING bool FcbMatches(const FcbName& pattern, const FcbName& name);

}  // namespace ombrel::dos
