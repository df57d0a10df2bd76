// Comma-separated lists of test rules ("A,B,C"), as the failure hooks read them from the
// environment; the one parser both the allocation and the file hooks use.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrel {

// A whole unsigned decimal number, nothing before or after it.
template <class Number>
std::optional<Number> ParseWholeNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Each entry through `parse_one` (returning std::optional<Rule>); nullopt when any entry
// is malformed. A trailing comma is a typo, not an empty rule.
template <class Rule, class ParseOne>
std::optional<std::vector<Rule>> ParseRuleList(std::string_view text, ParseOne parse_one) {
    std::vector<Rule> rules;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::optional<Rule> rule = parse_one(text.substr(0, comma));
        if (!rule) return std::nullopt;
        rules.push_back(*rule);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return std::nullopt;
    }
    return rules;
}

}  // namespace ombrel
