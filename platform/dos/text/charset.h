// Windows-1252 at the DOS boundary, UTF-8 on the host: upper casing and conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/api.h"

namespace ombrel::dos {

uint8_t UpperCp1252(uint8_t byte);
OMBPLAT_TESTING std::string UpperCp1252(std::string_view text);

// The Windows-1252 byte of a Unicode code point; nullopt when the set lacks it.
std::optional<uint8_t> ByteOfCodePoint(char32_t code);
// nullopt when `utf8` is not valid UTF-8 or holds a character Windows-1252 lacks.
OMBPLAT_TESTING std::optional<std::string> Utf8ToCp1252(std::string_view utf8);
// nullopt for the five bytes Windows-1252 leaves undefined.
OMBPLAT_TESTING std::optional<std::string> Cp1252ToUtf8(std::string_view cp1252);

}  // namespace ombrel::dos
