// The UTF-8 reading that text decoding and the host's output share. C++ API for the
// host and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api/api.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

// What the UTF-8 decoding sees at `text` (of `available` bytes, at least one).
struct Utf8Sequence {
    enum class Kind : uint8_t { kMalformed, kIncomplete, kWhole } kind = Kind::kMalformed;
    uint8_t length = 0;  // kWhole: bytes of the sequence
    char32_t code = 0;   // kWhole: its code point
};
Utf8Sequence ReadUtf8Sequence(const unsigned char* text, size_t available);

// The Windows-1252 byte of a code point, or -1 when the set has none (the five bytes it
// leaves undefined have no code point either).
int16_t Windows1252ByteOf(char32_t code);

}  // namespace ombrel::dos

OMBPLAT_API_END
