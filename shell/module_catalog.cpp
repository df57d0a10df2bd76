// Finding the modules: the default directory, the scan of headers, matching a command word.
#include "shell/module_catalog.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace ombrel::shell {
namespace {

// A module's description in its definition is fixed for the module, not written for
// people (several read "Command for use with Varnick"): help says these instead.
struct OwnWords {
    std::string_view command;
    std::string_view what;
};
// The command words here are in lower case because WhatItDoes compares them exactly with
// ModuleInfo::command, which ScanModules has lowered.
constexpr OwnWords kWhatTheyDo[] = {
    {"comp", "compares files byte by byte"},
    {"copy", "copies files onto a file or into a directory"},
    {"del", "deletes files, or with -r a whole directory subtree"},
    {"dir", "lists a directory: sizes and dates, or with -w only the names"},
    {"grep", "prints the lines of text files that hold a string, in any case"},
    {"lc", "counts the lines of text files and the pages they fill"},
    {"mv", "moves or renames files within one drive"},
    {"type", "prints text files"},
    {"whereis", "finds files by name anywhere on the current drive"},
};

}  // namespace

std::string_view WhatItDoes(const ModuleInfo& module) {
    for (const OwnWords& own : kWhatTheyDo)
        if (own.command == module.command) return own.what;
    // The result is a view, not a copy: the table's text lasts as long as the program, this one
    // only as long as the text behind the module's header.
    return module.header.description;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    // The range is compared by hand, so the locale plays no part and bytes from 0x80 up stay as
    // they are.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string DefaultModuleDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the link the subdirectory is used as it stands; a relative one then depends on the
    // current directory.
    if (error) return OMBREL_MODULE_SUBDIR;
    // The ".." is resolved in the text alone, without asking the file system: /usr/bin/ombrel
    // leads to /usr plus the subdirectory.
    return (executable.parent_path() / ".." / OMBREL_MODULE_SUBDIR).lexically_normal().string();
}

std::vector<ModuleInfo> ScanModules(const std::string& dir, std::vector<std::string>& warnings) {
    std::vector<std::string> paths;
    std::error_code error;
    // A directory that cannot be opened ends the loop at once and gives an empty list. `error` is
    // shared with the file type check below, but increment sets it anew before the condition reads
    // it, so one odd entry does not stop the scan.
    for (std::filesystem::directory_iterator entries(dir, error), end; !error && entries != end;
         entries.increment(error)) {
        const auto& path = entries->path();
        if (path.extension() == ".so" && entries->is_regular_file(error))
            paths.push_back(path.string());
    }
    std::sort(paths.begin(), paths.end());  // the same module wins a clash on every run

    std::vector<ModuleInfo> modules;
    std::set<std::string> names;
    for (const std::string& path : paths) {
        auto header = kernel::ReadModuleHeader(path);
        const std::string reason = header.error();
        if (!header) {
            warnings.push_back(path + ": not a module: " + reason);
            continue;
        }
        std::string command = AsciiLower(header->name);
        // The set holds lowered names, so COMP and Comp clash; with a.so and b.so the one from
        // a.so stays.
        if (!names.insert(command).second) {
            warnings.push_back(path + ": a second module " + header->name + " is left out");
            continue;
        }
        modules.push_back({path, std::move(command), std::move(*header)});
    }
    std::sort(modules.begin(), modules.end(),
              [](const ModuleInfo& a, const ModuleInfo& b) { return a.command < b.command; });
    return modules;
}

// The pointer leads into the caller's own sequence, so it holds only until that sequence is
// changed or destroyed.
const ModuleInfo* FindModule(std::span<const ModuleInfo> modules, std::string_view word) {
    const std::string wanted = AsciiLower(word);
    for (const ModuleInfo& module : modules)
        if (module.command == wanted) return &module;
    return nullptr;
}

std::string FormatModuleList(std::span<const ModuleInfo> modules) {
    std::string list;
    for (const ModuleInfo& module : modules) {
        list +=
            module.command + '\t' + module.header.name + '\t' + module.header.description + '\t';
        // The sort needs a copy, since the module is const here. Exports B at 3 and A at 1 print
        // as "A@1 B@3".
        std::vector<kernel::ModuleExport> exports = module.header.exports;
        std::sort(exports.begin(), exports.end(),
                  [](const auto& a, const auto& b) { return a.ordinal < b.ordinal; });
        for (size_t i = 0; i < exports.size(); ++i) {
            if (i > 0) list += ' ';
            list += exports[i].name + '@' + std::to_string(exports[i].ordinal);
        }
        list += '\n';
    }
    return list;
}

}  // namespace ombrel::shell
