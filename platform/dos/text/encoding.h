// How text-mode reading decodes what it reads: Windows-1252 as the bytes are, or UTF-8
// where the bytes are well-formed UTF-8. C++ API for the host and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api/api.h"
#include "platform/dos/text/utf8.h"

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

}  // namespace ombrel::dos

OMBPLAT_API_END
