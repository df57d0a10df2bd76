// The mount table: drives A-Z over host directories, the current drive and the current
// directory of each drive (kept as host names from the drive's root).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/src/dos_core.h"

namespace ombrel::dos {

struct MountPoint {
    int index = 0;  // 0 = A
    UniqueFd root;  // O_PATH | O_DIRECTORY; every open goes beneath it
    std::string host_dir;
    std::string label;
    uint64_t serial = 0;  // distinguishes successive mounts of one letter
};

constexpr int kDriveCount = 26;

std::shared_ptr<MountPoint> MountOf(int index);  // null when not mounted
int CurrentDriveIndex();                         // -1 when nothing is mounted
void SetCurrentDriveIndex(int index);

// Host names from the root to the drive's current directory.
const std::vector<std::string>& CurrentComponents(int index);
void SetCurrentComponents(int index, std::vector<std::string> components);

// Drive index of a letter (either case), -1 for anything else.
int DriveIndexOfLetter(char letter);

}  // namespace ombrel::dos
