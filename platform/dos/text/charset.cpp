// Windows-1252 tables: the upper-case mapping and the code points of 0x80-0x9F (the
// rest of the set is Latin-1, so equal to its code point).
#include "platform/dos/text/charset.h"

#include <algorithm>
#include <array>

namespace ombrel::dos {
namespace {

// Code points of 0x80-0x9F; 0 marks the bytes the set leaves undefined.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes, so `code` must lie below 0x10000; the largest value Cp1252ToUtf8
// passes is 0x2122. For example 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; nullopt for a malformed or overlong one.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i) {
    // Needs i < text.size(). `i` moves past the sequence only on success; on nullopt it still
    // points at the lead byte.
    const auto lead = static_cast<uint8_t>(text[i]);
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        // A continuation byte (0x80-0xBF) standing first, or a lead of 0xF8 and up.
        return std::nullopt;
    }
    // A sequence cut short by the end of the text; checked here so that the loop below never reads
    // past it.
    if (i + length > text.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the least code point that needs that many bytes. C0 AF decodes
    // to 0x2F, below 0x80, so it is refused as overlong; surrogates and values past 0x10FFFF are
    // refused too.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return code;
}

}  // namespace

// Code points 0x80-0x9F are controls in Unicode, not the characters these bytes stand for, so they
// match nothing in the table and give nullopt. 0x20AC is found at index 0 and gives 0x80.
std::optional<uint8_t> ByteOfCodePoint(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<uint8_t>(code);
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == code)
            return static_cast<uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

uint8_t UpperCp1252(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return byte - 0x20;
    // 0xF7 is the division sign; 0x20 less would turn it into the multiplication sign, 0xD7.
    if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return byte - 0x20;
    switch (byte) {
        case 0x9A:
            return 0x8A;
        case 0x9C:
            return 0x8C;
        case 0x9E:
            return 0x8E;
        // Its capital lies outside Latin-1; 0x20 less would give 0xDF, a different letter.
        case 0xFF:
            return 0x9F;
        default:
            return byte;
    }
}

std::string UpperCp1252(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(UpperCp1252(static_cast<uint8_t>(c)));
    return upper;
}

// One bad or unmappable sequence fails the whole text; no partial result is returned.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8) {
    // Most host names are ASCII, which both sets spell alike.
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<uint8_t>(c) < 0x80; }))
        return std::string(utf8);
    std::string out;
    // Enough for any input, since each sequence shrinks to one byte: C3 A9 becomes E9.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const std::optional<char32_t> code = DecodeUtf8(utf8, i);
        if (!code) return std::nullopt;
        const std::optional<uint8_t> byte = ByteOfCodePoint(*code);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

std::optional<std::string> Cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    // A first guess only: bytes from 0x80 to 0x9F may take three bytes each, and the string then
    // grows.
    out.reserve(cp1252.size() * 2);
    for (const char c : cp1252) {
        const auto byte = static_cast<uint8_t>(c);
        char32_t code = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            code = kHighControls[byte - 0x80];
            if (code == 0) return std::nullopt;
        }
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace ombrel::dos
