// The module-definition file of a command module, <name>.def: read into its name,
// description, heap size and exports, and written out as the module note's descriptor
// and the linker's version script. Header-only, so that defgen and the fuzz target of
// the reader share one copy without a library between them.
#pragma once

#include <cctype>
#include <cstdint>
#include <istream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loader/module_note.h"

namespace ombrel::def {

struct Export {
    std::string name;
    uint16_t ordinal = 0;
};

struct ModuleDefinition {
    std::string name;
    std::string description;
    uint16_t heap_size = 0;
    std::vector<Export> exports;
};

struct ParseError {
    int line = 0;
    std::string what;
};

inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

inline std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream stream{std::string(line)};
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

inline bool IsIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

inline std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads the statements the modules use; the segment statements (EXETYPE, PROTMODE,
// CODE, DATA) describe the 16-bit image and carry nothing for this one.
inline bool Parse(std::istream& in, ModuleDefinition& def, ParseError& error) {
    bool in_exports = false;
    std::set<uint16_t> ordinals;
    std::set<std::string> names;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        std::string_view line = raw;
        if (auto semicolon = line.find(';'); semicolon != std::string_view::npos)
            line = line.substr(0, semicolon);
        line = Trim(line);
        if (line.empty()) continue;
        auto fail = [&](std::string what) {
            error = {number, std::move(what)};
            return false;
        };

        std::vector<std::string> words = Words(line);
        const std::string keyword = Upper(words[0]);
        const bool indented = std::isspace(static_cast<unsigned char>(raw[0]));
        if (in_exports && indented) {
            // name @ordinal. Every name goes in the header's one name table, which
            // stands for the non-resident one: a flag that asks for another table, or
            // for no name, would be dropped without a word, so none is accepted.
            if (words.size() < 2 || words[1].size() < 2 || words[1][0] != '@')
                return fail("an export needs a name and an @ordinal");
            if (words.size() > 2)
                return fail("unexpected " + words[2] + " after " + words[0] + " " + words[1] +
                            ": every export name goes in the non-resident name table");
            if (!IsIdentifier(words[0])) return fail("bad export name " + words[0]);
            unsigned long ordinal = 0;
            try {
                ordinal = std::stoul(words[1].substr(1));
            } catch (...) {
                return fail("bad ordinal " + words[1]);
            }
            if (ordinal == 0 || ordinal > 0xFFFF) return fail("ordinal out of range");
            if (!ordinals.insert(static_cast<uint16_t>(ordinal)).second)
                return fail("ordinal used twice: " + words[1]);
            if (!names.insert(words[0]).second) return fail("export listed twice: " + words[0]);
            def.exports.push_back({words[0], static_cast<uint16_t>(ordinal)});
            continue;
        }
        in_exports = false;
        if (keyword == "LIBRARY") {
            if (words.size() != 2 || !IsIdentifier(words[1])) return fail("LIBRARY needs a name");
            def.name = Upper(words[1]);
        } else if (keyword == "DESCRIPTION") {
            const auto open = line.find('\'');
            const auto close = line.rfind('\'');
            if (open == std::string_view::npos || close == open)
                return fail("DESCRIPTION needs a quoted text");
            def.description = std::string(line.substr(open + 1, close - open - 1));
            // The note ends each text at a NUL: one inside would shift every field after it.
            if (def.description.find('\0') != std::string::npos)
                return fail("DESCRIPTION holds a NUL");
        } else if (keyword == "HEAPSIZE") {
            if (words.size() != 2) return fail("HEAPSIZE needs a size");
            unsigned long size = 0;
            try {
                size = std::stoul(words[1]);
            } catch (...) {
                return fail("bad heap size " + words[1]);
            }
            if (size > 0xFFFF) return fail("heap size over 64 KB");
            def.heap_size = static_cast<uint16_t>(size);
        } else if (keyword == "EXPORTS") {
            in_exports = true;
        } else if (keyword == "EXETYPE" || keyword == "PROTMODE" || keyword == "CODE" ||
                   keyword == "DATA" || keyword == "STUB") {
            // 16-bit segment attributes: nothing to carry over.
        } else {
            return fail("unknown statement " + words[0]);
        }
    }
    if (def.name.empty()) {
        error = {number, "no LIBRARY statement"};
        return false;
    }
    if (def.exports.empty()) {
        error = {number, "no EXPORTS"};
        return false;
    }
    return true;
}

inline void AppendWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The note descriptor, laid out as platform/loader/module_note.h describes.
inline std::vector<uint8_t> Descriptor(const ModuleDefinition& def) {
    std::vector<uint8_t> out;
    AppendWord(out, ombrel::kModuleNoteVersion);
    AppendWord(out, def.heap_size);
    AppendWord(out, static_cast<uint16_t>(def.exports.size()));
    AppendText(out, def.name);
    AppendText(out, def.description);
    for (const Export& e : def.exports) {
        AppendWord(out, e.ordinal);
        AppendText(out, e.name);
    }
    return out;
}

inline std::string VersionScript(const ModuleDefinition& def) {
    std::ostringstream out;
    out << "/* Generated by defgen: the exports of " << def.name << ", nothing else. */\n"
        << "{\n  global:\n";
    for (const Export& e : def.exports) out << "    " << e.name << ";\n";
    out << "  local:\n    *;\n};\n";
    return out.str();
}

}  // namespace ombrel::def
