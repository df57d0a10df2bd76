// Parsing the command line of ombrel: each option with its value, every error a usage error.
#include "shell/options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>

namespace ombrel::shell {
namespace {

using Result = std::variant<Options, UsageError>;
// Each option stores its value in the options or says why it cannot.
using Apply = std::function<std::optional<std::string>(Options&, std::string_view value)>;

// One row of the option table. ParseOptions finds it by `name`, fetches a value only if
// `takes_value` is set, and then calls `apply`, which gets an empty value for a plain switch and
// returns nullopt on success.
struct OptionRule {
    std::string_view name;
    bool takes_value;
    Apply apply;
};

// Letters come out in upper case, so the rest of the parser can compare drives directly: 'c' and
// 'C' are the same drive.
std::optional<char> DriveLetter(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
    return std::nullopt;
}

// "X=REST": the letter and REST.
std::optional<std::pair<char, std::string_view>> LetterAssignment(std::string_view value) {
    // The size is tested first, so the index is in range. "c=/tmp" gives 'C' and "/tmp"; "c="
    // passes with an empty REST, which each caller judges for itself.
    if (value.size() < 2 || value[1] != '=') return std::nullopt;
    const auto letter = DriveLetter(value[0]);
    if (!letter) return std::nullopt;
    return std::pair{*letter, value.substr(2)};
}

// Splits "a,b,c" into its items; an empty value is an empty list.
std::vector<std::string_view> CommaList(std::string_view value) {
    std::vector<std::string_view> items;
    if (value.empty()) return items;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        // At the last item `comma` is npos and the length is huge, which substr cuts to what is
        // left. "yes,,no" gives three items, the middle one empty, and "yes," gives two; the
        // callers refuse an empty item as an unknown word.
        items.push_back(value.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// Used for matching only; error messages quote the value as the user typed it.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::optional<std::string> ApplyMount(Options& options, std::string_view value) {
    const auto assignment = LetterAssignment(value);
    if (!assignment)
        return "--mount wants X=DIR with a drive letter A to Z, not '" + std::string(value) + "'";
    const std::string dir(assignment->second);
    const std::string what = "--mount " + std::string(1, assignment->first) + ": ";
    std::error_code error;
    // The overload with an error code does not throw; the outcome is read from `status`. Symbolic
    // links are followed, so a link to a directory can be mounted.
    const auto status = std::filesystem::status(dir, error);
    if (dir.empty() || !std::filesystem::exists(status))
        return what + "no such directory: '" + dir + "'";
    if (!std::filesystem::is_directory(status)) return what + "not a directory: '" + dir + "'";
    // Both letters are already in upper case, so "c=/a" followed by "C=/b" is refused as well.
    for (const MountRequest& mount : options.mounts)
        if (mount.letter == assignment->first)
            return what + "drive " + std::string(1, mount.letter) + ": is mounted twice";
    options.mounts.push_back({assignment->first, dir});
    return std::nullopt;
}

// Whether the drive is mounted is not asked here, as its --mount may still follow on the command
// line. An empty label passes, and labels are kept in the order given.
std::optional<std::string> ApplyLabel(Options& options, std::string_view value) {
    const auto assignment = LetterAssignment(value);
    if (!assignment)
        return "--label wants X=LABEL with a drive letter A to Z, not '" + std::string(value) + "'";
    // The characters a DOS volume label cannot hold; a dot would also break the volume
    // line of dir, which takes the label for a name with an extension.
    constexpr std::string_view kNotInLabel = ".*?\\/:|<>+=;,[]\"";
    // Without the cast to unsigned char, bytes from 0x80 up would be negative where char is signed
    // and would be refused as control characters, and with them any label in UTF-8 beyond ASCII.
    for (const char c : assignment->second)
        if (kNotInLabel.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
            return "--label " + std::string(1, assignment->first) +
                   ": a volume label cannot hold '" + std::string(1, c) + "'";
    options.labels.push_back({assignment->first, std::string(assignment->second)});
    return std::nullopt;
}

std::optional<std::string> ApplyDrive(Options& options, std::string_view value) {
    // Takes "d" and "D:", but not "D:\". An empty value has neither shape, which keeps value[0]
    // below from being read.
    const bool shape = value.size() == 1 || (value.size() == 2 && value[1] == ':');
    const auto letter = shape ? DriveLetter(value[0]) : std::nullopt;
    if (!letter) return "--drive wants a drive letter A to Z, not '" + std::string(value) + "'";
    // A second --drive replaces the first, unlike --mount, which collects its values.
    options.drive = *letter;
    return std::nullopt;
}

std::optional<std::string> ApplyColumns(Options& options, std::string_view value) {
    int columns = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), columns);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "80x" reads 80 but leaves the x. "0" and "-5" fail the range, and a number too large for int
    // fails through `error`.
    if (error != std::errc() || end != value.data() + value.size() || columns < 1 ||
        columns > INT16_MAX)
        return "--columns wants a number from 1 to 32767, not '" + std::string(value) + "'";
    options.columns = static_cast<int16_t>(columns);
    return std::nullopt;
}

std::optional<std::string> ApplyTextEncoding(Options& options, std::string_view value) {
    // The value matches in any case, so "AUTO" is taken; if the option is repeated, the last one
    // counts.
    const std::string encoding = Lower(value);
    if (encoding == "auto") {
        options.text_encoding = TextDecoding::kAuto;
    } else if (encoding == "windows-1252") {
        options.text_encoding = TextDecoding::kWindows1252;
    } else {
        return "--text-encoding takes auto or windows-1252, not '" + std::string(value) + "'";
    }
    return std::nullopt;
}

std::optional<std::string> ApplyAnswers(Options& options, std::string_view value) {
    // Items are added to those of earlier options: "--answers yes --answers no" equals "--answers
    // yes,no". An empty value adds nothing and is no error. Items before a bad one are already
    // stored, which does no harm, since ParseOptions then returns the error instead of the
    // options.
    for (const std::string_view item : CommaList(value)) {
        const std::string answer = Lower(item);
        if (answer == "yes") {
            options.answers.push_back(Answer::kYes);
        } else if (answer == "no") {
            options.answers.push_back(Answer::kNo);
        } else {
            return "--answers takes yes and no, not '" + std::string(item) + "'";
        }
    }
    return std::nullopt;
}

std::optional<std::string> ApplyDialogKeys(Options& options, std::string_view value) {
    // The names must stay in lower case, because each item is lowered before it is compared.
    static constexpr std::pair<std::string_view, DialogKey> kKeys[] = {
        {"enter", DialogKey::kEnter},   {"space", DialogKey::kSpace}, {"tab", DialogKey::kTab},
        {"escape", DialogKey::kEscape}, {"close", DialogKey::kClose},
    };
    for (const std::string_view item : CommaList(value)) {
        const std::string key = Lower(item);
        const auto* found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                         [&](const auto& entry) { return entry.first == key; });
        // With no match find_if returns the end of the table, which must not be read, so this test
        // comes before `found` is used.
        if (found == std::end(kKeys))
            return "--dialog-keys takes enter, space, tab, escape and close, not '" +
                   std::string(item) + "'";
        options.dialog_keys.push_back(found->second);
    }
    return std::nullopt;
}

// An option whose value is kept as it is; an empty one is an error.
template <auto Member>
std::optional<std::string> StoreText(Options& options, std::string_view value,
                                     std::string_view name) {
    // An empty value is refused here, so a member that is set holds some text and one without a
    // value means the option was not given.
    if (value.empty()) return std::string(name) + " wants a value that is not empty";
    options.*Member = std::string(value);
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so the pointers FindRule hands out stay
// valid. An option added here needs its lines in UsageText as well.
const std::vector<OptionRule>& Rules() {
    static const std::vector<OptionRule> rules = {
        {"--mount", true, ApplyMount},
        {"--label", true, ApplyLabel},
        {"--drive", true, ApplyDrive},
        {"--cd", true,
         [](Options& o, std::string_view v) { return StoreText<&Options::cd>(o, v, "--cd"); }},
        {"-c", true,
         [](Options& o, std::string_view v) -> std::optional<std::string> {
             // Kept even when empty, and added rather than replaced, so the lines stay in the
             // order typed.
             o.lines.emplace_back(v);
             return std::nullopt;
         }},
        {"--columns", true, ApplyColumns},
        {"--answers", true, ApplyAnswers},
        {"--dialog-keys", true, ApplyDialogKeys},
        {"--trace", true,
         [](Options& o, std::string_view v) {
             return StoreText<&Options::trace_file>(o, v, "--trace");
         }},
        {"--modules", true,
         [](Options& o, std::string_view v) {
             return StoreText<&Options::modules_dir>(o, v, "--modules");
         }},
        {"--text-encoding", true, ApplyTextEncoding},
        {"--list-modules", false,
         [](Options& o, std::string_view) -> std::optional<std::string> {
             o.list_modules = true;
             return std::nullopt;
         }},
        {"--help", false,
         [](Options& o, std::string_view) -> std::optional<std::string> {
             // Only a flag is set and parsing goes on, so a mistake after --help is still a usage
             // error.
             o.help = true;
             return std::nullopt;
         }},
        {"-h", false,
         [](Options& o, std::string_view) -> std::optional<std::string> {
             o.help = true;
             return std::nullopt;
         }},
        {"--version", false,
         [](Options& o, std::string_view) -> std::optional<std::string> {
             o.version = true;
             return std::nullopt;
         }},
    };
    return rules;
}

// Names match whole and in exact case: "--col" does not stand for "--columns".
const OptionRule* FindRule(std::string_view name) {
    for (const OptionRule& rule : Rules())
        if (rule.name == name) return &rule;
    return nullptr;
}

}  // namespace

// Words are taken from left to right, and the first error ends the parse; the options gathered so
// far are dropped with it.
Result ParseOptions(std::span<const std::string_view> args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        // Being optional, it tells "--cd=" (a value, though empty) from "--cd" (the value is the
        // next word).
        std::optional<std::string_view> inline_value;
        // "--name=value"; the short -c takes its value only as the next word.
        if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            // Only the first equals sign splits: "--mount=C=/tmp" becomes "--mount" and "C=/tmp",
            // whose own sign is left for LetterAssignment. "-c=dir" is not split at all and ends
            // as an unknown option.
            inline_value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionRule* rule = FindRule(name);
        if (rule == nullptr) {
            // An empty word has no dash and is reported as unexpected; a lone "-" or "--" counts
            // as an unknown option.
            if (!args[i].starts_with("-"))
                return UsageError{"unexpected word '" + std::string(args[i]) + "'"};
            return UsageError{"unknown option '" + std::string(args[i]) + "'"};
        }
        // Even an empty value is refused, as in "--help=".
        if (!rule->takes_value && inline_value)
            return UsageError{std::string(rule->name) + " takes no value"};
        std::string_view value;
        if (rule->takes_value) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, so "--trace -" works and "--cd
                // --help" makes "--help" the path. Stepping `i` keeps the loop from reading it
                // again as an option.
                value = args[++i];
            } else {
                return UsageError{std::string(rule->name) + " wants a value"};
            }
        }
        if (auto error = rule->apply(options, value)) return UsageError{std::move(*error)};
    }
    return options;
}

std::string_view UsageText() {
    // In a raw string backslashes such as those in C:\SRC stand for themselves. The text starts
    // right after the parenthesis, so no blank line comes first, and it ends with its own line
    // feed.
    return R"(Usage: ombrel [OPTION]... [-c LINE]...
Runs the command modules over host directories mounted as DOS drives.

  --mount X=DIR       mount host directory DIR as drive X (A to Z, either case);
                      repeatable; with no --mount at all drive C is the current
                      directory
  --label X=LABEL     volume label of drive X (up to 11 characters)
  --drive X           the current drive at start (default: the first mounted
                      drive in letter order)
  --cd PATH           the current DOS directory at start, as a DOS path (\SRC,
                      C:\SRC); default: the root of each drive
  -c LINE             run LINE as a command line; repeatable; the lines run in
                      order in one run (modules stay loaded), then ombrel exits
  --columns N         names per line of a wide listing (dir -w); default: as
                      many as fit the terminal, (width + 8) / 24 from 1 to 7;
                      4 when standard output is not a terminal
  --answers LIST      answers for message boxes, in order: a comma-separated
                      list of yes and no; then the terminal is asked, and with
                      no terminal the answer is no (said on standard error)
  --dialog-keys LIST  keys for dialogs, in order, as if typed: a comma-separated
                      list of enter, space, tab, escape, close (Ctrl-W)
  --trace FILE        write every event that crosses the module boundary to FILE
                      as JSON Lines; - is standard error
  --modules DIR       where the module libraries (*.so) are found (default:
                      lib/ombrel/modules beside the directory of ombrel)
  --text-encoding E   how type, grep and lc decode text files: auto (UTF-8
                      where the bytes are UTF-8, else Windows-1252; default) or
                      windows-1252 (the bytes as they are)
  --list-modules      print one line per module: command word, module name,
                      description and exports (NAME@ORDINAL); then exit
  -h, --help          print this help and exit
  --version           print the version and exit

Without -c, lines are read from standard input: on a terminal with a prompt
(the first one with a hint), line editing, Tab completion of commands and DOS
paths (several candidates listed in columns), and history kept in
$XDG_STATE_HOME/ombrel/history (~/.local/state/ombrel/history); else one
command line per line until its end. Ctrl-C drops the line being typed, or
cancels the command that runs; it never ends ombrel. A message box with no
answer left and no terminal to ask gets No, said on standard error.

Command lines are split at blanks and tabs; double quotes hold blanks. The
host's own commands come first: cd or chdir [PATH], X: (change drive), about
COMMAND, options COMMAND, help [COMMAND] (what each command does, and its
usage), names [FILESPEC] (the host name behind each DOS name), cls or clear
(clear the screen), exit [N]. Any other word names a module (in any case).

Exit status: that of the last line run, or N after exit N. A line's status is 0
when it ran (a command's own failures are text); 1 when it could not be run (an
unknown command, a line refused) or its output could not be written. Besides: 1
when no modules are found; 2 for a usage error; 130 when a run without a prompt
was interrupted; 129 or 143 after SIGHUP or SIGTERM; when the reader of the
output has gone (a closed pipe), ombrel stops quietly and ends by SIGPIPE, as
cat does (status 141).
)";
}

}  // namespace ombrel::shell
