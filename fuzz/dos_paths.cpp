// Fuzzes DOS path resolution over a fixed tree: whatever a path resolves to lies inside
// the mounted directory, and is an entry the listing of its directory shows. The tree
// has links that point in, out, to an absolute path and to nothing, and a directory
// beside the mount that no path may reach. Input: byte 0 picks the current directory,
// the rest is the path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/api/dos.h"
#include "platform/api/kernel.h"
#include "platform/dos/paths/drives.h"
#include "platform/dos/paths/paths.h"

namespace {

std::string g_mount;  // the mounted directory, with no link in its path

void Put(const std::string& path) {
    std::ofstream(path) << "x";
}

void MakeTree() {
    char top[] = "/tmp/fuzz_paths_XXXXXX";
    char* real = realpath(mkdtemp(top), nullptr);
    const std::string base = real;
    free(real);
    g_mount = base + "/drive";
    for (const char* dir :
         {"/drive", "/drive/sub", "/drive/sub/deep", "/drive/Long Directory", "/secret"})
        mkdir((base + dir).c_str(), 0700);
    for (const char* file :
         {"/drive/a.txt", "/drive/sub/b.txt", "/drive/sub/deep/c.txt", "/drive/Long Name.text",
          "/drive/Long Directory/d.txt", "/secret/s.txt", "/drive/sub/deep/trail."})
        Put(base + file);
    symlink("sub", (base + "/drive/in").c_str());
    symlink("../secret", (base + "/drive/up").c_str());
    symlink((base + "/secret").c_str(), (base + "/drive/abs").c_str());
    symlink("nowhere", (base + "/drive/dangling").c_str());
    symlink("../../secret/s.txt", (base + "/drive/sub/s.lnk").c_str());
    if (!ombrel::dos::Mount('C', g_mount)) std::abort();
}

std::string HostPathOf(int fd) {
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, PATH_MAX);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

bool Inside(const std::string& host) {
    return host == g_mount || host.rfind(g_mount + "/", 0) == 0;
}

std::set<std::string> Listing(std::string directory) {
    if (directory.back() != '\\') directory += '\\';
    std::set<std::string> names;
    FindRecord record{};
    const uint16_t all = _A_SUBDIR | _A_HIDDEN | _A_SYSTEM | _A_RDONLY | _A_ARCH;
    for (int16_t r = FindFirst((directory + "*.*").c_str(), all, &record); r == 0;
         r = FindNext(&record))
        names.insert(record.name);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool made = (MakeTree(), true);
    (void)made;
    if (size == 0 || size > 300) return 0;
    static constexpr const char* kCurrent[] = {"C:\\", "C:\\SUB", "C:\\SUB\\DEEP", "C:\\IN"};
    (void)_chdir(kCurrent[data[0] % 4]);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path(fuzz::NextField(rest));

    auto node = ombrel::dos::ResolveEntry(path);
    if (node.ok()) {
        fuzz::Check(Inside(HostPathOf(node->parent.Fd())), "a path resolved outside the mount");
        if (!node->is_root) {
            const int fd = ombrel::dos::OpenEntry(node->parent, node->entry, O_PATH);
            if (fd >= 0) {
                fuzz::Check(Inside(HostPathOf(fd)), "an entry opened outside the mount");
                close(fd);
            }
            const auto names = Listing(ombrel::dos::DosPathOf(node->parent));
            fuzz::Check(names.count(std::string(node->entry.short_name)) == 1,
                        "a path resolved to a name its directory's listing does not show");
        }
    }
    // The entry points the commands call, on the same path: only must not go wrong.
    const HFILE file = _lopen(path.c_str(), OF_READ);
    if (file != HFILE_ERROR) _lclose(file);
    FindRecord record{};
    if (FindFirst(path.c_str(), _A_SUBDIR | _A_HIDDEN | _A_SYSTEM, &record) == 0)
        while (FindNext(&record) == 0) {
        }
    (void)ombrel::dos::IsDirectoryPath(path);
    return 0;
}
