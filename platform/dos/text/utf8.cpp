// Reading UTF-8 sequences, and the Windows-1252 byte of a code point.
#include "platform/dos/text/utf8.h"

#include <optional>

#include "platform/dos/text/charset.h"

namespace ombrel::dos {

int16_t Windows1252ByteOf(char32_t code) {
    const std::optional<uint8_t> byte = ByteOfCodePoint(code);
    return byte ? static_cast<int16_t>(*byte) : int16_t{-1};
}

// Well-formed as Unicode defines it: no overlong form, no surrogate, nothing past
// U+10FFFF; the second byte's range depends on the first.
Utf8Sequence ReadUtf8Sequence(const unsigned char* text, size_t available) {
    const unsigned char lead = text[0];
    uint8_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t code = 0;
    if (lead < 0x80) return {Utf8Sequence::Kind::kWhole, 1, lead};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (uint8_t k = 1; k < length; ++k) {
        if (k >= available) return {Utf8Sequence::Kind::kIncomplete, 0, 0};
        const unsigned char next = text[k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {};
        code = (code << 6) | (next & 0x3F);
    }
    return {Utf8Sequence::Kind::kWhole, length, code};
}

}  // namespace ombrel::dos
