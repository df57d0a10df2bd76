// What a host tree holds, entry by entry, for the tests of commands that change files:
// take it before, take it after, and compare with what must remain.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace ombrel::test {

// Every entry below a host directory, by its path relative to it ("a", "a/b.txt"):
// "dir", "file " and the whole content, "link -> " and the link's target (never
// followed), or "other" for FIFOs and the like.
using TreeSnapshot = std::map<std::string, std::string>;

TreeSnapshot SnapshotTree(const std::string& host_dir);

// `tree` without the entries named and everything below them.
TreeSnapshot Without(TreeSnapshot tree, std::initializer_list<std::string_view> removed);

}  // namespace ombrel::test
