// Fuzzes the 8.3 wildcard match FindFirst uses (FcbPattern, FcbForm, FcbMatches) against
// a model that matches the pattern's base and extension against the name's directly.
// Input: pattern NUL name.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/dos/names/names.h"
#include "platform/dos/text/charset.h"

namespace {

using namespace ombrel::dos;

struct Parts {
    std::string_view base, ext;
};

Parts Split(std::string_view text) {
    if (text == "." || text == "..") return {text, {}};
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return {text, {}};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

// One part, `width` wide: the pattern's characters over the name's, both blank-padded;
// "*" takes whatever is left of the part.
bool PartMatches(std::string_view pattern, std::string_view name, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        const uint8_t p = i < pattern.size() ? static_cast<uint8_t>(pattern[i]) : ' ';
        const uint8_t n = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
        if (p == '*') return true;
        if (p == '?') continue;
        if (UpperCp1252(p) != UpperCp1252(n)) return false;
    }
    return true;
}

bool ModelMatches(std::string_view pattern, std::string_view name) {
    const std::size_t dot = pattern.find('.');
    const Parts p = dot == std::string_view::npos
                        ? Parts{pattern, {}}
                        : Parts{pattern.substr(0, dot), pattern.substr(dot + 1)};
    const Parts n = Split(name);
    return PartMatches(p.base, n.base, 8) && PartMatches(p.ext, n.ext, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view pattern = fuzz::NextField(rest);
    const std::string_view name = fuzz::NextField(rest);
    // Names as FindFirst holds them: short names, or "." and "..".
    if (name.size() > 12) return 0;
    const bool matches = FcbMatches(FcbPattern(pattern), FcbForm(name));
    fuzz::Check(matches == ModelMatches(pattern, name), "FcbMatches differs from the model");
    fuzz::Check(FcbMatches(FcbPattern("*.*"), FcbForm(name)), "*.* does not match a name");
    if (const auto plain = PlainShortName(name)) {
        fuzz::Check(FcbMatches(FcbPattern(*plain), FcbForm(name)),
                    "a short name does not match itself");
    }
    return 0;
}
