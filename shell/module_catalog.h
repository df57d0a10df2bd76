// The modules ombrel can run: every *.so of the module directory, known by its header
// alone until a command needs it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loader/loader.h"

namespace ombrel::shell {

struct ModuleInfo {
    std::string path;
    std::string command;  // the module name in lower case: what the user types
    kernel::ModuleHeader header;
};

// <directory of the running executable>/../lib/ombrel/modules: one layout for the build
// tree and the install.
std::string DefaultModuleDirectory();

// Reads the header of each *.so in `dir` without loading it; sorted by command word.
// Files that are not modules, and a second module of a name already seen, are left out
// with a line in `warnings` each.
std::vector<ModuleInfo> ScanModules(const std::string& dir, std::vector<std::string>& warnings);

// The first module whose name matches `word` without regard to case; nullptr for none.
const ModuleInfo* FindModule(std::span<const ModuleInfo> modules, std::string_view word);

// What help says a module's command does, in one line of our own words: the nine
// commands have theirs; any other module its description from its definition.
std::string_view WhatItDoes(const ModuleInfo& module);

// What --list-modules prints: per module "command\tNAME\tdescription\tNAME@1 NAME@2...\n",
// the exports in ordinal order.
std::string FormatModuleList(std::span<const ModuleInfo> modules);

// ASCII lower case; the module names and the host's command words are ASCII.
std::string AsciiLower(std::string_view text);

}  // namespace ombrel::shell
