// Snapshots of host trees: a walk that never follows a symlink.
#include "tests/support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombrel::test {
namespace fs = std::filesystem;

TreeSnapshot SnapshotTree(const std::string& host_dir) {
    TreeSnapshot tree;
    std::error_code error;
    // The error code is shared by the start and every step of the walk. An error ends the loop,
    // and the check after it keeps a partial tree from passing unnoticed.
    for (auto it = fs::recursive_directory_iterator(host_dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        const std::string relative = path.lexically_relative(host_dir).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "link -> " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "dir";
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            tree[relative] = "file " + content.str();
        } else {
            tree[relative] = "other";
        }
    }
    EXPECT_FALSE(error) << "walking " << host_dir << ": " << error.message();
    return tree;
}

TreeSnapshot Without(TreeSnapshot tree, std::initializer_list<std::string_view> removed) {
    for (const std::string_view name : removed) {
        const std::string prefix = std::string(name) + "/";
        // Naming an entry that is not there fails the test, so a misspelt name cannot go by as
        // removed.
        EXPECT_EQ(1u, tree.erase(std::string(name))) << name << " is not in the tree";
        // The slash in the prefix keeps neighbours: removing "a" takes "a/b.txt" but leaves "ab"
        // and "a.txt". The search starts at the prefix and not at the name, because "a.txt" sorts
        // between "a" and "a/b.txt"; from the prefix on, the entries below stand together.
        for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix);)
            it = tree.erase(it);
    }
    return tree;
}

}  // namespace ombrel::test
