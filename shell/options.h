// The command line of ombrel itself: every option, checked before anything runs, so that
// a mistake is one usage error and nothing half done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrel::shell {

struct MountRequest {
    char letter = 0;  // 'A'..'Z'
    std::string host_dir;
};

struct LabelRequest {
    char letter = 0;
    std::string label;  // in the terminal's encoding, as typed
};

enum class Answer { kYes, kNo };
enum class TextDecoding { kAuto, kWindows1252 };
enum class DialogKey { kEnter, kSpace, kTab, kEscape, kClose };

struct Options {
    std::vector<MountRequest> mounts;
    std::vector<LabelRequest> labels;
    std::optional<char> drive;
    std::optional<std::string> cd;
    std::vector<std::string> lines;  // -c, in order
    std::optional<int16_t> columns;
    std::vector<Answer> answers;
    std::vector<DialogKey> dialog_keys;
    std::optional<std::string> trace_file;  // "-" is standard error
    std::optional<std::string> modules_dir;
    TextDecoding text_encoding = TextDecoding::kAuto;
    bool list_modules = false;
    bool help = false;
    bool version = false;
};

struct UsageError {
    std::string message;  // one line, without "ombrel: " and without the line feed
};

// `args` are the words after the program name. Long options take their value as the
// next word or after "=" (--mount=C=/tmp).
std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args);

// What --help prints.
std::string_view UsageText();

}  // namespace ombrel::shell
