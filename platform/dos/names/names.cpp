// 8.3 names and the DOS wildcard rules.
#include "platform/dos/names/names.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/text/charset.h"

namespace ombrel::dos {
namespace {

constexpr std::string_view kPunctuationAllowed = "!#$%&'()-@^_`{}~";

void FillPart(std::string_view part, char* out, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        if (i >= part.size()) {
            out[i] = ' ';
            continue;
        }
        if (part[i] == '*') {
            for (size_t k = i; k < width; ++k) out[k] = '?';
            return;
        }
        out[i] = static_cast<char>(UpperCp1252(static_cast<uint8_t>(part[i])));
    }
}

// Up to `limit` legal characters of `text` (no "~"), upper-cased, written to `out`;
// returns how many.
uint8_t LegalUpper(std::string_view text, char* out, size_t limit) {
    uint8_t size = 0;
    for (const char c : text) {
        if (size == limit) break;
        const auto byte = static_cast<uint8_t>(c);
        if (byte != '~' && IsDosNameChar(byte)) out[size++] = static_cast<char>(UpperCp1252(byte));
    }
    return size;
}

constexpr uint32_t kFnvBasis = 2166136261u;

uint32_t FnvMix(uint32_t hash, uint8_t byte) {
    return (hash ^ byte) * 16777619u;
}

size_t DigitsOfSalt(uint32_t salt) {
    return salt < kSaltsPerForm ? 5 : salt < 2 * kSaltsPerForm ? 6 : 7;
}

// Packed: the count of digits in bits 0-2, the sizes of the leading characters and of
// the extension in bits 3-4 and 5-6, the characters themselves from bit 8 and bit 24.
uint64_t FormKey(std::string_view lead, size_t digits, std::string_view extension) {
    uint64_t key = digits | lead.size() << 3 | extension.size() << 5;
    for (size_t i = 0; i < lead.size() && i < 2; ++i)
        key |= uint64_t{static_cast<uint8_t>(lead[i])} << (8 + 8 * i);
    for (size_t i = 0; i < extension.size() && i < 3; ++i)
        key |= uint64_t{static_cast<uint8_t>(extension[i])} << (24 + 8 * i);
    return key;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

}  // namespace

bool IsDosNameChar(uint8_t byte) {
    if (byte >= 0x80) return true;
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return true;
    if (byte >= '0' && byte <= '9') return true;
    return kPunctuationAllowed.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool HasWildcards(std::string_view text) {
    // Two scans of the text, where find_first_of looks up the set once per character.
    return text.find('*') != std::string_view::npos || text.find('?') != std::string_view::npos;
}

std::optional<std::string> PlainShortName(std::string_view cp1252) {
    const size_t dot = cp1252.find('.');
    const std::string_view base = cp1252.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : cp1252.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
    for (const std::string_view part : {base, ext}) {
        for (const char c : part) {
            if (!IsDosNameChar(static_cast<uint8_t>(c))) return std::nullopt;
        }
    }
    return UpperCp1252(cp1252);
}

GeneratedNames::GeneratedNames(std::string_view host_name) {
    hash_ = kFnvBasis;
    for (const char c : host_name) hash_ = FnvMix(hash_, static_cast<uint8_t>(c));
    // Characters for the visible part come from the Windows-1252 form when there is
    // one, else from the raw bytes (only their ASCII letters and digits survive). An
    // ASCII name is its own Windows-1252 form.
    std::optional<std::string> converted;
    std::string_view visible = host_name;
    if (!IsAscii(host_name)) {
        converted = Utf8ToCp1252(host_name);
        if (!converted) {
            converted = std::string(host_name);
            for (char& c : *converted) {
                if (static_cast<uint8_t>(c) >= 0x80) c = ' ';
            }
        }
        visible = *converted;
    }
    size_t first = visible.find_first_not_of('.');
    if (first == std::string_view::npos) first = visible.size();
    const std::string_view body = visible.substr(first);
    const size_t dot = body.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? body : body.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
    lead_size_ = LegalUpper(base, lead_.data(), lead_.size());
    extension_size_ = LegalUpper(ext, extension_.data(), extension_.size());
}

uint32_t GeneratedNames::Digits(uint32_t salt) const {
    uint32_t hash = hash_;
    if (salt != 0) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash = FnvMix(hash, static_cast<uint8_t>(salt >> shift));
        }
    }
    const auto bits = static_cast<int>(4 * DigitsOfSalt(salt));
    return (hash ^ (hash >> bits)) & ((uint32_t{1} << bits) - 1);
}

ShortName GeneratedNames::Name(uint32_t salt) const {
    const size_t digits = DigitsOfSalt(salt);
    const auto bits = static_cast<int>(4 * digits);
    const uint32_t value = Digits(salt);
    const size_t lead = std::min<size_t>(lead_size_, 7 - digits);
    std::array<char, 12> text{};
    size_t size = 0;
    for (size_t i = 0; i < lead; ++i) text[size++] = lead_[i];
    text[size++] = '~';
    for (int shift = bits - 4; shift >= 0; shift -= 4)
        text[size++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
    if (extension_size_ != 0) {
        text[size++] = '.';
        for (size_t i = 0; i < extension_size_; ++i) text[size++] = extension_[i];
    }
    ShortName name;
    name = std::string_view(text.data(), size);
    return name;
}

uint64_t GeneratedNames::FormOf(uint32_t salt) const {
    const size_t digits = DigitsOfSalt(salt);
    return FormKey(std::string_view(lead_.data(), std::min<size_t>(lead_size_, 7 - digits)), digits,
                   std::string_view(extension_.data(), extension_size_));
}

uint64_t GeneratedNames::FormOfName(std::string_view name) {
    const size_t tilde = std::min(name.find('~'), name.size());
    const size_t dot = std::min(name.find('.'), name.size());
    const std::string_view extension =
        dot < name.size() ? name.substr(dot + 1) : std::string_view{};
    return FormKey(name.substr(0, tilde), dot - std::min(dot, tilde + 1), extension);
}

uint64_t GeneratedNames::NamesOfForm(uint64_t form) {
    return uint64_t{1} << (4 * (form & 7));
}

std::string GeneratedShortName(std::string_view host_name, uint32_t salt) {
    return std::string(std::string_view(GeneratedNames(host_name).Name(salt)));
}

bool HasGeneratedForm(std::string_view upper_name) {
    const auto legal = [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return byte != '~' && IsDosNameChar(byte);
    };
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const size_t tilde = upper_name.find('~');
    if (tilde == std::string_view::npos || tilde > 2) return false;
    const std::string_view prefix = upper_name.substr(0, tilde);
    const std::string_view rest = upper_name.substr(tilde + 1);
    const size_t dot = rest.find('.');
    const std::string_view digits = rest.substr(0, dot);
    if (!std::all_of(prefix.begin(), prefix.end(), legal)) return false;
    if (digits.size() < 5 || tilde + digits.size() > 7) return false;
    if (!std::all_of(digits.begin(), digits.end(), hex)) return false;
    if (dot == std::string_view::npos) return true;
    const std::string_view ext = rest.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && std::all_of(ext.begin(), ext.end(), legal);
}

std::string_view DosComponent(std::string_view component) {
    if (component == "." || component == "..") return component;
    const size_t last = component.find_last_not_of(". ");
    return last == std::string_view::npos ? std::string_view{} : component.substr(0, last + 1);
}

bool IsCreatableName(std::string_view cp1252) {
    if (cp1252.empty() || cp1252 == "." || cp1252 == "..") return false;
    for (const char c : cp1252) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (std::strchr("\"*?<>|/\\:", c) != nullptr) return false;
    }
    return true;
}

FcbName FcbPattern(std::string_view component) {
    FcbName out;
    const size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    FillPart(base, out.data(), 8);
    FillPart(ext, out.data() + 8, 3);
    return out;
}

FcbName FcbForm(std::string_view short_name) {
    FcbName out;
    out.fill(' ');
    if (short_name == "." || short_name == "..") {
        std::memcpy(out.data(), short_name.data(), short_name.size());
        return out;
    }
    const size_t dot = short_name.find('.');
    const std::string_view base = short_name.substr(0, dot).substr(0, 8);
    const std::string_view ext = dot == std::string_view::npos
                                     ? std::string_view{}
                                     : short_name.substr(dot + 1).substr(0, 3);
    std::copy(base.begin(), base.end(), out.begin());
    std::copy(ext.begin(), ext.end(), out.begin() + 8);
    return out;
}

bool FcbMatches(const FcbName& pattern, const FcbName& name) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '?') continue;
        if (pattern[i] != static_cast<char>(UpperCp1252(static_cast<uint8_t>(name[i])))) {
            return false;
        }
    }
    return true;
}

}  // namespace ombrel::dos
