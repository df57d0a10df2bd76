// 8.3 names and the DOS wildcard rules.
#include "platform/src/dos_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/src/dos_charset.h"

namespace ombrel::dos {
namespace {

// Turns host file names into 8.3 DOS names and matches such names against wildcard patterns.
// PlainShortName accepts a name that already fits, GeneratedShortName builds a hashed one for a
// name that does not, and HasGeneratedForm recognises the hashed shape. For matching, FcbPattern
// and FcbForm bring pattern and name into the same 11-byte layout, which FcbMatches compares
// position by position. The functions keep no state between calls.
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

// Illegal characters are skipped, and the limit counts only those kept: "a b+c" with limit 2 gives
// "AB". Dropping "~" leaves the one GeneratedShortName adds as the first in the name, where
// HasGeneratedForm looks for it.
std::string LegalUpper(std::string_view text, size_t limit) {
    std::string out;
    for (const char c : text) {
        if (out.size() == limit) break;
        const auto byte = static_cast<uint8_t>(c);
        if (byte != '~' && IsDosNameChar(byte)) out += static_cast<char>(UpperCp1252(byte));
    }
    return out;
}

uint32_t Fnv1a(std::string_view bytes, uint32_t salt) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (const char c : bytes) mix(static_cast<uint8_t>(c));
    // Salt 0 hashes the name alone; another salt is mixed in as four more bytes, low byte first,
    // giving the same name a different hash.
    if (salt != 0) {
        for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(salt >> shift));
    }
    return hash;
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
    // The split is at the first dot, so in "a.b.c" the extension is "b.c". It passes the length
    // check but fails below, because a dot is not a legal name character.
    const size_t dot = cp1252.find('.');
    const std::string_view base = cp1252.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : cp1252.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    // A trailing dot, as in "NAME.", does not count as a plain name.
    if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
    for (const std::string_view part : {base, ext}) {
        for (const char c : part) {
            if (!IsDosNameChar(static_cast<uint8_t>(c))) return std::nullopt;
        }
    }
    return UpperCp1252(cp1252);
}

std::string GeneratedShortName(std::string_view host_name, uint32_t salt) {
    // Characters for the visible part come from the Windows-1252 form when there is
    // one, else from the raw bytes (only their ASCII letters and digits survive).
    const std::optional<std::string> converted = Utf8ToCp1252(host_name);
    std::string visible = converted ? *converted : std::string(host_name);
    if (!converted) {
        for (char& c : visible) {
            // A blank is not a legal name character, so LegalUpper drops it later.
            if (static_cast<uint8_t>(c) >= 0x80) c = ' ';
        }
    }
    // Leading dots are skipped so that ".bashrc" has the base "bashrc" rather than an empty one. A
    // name of dots only leaves an empty body and becomes just "~" and the digits.
    size_t first = visible.find_first_not_of('.');
    if (first == std::string::npos) first = visible.size();
    const std::string_view body = std::string_view(visible).substr(first);
    // Here the last dot splits, unlike in PlainShortName: "archive.tar.gz" gives "AR~", five
    // digits and ".GZ".
    const size_t dot = body.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? body : body.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);

    // The hash covers the untouched host bytes, so names that differ only in case or in dropped
    // characters usually still get different digits.
    const uint32_t hash = Fnv1a(host_name, salt);
    char digits[8];
    // Folds the top 12 bits into the low 20, which print as exactly five hex digits. With two
    // characters and "~" the base is at most 8 long.
    std::snprintf(digits, sizeof digits, "%05X", (hash ^ (hash >> 20)) & 0xFFFFFu);
    std::string name = LegalUpper(base, 2) + "~" + digits;
    const std::string extension = LegalUpper(ext, 3);
    if (!extension.empty()) name += "." + extension;
    return name;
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
    const std::string_view digits = upper_name.substr(tilde + 1, 5);
    // substr throws when its start lies past the end, so the start is capped: for "A~12" it would
    // be 7 but becomes 4, and the tail is empty.
    const std::string_view tail = upper_name.substr(std::min(upper_name.size(), tilde + 6));
    if (!std::all_of(prefix.begin(), prefix.end(), legal)) return false;
    // The size test is needed because substr returns fewer than five characters for a short name.
    if (digits.size() != 5 || !std::all_of(digits.begin(), digits.end(), hex)) return false;
    if (tail.empty()) return true;
    const std::string_view ext = tail.substr(1);
    return tail.front() == '.' && !ext.empty() && ext.size() <= 3 &&
           std::all_of(ext.begin(), ext.end(), legal);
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
        // strchr also finds the terminator of its set, but a zero byte has already been refused by
        // the control check above.
        if (std::strchr("\"*?<>|/\\:", c) != nullptr) return false;
    }
    return true;
}

// A pattern without a dot gets a blank extension: "*" matches only names that have none, while
// "*.*" becomes eleven "?" and matches every name.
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
    // Splitting these at the dot would lose "." altogether and put the second dot of ".." into the
    // extension, so they are copied as they are.
    if (short_name == "." || short_name == "..") {
        std::memcpy(out.data(), short_name.data(), short_name.size());
        return out;
    }
    const size_t dot = short_name.find('.');
    // Cutting to 8 and 3 keeps the copies below inside the 11 bytes.
    const std::string_view base = short_name.substr(0, dot).substr(0, 8);
    const std::string_view ext = dot == std::string_view::npos
                                     ? std::string_view{}
                                     : short_name.substr(dot + 1).substr(0, 3);
    std::copy(base.begin(), base.end(), out.begin());
    std::copy(ext.begin(), ext.end(), out.begin() + 8);
    return out;
}

// Only the name is upper-cased here; the pattern must already be, as FcbPattern leaves it. "?"
// also matches the padding, so "A?.TXT" matches "A.TXT".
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
