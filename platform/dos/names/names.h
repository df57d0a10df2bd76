// 8.3 names: which host names show as themselves, the generated short names of the
// others, and the DOS wildcard match over blank-padded 11-byte (FCB-style) forms.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/api.h"

namespace ombrel::dos {

bool IsDosNameChar(uint8_t byte);
bool HasWildcards(std::string_view text);

// The upper-case 8.3 name when `cp1252` already is a valid 8.3 name, else nullopt.
OMBPLAT_TESTING std::optional<std::string> PlainShortName(std::string_view cp1252);

// An 8.3 name ("NAME.EXT", at most 12 bytes) held in place: no allocation per entry.
class ShortName {
public:
    ShortName() = default;
    ShortName& operator=(std::string_view name) {
        size_ = static_cast<uint8_t>(std::min(name.size(), bytes_.size()));
        std::copy_n(name.data(), size_, bytes_.data());
        return *this;
    }
    operator std::string_view() const { return {bytes_.data(), size_}; }  // NOLINT: by design
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    friend bool operator==(const ShortName& a, std::string_view b) {
        return std::string_view(a) == b;
    }

private:
    std::array<char, 12> bytes_{};
    uint8_t size_ = 0;
};

// Salts of each bounded form a generated name takes before the next, wider one.
inline constexpr uint32_t kSaltsPerForm = 16;

// The generated short names of one host name, salt by salt, from up to two legal
// leading characters of its base, up to three legal characters of its last extension,
// and an FNV-1a hash of its bytes, salted (salt 0 leaves the hash as it is):
//   salts 0 to 15:  the two characters, "~", five hex digits   (FI~1A2B3.DAT)
//   salts 16 to 31: one character, "~", six hex digits         (F~1A2B3C.DAT)
//   salts from 32:  "~", seven hex digits                      (~1A2B3C4.DAT)
// so that the narrow forms serve every directory in which they are not crowded, and
// 16^7 names of each extension are there for the rest. The characters and the hash of
// the host name are worked out once, so that each further salt costs a few mixes.
class GeneratedNames {
public:
    GeneratedNames() = default;
    explicit GeneratedNames(std::string_view host_name);
    ShortName Name(uint32_t salt) const;
    uint32_t Digits(uint32_t salt) const;  // the number its hex digits spell

    // The form of the name of `salt` as a number, which the names of one form share
    // (their leading characters, count of hex digits and extension) and no other name
    // has; that number of a name of the generated shape; and how many names a form has.
    uint64_t FormOf(uint32_t salt) const;
    static uint64_t FormOfName(std::string_view name);
    static uint64_t NamesOfForm(uint64_t form);

private:
    uint32_t hash_ = 0;  // FNV-1a over the host name's bytes, before any salt
    std::array<char, 2> lead_{};
    std::array<char, 3> extension_{};
    uint8_t lead_size_ = 0;
    uint8_t extension_size_ = 0;
};

// GeneratedNames(host_name).Name(salt).
OMBPLAT_TESTING std::string GeneratedShortName(std::string_view host_name, uint32_t salt);
// True when an upper-case 8.3 name has a shape GeneratedNames gives: "~" after at most
// two characters, then hex digits to the extension, five to seven of them and at most
// seven characters before the extension in all, and an optional extension of one to
// three characters.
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
