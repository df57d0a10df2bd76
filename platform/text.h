// How text-mode reading decodes what it reads: Windows-1252 as the bytes are, or UTF-8
// where the bytes are well-formed UTF-8. C++ API for the host and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"

OMBPLAT_API_BEGIN

namespace ombrel::dos {

enum class TextEncoding : uint8_t {
    kWindows1252,  // the bytes as they are
    // Well-formed UTF-8 sequences of characters Windows-1252 has become their byte;
    // sequences of other characters stay as they are; every other byte is Windows-1252.
    kAuto,
};

// For the text streams opened from now on; kWindows1252 until set.
void SetTextEncoding(TextEncoding encoding);
TextEncoding CurrentTextEncoding();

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
