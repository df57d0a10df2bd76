// The interactive prompt over libedit (history kept in a file, Tab completion of command
// words and DOS paths), and command lines read from a pipe or a file.
#include "shell/interactive.h"

#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/paths/drives.h"
#include "shell/columns.h"
#include "shell/interrupts.h"
#include "shell/module_catalog.h"

namespace ombrel::shell {
namespace {

constexpr int kHistorySize = 1000;
constexpr std::string_view kHint = "Type help for the commands, exit to leave.\n";

struct PromptState {
    CommandShell& shell;
    Console& console;
    const ByteTable& table;
    const WordConverter& converter;
    std::string prompt;
};

PromptState* StateOf(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return static_cast<PromptState*>(data);
}

char* PromptText(EditLine* editor) {
    return StateOf(editor)->prompt.data();
}

// One character from the terminal, decoded from its encoding. A signal ends the read
// (-1), so that Ctrl-C, SIGHUP and SIGTERM reach the loop even in a search.
int ReadCharacter(EditLine*, wchar_t* out) {
    std::mbstate_t state{};
    while (true) {
        if (!interrupts::WaitReadable(STDIN_FILENO)) {
            errno = EINTR;
            return -1;
        }
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return 0;
        wchar_t character = 0;
        const size_t used = std::mbrtowc(&character, &byte, 1, &state);
        if (used == static_cast<size_t>(-2)) continue;  // more bytes to come
        if (used == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};  // a byte of no character: dropped
            continue;
        }
        *out = character;
        return 1;
    }
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           AsciiLower(text.substr(0, prefix.size())) == AsciiLower(prefix);
}

bool HasUpperCase(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A completion of one directory entry: the directory as typed, the name, and what
// follows a directory ("\\") or a file (" ").
std::string CandidateOf(std::string_view directory, std::string_view name, bool is_directory) {
    std::string candidate(directory);
    candidate += name;
    candidate += is_directory ? "\\" : " ";
    return candidate;
}

// The candidates for the word being typed, in the Windows character set: command
// words for the first word of the line, else the names in the directory it names, the
// DOS names and the host names alike.
std::vector<std::string> Candidates(const PromptState& state, std::string_view word,
                                    bool command_word) {
    std::vector<std::string> found;
    if (command_word) {
        for (const std::string_view host : HostCommandWords())
            if (StartsWithIgnoringCase(host, word)) found.emplace_back(host);
        for (const ModuleInfo& module : state.shell.modules())
            if (StartsWithIgnoringCase(module.command, word)) found.push_back(module.command);
        for (std::string& candidate : found) candidate += ' ';
        return found;
    }
    const size_t cut = word.find_last_of("\\:");
    const std::string_view directory =
        cut == std::string_view::npos ? std::string_view{} : word.substr(0, cut + 1);
    const std::string_view start = word.substr(directory.size());
    // DOS names come as the user types them: in lower case unless upper case was typed.
    const bool upper = HasUpperCase(start) || (start.empty() && HasUpperCase(directory));
    const std::string pattern = std::string(directory) + "*.*";
    FindRecord record{};
    constexpr uint16_t kFilesAndDirectories = _A_SUBDIR;
    for (int16_t result = FindFirst(pattern.c_str(), kFilesAndDirectories, &record); result == 0;
         result = FindNext(&record)) {
        const std::string_view name(record.name);
        if (name == "." || name == "..") continue;
        const bool is_directory = (record.attributes & _A_SUBDIR) != 0;
        const std::string shown = upper ? std::string(name) : AsciiLower(name);
        if (StartsWithIgnoringCase(name, start))
            found.push_back(CandidateOf(directory, shown, is_directory));
        // The host name, where it is more than the DOS name in another case.
        const std::string host = dos::HostNameOf(std::string(directory) + std::string(name));
        if (!host.empty() && AsciiLower(host) != AsciiLower(name) &&
            StartsWithIgnoringCase(host, start)) {
            found.push_back(CandidateOf(directory, host, is_directory));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Where the word before the cursor begins: after the last blank outside double quotes.
size_t WordStart(std::string_view before) {
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && (before[i] == ' ' || before[i] == '\t')) {
            start = i + 1;
        }
    }
    return start;
}

size_t CharacterCount(std::string_view multibyte) {
    std::mbstate_t state{};
    size_t count = 0;
    for (size_t i = 0; i < multibyte.size();) {
        const size_t used = std::mbrlen(multibyte.data() + i, multibyte.size() - i, &state);
        if (used == 0 || used > multibyte.size() - i) {
            state = std::mbstate_t{};
            ++i;
        } else {
            i += used;
        }
        ++count;
    }
    return count;
}

// Tab: completes the word before the cursor as far as its candidates agree, or lists
// them when they agree no further.
unsigned char Complete(EditLine* editor, int) {
    PromptState& state = *StateOf(editor);
    const LineInfo* line = el_line(editor);
    const std::string_view before(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
    const size_t word_start = WordStart(before);
    std::string_view typed = before.substr(word_start);
    const bool quoted = !typed.empty() && typed.front() == '"';
    if (quoted) typed.remove_prefix(1);
    const bool command_word =
        before.substr(0, word_start).find_first_not_of(" \t") == std::string_view::npos;
    const auto word = state.converter.ToWindows(typed);
    if (!word) return CC_ERROR;
    const std::vector<std::string> candidates = Candidates(state, *word, command_word);
    if (candidates.empty()) return CC_ERROR;

    std::string common = candidates.front();
    for (const std::string& candidate : candidates) {
        size_t same = 0;
        while (same < common.size() && same < candidate.size() && common[same] == candidate[same])
            ++same;
        common.resize(same);
    }
    if (candidates.size() > 1 && common.size() <= word->size()) {
        std::vector<std::string> shown;
        for (std::string candidate : candidates) {
            if (candidate.back() == ' ') candidate.pop_back();
            const size_t cut = candidate.find_last_of("\\:", candidate.size() - 2);
            std::string name;
            AppendConverted(state.table,
                            cut == std::string::npos ? candidate : candidate.substr(cut + 1), name);
            shown.push_back(std::move(name));
        }
        const std::string list = "\n" + NamesInColumns(shown, TerminalWidth(STDOUT_FILENO));
        std::fwrite(list.data(), 1, list.size(), stdout);
        std::fflush(stdout);
        return CC_REDISPLAY;
    }
    // A name that holds a blank is one word only within quotes: they open before the
    // word and close behind a file's name, once it is complete.
    const bool needs_quotes =
        quoted || common.substr(0, common.size() - 1).find(' ') != std::string::npos;
    if (needs_quotes && candidates.size() == 1 && common.back() == ' ')
        common.insert(common.size() - 1, "\"");
    if (needs_quotes && !quoted) common.insert(0, "\"");
    std::string replacement;
    AppendConverted(state.table, common, replacement);
    el_deletestr(editor, static_cast<int>(CharacterCount(typed)));
    el_insertstr(editor, replacement.c_str());
    return CC_REFRESH;
}

// What a cancel shows: "^C" and the end of the line, unless the terminal showed "^C"
// itself (it does while no line is edited, as it echoes control characters).
void ShowCancel(Console& console, bool at_prompt) {
    termios modes{};
    const bool echoed = !at_prompt && ::tcgetattr(STDIN_FILENO, &modes) == 0 &&
                        (modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL);
    console.WriteTerminal(echoed ? "\n" : "^C\n");
    console.Flush();
}

struct EditorDeleter {
    void operator()(EditLine* editor) const { el_end(editor); }
};
struct HistoryDeleter {
    void operator()(History* history) const { history_end(history); }
};

}  // namespace

std::string HistoryFile() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return (base / "ombrel" / "history").string();
}

void RunPrompt(CommandShell& shell, Console& console, const ByteTable& terminal_table,
               const WordConverter& converter, const std::function<std::string()>& prompt) {
    PromptState state{shell, console, terminal_table, converter, {}};
    const std::unique_ptr<History, HistoryDeleter> past(history_init());
    HistEvent event{};
    history(past.get(), &event, H_SETSIZE, kHistorySize);
    history(past.get(), &event, H_SETUNIQUE, 1);
    const std::string history_file = HistoryFile();
    if (!history_file.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(history_file).parent_path(),
                                            ignored);
        history(past.get(), &event, H_LOAD, history_file.c_str());
    }

    const std::unique_ptr<EditLine, EditorDeleter> editor(el_init("ombrel", stdin, stdout, stderr));
    EditLine* const el = editor.get();
    el_set(el, EL_CLIENTDATA, &state);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_SIGNAL, 0);  // ombrel's own handlers stay; the line ends on a signal
    el_set(el, EL_GETCFN, ReadCharacter);
    el_set(el, EL_PROMPT, PromptText);
    el_set(el, EL_HIST, history, past.get());
    // The wide form: libedit keeps these strings as they are, where it would copy the
    // narrow ones and never free the copies.
    el_wset(el, EL_ADDFN, L"ombrel-complete", L"complete a command word or DOS path", Complete);
    el_set(el, EL_BIND, "^I", "ombrel-complete", nullptr);
    el_set(el, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    el_set(el, EL_BIND, "\\e[1~", "ed-move-to-beg", nullptr);
    el_set(el, EL_BIND, "\\e[4~", "ed-move-to-end", nullptr);
    el_set(el, EL_BIND, "\\e[H", "ed-move-to-beg", nullptr);
    el_set(el, EL_BIND, "\\e[F", "ed-move-to-end", nullptr);
    el_set(el, EL_BIND, "\\e[3~", "ed-delete-next-char", nullptr);

    console.WriteTerminal(kHint);  // once, before the first prompt
    while (!interrupts::Ending()) {
        // The prompt starts a line of its own, also after output without a line break.
        if (!console.AtLineStart()) console.WriteTerminal("\n");
        console.Flush();
        interrupts::Forget();
        state.prompt = prompt();
        // The editor's terminal mode is set before it shows the prompt: a key typed at
        // the prompt's first sight is then the editor's, where a cooked terminal would
        // take Ctrl-D for the end of a read and hand on a NUL.
        el_set(el, EL_PREP_TERM, 1);
        int count = 0;
        const char* line = el_gets(el, &count);
        if (interrupts::Ending()) break;
        if (interrupts::Received() != 0) {
            ShowCancel(console, true);  // the line typed so far is dropped
            continue;
        }
        if (line == nullptr || count <= 0) {
            console.WriteTerminal("\n");  // the prompt's line ends on Ctrl-D as well
            console.Flush();
            return;
        }
        std::string text(line, static_cast<size_t>(count));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.find_first_not_of(" \t") != std::string::npos) {
            history(past.get(), &event, H_ENTER, text.c_str());
            if (!history_file.empty()) history(past.get(), &event, H_SAVE, history_file.c_str());
        }
        const LineOutcome outcome = shell.Run(text);
        if (shell.cancelled()) ShowCancel(console, false);
        if (outcome == LineOutcome::kExit) return;
    }
}

bool RunLines(CommandShell& shell, std::istream& input) {
    std::string line;
    while (interrupts::Received() == 0 && std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (shell.Run(line) == LineOutcome::kExit) return !shell.cancelled();
        if (shell.cancelled()) return false;
    }
    return interrupts::Received() == 0;
}

}  // namespace ombrel::shell
