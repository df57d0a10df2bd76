// Splitting a command line into its words, the way the host hands them to a module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::shell {

// Words are separated by blanks and tabs. Double quotes hold blanks and tabs and are not
// part of the word; "" is an empty word; a quote may open or close in mid-word
// (a"b c"d is the one word "ab cd"); an unterminated quote runs to the end of the line.
std::vector<std::string> SplitWords(std::string_view line);

}  // namespace ombrel::shell
