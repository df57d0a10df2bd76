// Fuzzes whereis's name match (the module's own FnMatch) against a recursive model of its
// rules: "*" passes over the rest of the base name or of the extension, "?" takes one
// character or, past the end, nothing; ASCII letters fold. Input: pattern NUL name.
#include "commands/whereis/fn_match.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"

namespace {

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string_view PastPart(std::string_view text) {
    const size_t dot = text.find('.');
    return dot == std::string_view::npos ? std::string_view{} : text.substr(dot);
}

bool Model(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern.front() == '*') return Model(PastPart(pattern), PastPart(name));
    if (pattern.front() == '?')
        return Model(pattern.substr(1), name.empty() ? name : name.substr(1));
    return !name.empty() && Fold(pattern.front()) == Fold(name.front()) &&
           Model(pattern.substr(1), name.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string pattern(fuzz::NextField(rest));
    const std::string name(fuzz::NextField(rest));
    const bool matches = whereis::FnMatch(pattern.c_str(), name.c_str()) == 1;
    fuzz::Check(matches == Model(pattern, name), "FnMatch differs from the model");
    if (name.find_first_of("*?") == std::string::npos)
        fuzz::Check(whereis::FnMatch(name.c_str(), name.c_str()) == 1,
                    "a name does not match itself");
    return 0;
}
