// Reading a directory tree byte for byte, links as links.
#include "tests/e2e/file_tree.h"

#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

FileTree TreeOf(const fs::path& root) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // Links are tested first because is_directory follows them: a link to a directory would
        // otherwise be recorded as a directory.
        if (entry.is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[relative] = kDirectoryMark;
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            // Inserting an empty file sets the stream's failbit, but str() still returns the
            // correct empty string.
            bytes << in.rdbuf();
            tree[relative] = bytes.str();
        }
    }
    return tree;
}

}  // namespace e2e
