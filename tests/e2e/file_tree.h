// What a directory holds, as one value to compare before and after a command: every
// file with its bytes, every directory and every symbolic link, by relative path.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace e2e {

// Relative path ("sub/a.txt") to the file's bytes; "<dir>" for a directory; "-> target"
// for a symbolic link (never followed).
using FileTree = std::map<std::string, std::string>;

FileTree TreeOf(const std::filesystem::path& root);

constexpr char kDirectoryMark[] = "<dir>";

}  // namespace e2e
