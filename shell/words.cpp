// Splitting a command line into words at blanks and tabs, with double quotes.
#include "shell/words.h"

namespace ombrel::shell {
namespace {
bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a quote pair alone makes a word, so emptiness cannot tell
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (IsSeparator(c) && !quoted) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace ombrel::shell
