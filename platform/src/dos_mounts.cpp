// The mount table and the drives.h calls that only touch it.
#include "platform/src/dos_mounts.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/drives.h"
#include "platform/src/dos_dirview.h"
#include "platform/src/dos_find.h"

namespace ombrel::dos {
namespace {

// Keeps one slot per drive letter, pairing a mounted host directory with that drive's current
// directory, plus the index of the current drive. Mount fills a slot, SelectDrive moves the
// current index and UnmountAll empties everything. Calls that take a letter turn it into an index
// with DriveIndexOfLetter and pass that to MountOf, which answers null for a bad letter and for an
// empty slot alike.
struct Drive {
    std::shared_ptr<MountPoint> mount;
    // Empty means the drive's root.
    std::vector<std::string> current;
};

std::array<Drive, kDriveCount> g_drives;
int g_current = -1;
// UnmountAll leaves this counter running, so a letter mounted again still gets a new serial.
uint64_t g_next_serial = 1;

constexpr size_t kLabelMax = 11;

}  // namespace

// The range check lets callers pass the -1 of DriveIndexOfLetter or CurrentDriveIndex straight in.
// The returned pointer shares ownership, so the mount and its root descriptor outlive a slot that
// is replaced meanwhile.
std::shared_ptr<MountPoint> MountOf(int index) {
    if (index < 0 || index >= kDriveCount) return nullptr;
    return g_drives[index].mount;
}

int CurrentDriveIndex() {
    return g_current;
}
void SetCurrentDriveIndex(int index) {
    g_current = index;
}

// Unlike MountOf this does not check the index, which must be 0 to 25. The reference is to the
// slot itself and shows later changes.
const std::vector<std::string>& CurrentComponents(int index) {
    return g_drives[index].current;
}
void SetCurrentComponents(int index, std::vector<std::string> components) {
    g_drives[index].current = std::move(components);
}

int DriveIndexOfLetter(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// Returns an empty string on success, else the message to show. The checks come before the table
// is touched, so a failed call leaves an earlier mount of the letter in place.
std::string Mount(char letter, const std::string& host_dir, std::string_view label) {
    const int index = DriveIndexOfLetter(letter);
    if (index < 0) return "Invalid drive letter";
    if (label.size() > kLabelMax) return "Volume label longer than 11 characters";
    UniqueFd root(::open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return errno == ENOTDIR ? "Not a directory: " + host_dir
                                : "Cannot open " + host_dir + ": " + std::strerror(errno);
    }
    auto mount = std::make_shared<MountPoint>();
    mount->index = index;
    mount->root = std::move(root);
    mount->host_dir = host_dir;
    mount->label = std::string(label);
    mount->serial = g_next_serial++;
    // Replacing the whole slot also puts the drive's current directory back at the root.
    g_drives[index] = Drive{std::move(mount), {}};
    if (g_current < 0) g_current = index;
    return {};
}

std::string SetLabel(char letter, std::string_view label) {
    const std::shared_ptr<MountPoint> mount = MountOf(DriveIndexOfLetter(letter));
    if (!mount) return "Invalid drive";
    if (label.size() > kLabelMax) return "Volume label longer than 11 characters";
    mount->label = std::string(label);
    return {};
}

void UnmountAll() {
    ForgetAllSearches();
    ForgetAllViews();
    for (Drive& drive : g_drives) drive = Drive{};
    g_current = -1;
}

bool IsMounted(char letter) {
    return MountOf(DriveIndexOfLetter(letter)) != nullptr;
}

char CurrentDrive() {
    return g_current < 0 ? '\0' : static_cast<char>('A' + g_current);
}

bool SelectDrive(char letter) {
    const int index = DriveIndexOfLetter(letter);
    if (!MountOf(index)) return false;
    g_current = index;
    return true;
}

}  // namespace ombrel::dos
