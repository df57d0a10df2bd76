// Finding the modules: the default directory, the scan of headers, matching a command word.
#include "shell/module_catalog.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace ombrel::shell {

// Bytes outside A to Z, those above 0x7F among them, pass unchanged, and no locale is asked, so a
// command word compares the same on every host.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Works from the executable itself and not from the current directory: /opt/x/bin/ombrel gives
// /opt/x/bin/../lib/ombrel/modules, which lexically_normal shortens as text to
// /opt/x/lib/ombrel/modules. If the link cannot be read, the bare relative path is returned and
// then depends on the current directory.
std::string DefaultModuleDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return OMBREL_MODULE_SUBDIR;
    return (executable.parent_path() / ".." / OMBREL_MODULE_SUBDIR).lexically_normal().string();
}

std::vector<ModuleInfo> ScanModules(const std::string& dir, std::vector<std::string>& warnings) {
    std::vector<std::string> paths;
    std::error_code error;
    // A directory that cannot be opened sets the error at once, so the loop is skipped and the
    // result is empty, with no warning.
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
        // The set holds lower-case names, so two modules whose names differ only in case clash.
        // The path that sorts first keeps the name.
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

// The pointer leads into the caller's sequence and lasts only as long as that does. The stored
// commands are lower case already, so only the word is folded.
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
        // The modules are const and their headers keep their own export order, so a copy is
        // sorted.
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
